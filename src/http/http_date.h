// Dates in HTTP header fields (Last-Modified, If-Modified-Since and the like).
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace possum::http {

// "Sun, 06 Nov 1994 08:49:37 GMT": the one form a server sends, always in GMT.
std::string formatHttpDate(std::time_t when);

// Reads the form above and the two obsolete forms clients may still send,
// "Sunday, 06-Nov-94 08:49:37 GMT" and "Sun Nov  6 08:49:37 1994". Nothing for any other text
// or an impossible date.
std::optional<std::time_t> parseHttpDate(std::string_view text);

}  // namespace possum::http
