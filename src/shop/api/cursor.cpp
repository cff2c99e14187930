/*
 * Turns the key of a page's last row into text a client can carry and back again. encodeCursor
 * writes the parts as a JSON array and codes its bytes in Base64; decodeCursor undoes both steps
 * and checks the array's length and that each part is a string.
 */
#include "shop/api/cursor.h"

#include "core/json_value.h"

namespace possum::shop::api {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Base64 with the URL's alphabet and no padding.
std::string encodeBase64Url(std::string_view bytes) {
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (unsigned char byte : bytes) {
    bits = (bits << 8) | byte;
    count += 8;
    while (count >= 6) {
      count -= 6;
      out += kAlphabet[(bits >> count) & 63];
    }
  }
  // Up to 4 bits can be left over; they are shifted up to fill a last character. "A" is 01000001:
  // 010000 gives Q, the remaining 01 becomes 010000, again Q, so "QQ".
  if (count > 0) out += kAlphabet[(bits << (6 - count)) & 63];
  return out;
}

std::optional<std::string> decodeBase64Url(std::string_view text) {
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    const std::size_t value = kAlphabet.find(c);
    if (value == std::string_view::npos) return std::nullopt;
    bits = (bits << 6) | static_cast<unsigned>(value);
    count += 6;
    // At most one byte is ready per character, and leftover bits are dropped: "QQ" gives "A" and
    // leaves 4.
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

}  // namespace

std::string encodeCursor(const std::vector<std::string>& key) {
  JsonBuilder json;
  json.beginArray();
  for (const std::string& part : key) json.string(part);
  json.endArray();
  return encodeBase64Url(json.text());
}

std::optional<std::vector<std::string>> decodeCursor(std::string_view cursor, std::size_t parts) {
  std::optional<std::string> text = decodeBase64Url(cursor);
  if (!text) return std::nullopt;
  JsonValue value;
  if (!parseJson(*text, value) || !value.isArray() || value.items.size() != parts)
    return std::nullopt;
  std::vector<std::string> key;
  for (const JsonValue& part : value.items) {
    if (!part.isString()) return std::nullopt;
    key.push_back(part.text);
  }
  return key;
}

}  // namespace possum::shop::api
