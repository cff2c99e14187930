// Escaping of text placed into URLs, header fields and HTML.
#pragma once

#include <string>
#include <string_view>

namespace possum::http {

// &, <, >, " and ' as character references, so the text can stand inside an HTML attribute.
std::string escapeHtml(std::string_view text);

// Percent-escapes every byte that may not stand in a URL path as itself ("%" included, "/"
// kept), so that decoding the result gives back `path`.
std::string escapeUrlPath(std::string_view path);

// Percent-escapes only the bytes outside printable ASCII; the rest is taken to be a URL already.
std::string escapeNonAscii(std::string_view text);

}  // namespace possum::http
