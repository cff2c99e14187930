// Content-Type from the first bytes of a body, by the WHATWG MIME sniffing rules for a resource
// of unknown type. JSON and plain text come out as "text/plain; charset=utf-8"; bytes that match
// nothing as "application/octet-stream".
#pragma once

#include <string>
#include <string_view>

namespace possum::http {

constexpr size_t kSniffLength = 512;

// Looks at no more than the first kSniffLength bytes.
// The type named is a constant of the program's.
std::string_view sniffContentType(std::string_view data);

}  // namespace possum::http
