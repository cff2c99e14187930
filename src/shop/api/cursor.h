// Cursors for keyset paging: a page ends with the key of its last row, and the next page asks
// for the rows after that key, which an index finds directly, so the thousandth page costs what
// the first does. The key travels to the client as an opaque text fit for a query string.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace possum::shop::api {

// The cursor that carries `key` (the sort columns of the last row, as text).
std::string encodeCursor(const std::vector<std::string>& key);

// The key a cursor carries; nullopt for any text encodeCursor did not make, or whose key has a
// number of parts other than `parts`.
std::optional<std::vector<std::string>> decodeCursor(std::string_view cursor, std::size_t parts);

}  // namespace possum::shop::api
