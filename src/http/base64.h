// Standard Base64 (alphabet A-Z a-z 0-9 + /, "=" padding), as credentials arrive in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace possum::http {

// Decodes strictly: the padding is required, nothing may follow it, and any byte outside the
// alphabet fails. Carriage returns and line feeds are skipped wherever they stand. Nothing when
// the text does not decode.
std::optional<std::string> decodeBase64(std::string_view text);

}  // namespace possum::http
