#include "core/money.h"

#include <cstdlib>
#include <limits>

namespace possum {

std::optional<int64_t> parseMicros(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  const std::size_t point = text.find('.');
  std::string_view whole = text.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? "" : text.substr(point + 1);
  if (whole.empty() && fraction.empty()) return std::nullopt;
  if (point != std::string_view::npos && fraction.empty()) return std::nullopt;
  if (fraction.size() > 6) return std::nullopt;
  unsigned __int128 value = 0;
  for (char c : whole) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max())) return std::nullopt;
  }
  for (std::size_t i = 0; i < 6; ++i) {
    const char c = i < fraction.size() ? fraction[i] : '0';
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max())) return std::nullopt;
  const int64_t micros = static_cast<int64_t>(value);
  return negative ? -micros : micros;
}

int64_t microsPerMinorUnit(int decimals) {
  int64_t unit = 1;
  for (int i = decimals < 0 ? 0 : decimals; i < 6; ++i) unit *= 10;
  return unit;
}

std::string formatMicros(int64_t micros) {
  std::string text = formatMicros(micros, 6);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text == "-0" ? "0" : text;
}

std::string formatMicros(int64_t micros, int decimals) {
  const bool negative = micros < 0;
  // Work in the magnitude as unsigned, so that the smallest 64-bit value has one too.
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(micros) : static_cast<uint64_t>(micros);
  uint64_t unit = 1;
  for (int i = decimals; i < 6; ++i) unit *= 10;
  if (unit > 1) magnitude = (magnitude / unit + (magnitude % unit >= unit / 2 ? 1 : 0)) * unit;
  std::string whole = std::to_string(magnitude / kMicrosPerUnit);
  std::string fraction = std::to_string(magnitude % kMicrosPerUnit);
  fraction.insert(0, 6 - fraction.size(), '0');
  fraction.resize(static_cast<std::size_t>(decimals));
  std::string text = (negative && magnitude != 0 ? "-" : "") + whole;
  if (decimals > 0) text += "." + fraction;
  return text;
}

}  // namespace possum
