// Decimal text: the form in which every price, cost, quantity, rate and money amount is kept
// in the database. Written with six digits after the point and no exponent, the way "%f"
// prints, but without regard to the process locale; read back by a strict number parse in
// which anything that is not a number counts as 0.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace possum {

// A number in fixed-point form with six decimals, held in place so that binding it to a
// statement costs no allocation: 19.99 gives 19.990000, -2.5 gives -2.500000, 3 gives 3.000000.
// Infinities and not-a-number give inf, -inf and nan.
class DecimalText {
 public:
  explicit DecimalText(double value);

  std::string_view view() const { return {buffer_, size_}; }

 private:
  // The largest double written out in full: 309 digits, the point, six decimals and a sign.
  static constexpr std::size_t kCapacity = 320;

  char buffer_[kCapacity];
  std::size_t size_ = 0;
};

std::string formatDecimal(double value);

// Reads a decimal number that makes up the whole text: an optional sign, digits with an
// optional point, and an optional exponent, with no blanks anywhere. The words inf, infinity
// and nan, in any case and with an optional sign, give those values; a number too large for
// a double gives an infinity of its sign, one too small a zero. Any other text, the empty
// text included, gives 0.
double parseDecimal(std::string_view text);

// Whether a decimal text may be stored as an amount (amountAllowed of core/money.h): a number
// below the limit, or a text that is no number at all (it reads as 0). Infinities and
// not-a-number are refused.
bool amountTextAllowed(std::string_view text);

}  // namespace possum
