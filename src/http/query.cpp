/*
 * Turns the text parts of a request into values. parseQuery splits the raw text before
 * percentDecode sees it, so an escaped "&" or "=" stays part of its name or value; firstQueryValue
 * searches the finished pairs. parseInt64 stands apart and tells malformed numbers from those too
 * large.
 */
#include "http/query.h"

#include <limits>

namespace possum::http {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> percentDecode(std::string_view text, bool plusIsBlank) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both digits must lie inside the text: "%4" at the end has i + 2 equal to the size and
      // fails.
      if (i + 2 >= text.size()) return std::nullopt;
      int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      // "%2F" gives 2 * 16 + 15 = 47, which is "/".
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else if (c == '+' && plusIsBlank) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view rawQuery) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!rawQuery.empty()) {
    size_t end = rawQuery.find_first_of("&;");
    std::string_view pair = rawQuery.substr(0, end);
    rawQuery = end == std::string_view::npos ? std::string_view() : rawQuery.substr(end + 1);
    // Empty pieces, as in "a=1&&b=2", make no pair, while a name without "=" gets an empty value.
    if (pair.empty()) continue;
    std::string_view name = pair, value;
    if (size_t eq = pair.find('='); eq != std::string_view::npos) {
      name = pair.substr(0, eq);
      value = pair.substr(eq + 1);
    }
    std::optional<std::string> decodedName = percentDecode(name, true);
    std::optional<std::string> decodedValue = percentDecode(value, true);
    if (!decodedName || !decodedValue) continue;
    pairs.emplace_back(std::move(*decodedName), std::move(*decodedValue));
  }
  return pairs;
}

std::string firstQueryValue(std::string_view rawQuery, std::string_view name) {
  for (auto& [key, value] : parseQuery(rawQuery))
    if (key == name) return value;
  return {};
}

std::string lastPathSegment(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

ParsedInt parseInt64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return {};
  uint64_t magnitude = 0;
  bool overflow = false;
  // 2^63, the magnitude of the smallest int64_t and one more than the largest.
  constexpr uint64_t kLimit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1;
  for (char c : text) {
    if (c < '0' || c > '9') return {};
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so magnitude never passes kLimit: after 922337203685477580 a digit
    // 8 still fits and a 9 does not. The loop goes on after an overflow, because a later character
    // that is no digit still makes the text invalid.
    if (overflow || magnitude > (kLimit - digit) / 10) {
      overflow = true;
    } else {
      magnitude = magnitude * 10 + digit;
    }
  }
  if (overflow || (!negative && magnitude == kLimit)) {
    return {ParsedInt::kOverflow, negative ? std::numeric_limits<int64_t>::min()
                                           : std::numeric_limits<int64_t>::max()};
  }
  // The subtraction is unsigned, so a magnitude of 2^63 becomes the smallest value without a
  // signed overflow.
  return {ParsedInt::kOk, negative ? static_cast<int64_t>(0 - magnitude)
                                   : static_cast<int64_t>(magnitude)};
}

}  // namespace possum::http
