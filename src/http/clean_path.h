// The canonical form of a request path, the form under which every route and file is reached.
#pragma once

#include <string>
#include <string_view>

namespace possum::http {

// Lexical cleaning: an empty path becomes "/", a missing leading "/" is added, runs of "/"
// collapse, "." elements go, ".." removes the element before it (at the root it is dropped).
// A path ending in "/" keeps its final "/". The file system is not consulted.
//   "//stock" -> "/stock", "/stock/../tax" -> "/tax", "/../a/" -> "/a/", "a/./b" -> "/a/b"
std::string cleanPath(std::string_view path);

}  // namespace possum::http
