// Content types by file name extension: a fixed table for the web's common file types, filled
// out by the types the host registers in /etc/mime.types. The fixed table wins where both
// name an extension.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace possum::http {

// The extension of the last element of `name`, dot included: "a/b.tar.gz" -> ".gz", "README"
// -> "".
std::string_view fileExtension(std::string_view name);

// The Content-Type for an extension such as ".png", or "" when none is known. An extension
// is looked up as given, then in lower case.
std::string contentTypeByExtension(std::string_view extension);

// The (extension, type) pairs of a mime.types text: lines of a type and its extensions without
// dots, "#" starting a comment. Text types without a charset get "; charset=utf-8".
std::vector<std::pair<std::string, std::string>> parseMimeTypes(std::string_view text);

}  // namespace possum::http
