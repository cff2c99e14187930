#include "database/decimal_text.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "core/money.h"

namespace possum {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool equalsIgnoringCase(std::string_view text, std::string_view lowerWord) {
  if (text.size() != lowerWord.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowerWord[i]) return false;
  }
  return true;
}

// The shape of a number text whose sign has been taken off, as far as an overflow needs it:
// where its first significant digit stands.
struct Shape {
  bool valid = false;
  // Decimal exponent of the first non-zero digit (0 for 1..9.99, -1 for 0.1..0.999), when
  // there is one; saturates far outside the range of a double.
  long magnitude = 0;
};

Shape scan(std::string_view body) {
  constexpr long kSaturation = 1'000'000'000;
  Shape shape;
  std::size_t i = 0;
  const std::size_t n = body.size();
  std::size_t intDigits = 0;
  long firstNonZero = -1;  // position among all mantissa digits
  std::size_t digitIndex = 0;
  while (i < n && isDigit(body[i])) {
    if (firstNonZero < 0 && body[i] != '0') firstNonZero = static_cast<long>(digitIndex);
    ++i, ++intDigits, ++digitIndex;
  }
  std::size_t fracDigits = 0;
  if (i < n && body[i] == '.') {
    ++i;
    while (i < n && isDigit(body[i])) {
      if (firstNonZero < 0 && body[i] != '0') firstNonZero = static_cast<long>(digitIndex);
      ++i, ++fracDigits, ++digitIndex;
    }
  }
  if (intDigits + fracDigits == 0) return shape;
  long exponent = 0;
  if (i < n && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < n && (body[i] == '+' || body[i] == '-')) negative = body[i++] == '-';
    std::size_t expDigits = 0;
    while (i < n && isDigit(body[i])) {
      if (exponent < kSaturation) exponent = exponent * 10 + (body[i] - '0');
      ++i, ++expDigits;
    }
    if (expDigits == 0) return shape;
    if (negative) exponent = -exponent;
  }
  if (i != n) return shape;
  shape.valid = true;
  if (firstNonZero >= 0) {
    shape.magnitude = static_cast<long>(intDigits) - firstNonZero - 1 + exponent;
  }
  return shape;
}

}  // namespace

DecimalText::DecimalText(double value) {
  auto result = std::to_chars(buffer_, buffer_ + kCapacity, value, std::chars_format::fixed, 6);
  size_ = static_cast<std::size_t>(result.ptr - buffer_);
}

std::string formatDecimal(double value) { return std::string(DecimalText(value).view()); }

double parseDecimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // The parser checks the rest of the shape itself: digits with an optional point and an
  // optional exponent, nothing left over. Only its words and a second sign are kept from it.
  if (text.empty() || !(isDigit(text.front()) || text.front() == '.')) {
    if (equalsIgnoringCase(text, "inf") || equalsIgnoringCase(text, "infinity")) {
      return negative ? -kInf : kInf;
    }
    if (equalsIgnoringCase(text, "nan")) {
      constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
      return negative ? -kNaN : kNaN;
    }
    return 0;
  }
  double value = 0;
  auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (end != text.data() + text.size()) return 0;
  if (ec == std::errc::result_out_of_range) {
    // The parser leaves the value alone then; the digits tell which way it went out.
    Shape shape = scan(text);
    if (!shape.valid) return 0;
    value = shape.magnitude >= 0 ? kInf : 0.0;
  } else if (ec != std::errc()) {
    return 0;
  }
  return negative ? -value : value;
}

bool amountTextAllowed(std::string_view text) { return amountAllowed(parseDecimal(text)); }

}  // namespace possum
