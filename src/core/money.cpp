/*
 * Converts between decimal text and whole micro-units using integer arithmetic only, and checks
 * amounts against the storage limit. Parsing builds the number digit by digit in 128 bits and
 * refuses bad text with nullopt. The formatting overloads all end in the one taking a MicrosSum
 * and a number of decimals, which does the rounding; the shortest form trims that result.
 */
#include "core/money.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace possum {

bool amountAllowed(double units) {
  return std::isfinite(units) && std::fabs(units) < static_cast<double>(kAmountLimitUnits);
}

bool amountAllowed(int64_t micros) {
  // Comparing against both ends avoids taking a magnitude, which the smallest int64_t does not
  // have.
  return micros > -kAmountLimitMicros && micros < kAmountLimitMicros;
}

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
    // Checked at each digit, so that a long run of digits cannot wrap the 128-bit value.
    if (value > static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max())) return std::nullopt;
  }
  // Missing decimals count as zeros, which scales to micro-units: "16.08" reads 16, then 0, 8, 0,
  // 0, 0, 0, giving 16080000.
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

std::string formatMicros(int64_t micros) { return formatMicros(static_cast<MicrosSum>(micros)); }

std::string formatMicros(int64_t micros, int decimals) {
  return formatMicros(static_cast<MicrosSum>(micros), decimals);
}

std::string formatMicros(MicrosSum micros) {
  // Six decimals guarantee a point, where the trimming stops: "100.000000" becomes "100", not "1".
  std::string text = formatMicros(micros, 6);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text == "-0" ? "0" : text;
}

namespace {

std::string digitsOf(unsigned __int128 value) {
  std::string digits;
  // The body runs at least once, so zero gives "0" rather than an empty text.
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  } while (value != 0);
  return digits;
}

}  // namespace

std::string formatMicros(MicrosSum micros, int decimals) {
  const bool negative = micros < 0;
  // Work in the magnitude as unsigned, so that the smallest value has one too.
  unsigned __int128 magnitude = negative ? 0 - static_cast<unsigned __int128>(micros)
                                         : static_cast<unsigned __int128>(micros);
  unsigned __int128 unit = 1;
  for (int i = decimals; i < 6; ++i) unit *= 10;
  // With a unit of 1 the remainder and half the unit are both 0, and the test would wrongly add
  // one.
  if (unit > 1) magnitude = (magnitude / unit + (magnitude % unit >= unit / 2 ? 1 : 0)) * unit;
  std::string whole = digitsOf(magnitude / kMicrosPerUnit);
  std::string fraction = digitsOf(magnitude % kMicrosPerUnit);
  // Restores leading zeros: 16080000 leaves 80000, which must read "080000".
  fraction.insert(0, 6 - fraction.size(), '0');
  fraction.resize(static_cast<std::size_t>(decimals));
  // The sign is decided after rounding, so -4000 at two decimals gives "0.00" without a minus.
  std::string text = (negative && magnitude != 0 ? "-" : "") + whole;
  if (decimals > 0) text += "." + fraction;
  return text;
}

std::optional<MicrosSum> parseMicrosSum(std::string_view text) {
  bool negative = false;
  if (!text.empty() && text[0] == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  if (text.empty() || text.size() > 38) return std::nullopt;  // 10^38 < 2^127
  MicrosSum value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

}  // namespace possum
