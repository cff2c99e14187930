/*
 * Decodes Base64 in two steps: first line breaks are dropped and the rest must form whole groups
 * of four symbols, then each group is packed into 24 bits and written out as one to three bytes.
 * Any failure discards what was decoded so far, while empty text gives an empty string rather than
 * nothing.
 */
#include "http/base64.h"

#include <cstdint>

namespace possum::http {
namespace {

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::optional<std::string> decodeBase64(std::string_view text) {
  std::string symbols;
  symbols.reserve(text.size());
  for (char c : text)
    if (c != '\r' && c != '\n') symbols += c;
  if (symbols.size() % 4 != 0) return std::nullopt;

  std::string out;
  out.reserve(symbols.size() / 4 * 3);
  for (size_t at = 0; at < symbols.size(); at += 4) {
    const bool lastQuantum = at + 4 == symbols.size();
    int padding = 0;
    uint32_t bits = 0;
    for (size_t i = 0; i < 4; ++i) {
      char c = symbols[at + i];
      if (c == '=') {
        // Only the last one or two places of the final quantum may be padding.
        if (!lastQuantum || i < 2) return std::nullopt;
        ++padding;
        // Padding still shifts, so the bytes keep their places: "TQ==" gives 0x4D0000, and only
        // the top byte, "M", is written.
        bits <<= 6;
        continue;
      }
      if (padding > 0) return std::nullopt;
      int value = sextet(c);
      if (value < 0) return std::nullopt;
      bits = bits << 6 | static_cast<uint32_t>(value);
    }
    out += static_cast<char>(bits >> 16 & 0xFF);
    if (padding < 2) out += static_cast<char>(bits >> 8 & 0xFF);
    if (padding < 1) out += static_cast<char>(bits & 0xFF);
  }
  return out;
}

}  // namespace possum::http
