/*
 * Checks money held as whole micro-units, a millionth of the currency unit, so that sums stay
 * exact. It covers reading decimal text, writing it back in shortest or fixed form, the size of
 * the smallest coin, the limit on one amount, and sums too large for 64 bits.
 */
#include "core/money.h"

#include <gtest/gtest.h>

#include <limits>

namespace possum {
namespace {

TEST(Money, ReadsDecimalTextExactly) {
  // Text that can't be held exactly is refused, not rounded: a seventh decimal fails, and so does
  // one micro-unit above INT64_MAX. A point may come first but needs a digit after it.
  const struct {
    const char* text;
    std::optional<int64_t> micros;
  } cases[] = {
      {"16.08", 16'080'000},      {"-2.500000", -2'500'000}, {"3", 3'000'000},
      {"0.000001", 1},            {"+1.5", 1'500'000},       {".5", 500'000},
      {"0.1", 100'000},           {"9223372036854.775807", INT64_MAX},
      {"9223372036854.775808", std::nullopt},                {"1.0000001", std::nullopt},
      {"1e3", std::nullopt},      {"", std::nullopt},        {"-", std::nullopt},
      {"1.", std::nullopt},       {" 1", std::nullopt},      {"1,5", std::nullopt},
      {"inf", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseMicros(c.text), c.micros) << "text: " << c.text;
}

TEST(Money, WritesTheShortestTextOrAFixedNumberOfDecimals) {
  EXPECT_EQ(formatMicros(16'080'000), "16.08");
  EXPECT_EQ(formatMicros(-2'500'000), "-2.5");
  EXPECT_EQ(formatMicros(3'000'000), "3");
  EXPECT_EQ(formatMicros(0), "0");
  EXPECT_EQ(formatMicros(-1), "-0.000001");
  // Halves round away from zero on both sides: 16.085 gives 16.09 and -16.085 gives -16.09.
  EXPECT_EQ(formatMicros(16'085'000, 2), "16.09");
  EXPECT_EQ(formatMicros(-16'085'000, 2), "-16.09");
  // An amount that rounds to zero loses its minus sign.
  EXPECT_EQ(formatMicros(-4'000, 2), "0.00");
  EXPECT_EQ(formatMicros(1'999'999, 0), "2");
  // The smallest value has no positive counterpart in 64 bits, so it can't be written by negating
  // it first.
  EXPECT_EQ(formatMicros(INT64_MIN, 6), "-9223372036854.775808");
  // Sums of amounts that binary fractions get wrong stay exact.
  EXPECT_EQ(formatMicros(*parseMicros("0.1") + *parseMicros("0.2")), "0.3");
}

TEST(Money, TheSmallestCoinInMicroUnits) {
  // The result is 10^(6 - decimals), with decimals held between 0 and 6: 7 counts as 6 and -1 as
  // 0.
  const struct {
    int decimals;
    int64_t micros;
  } cases[] = {{2, 10'000}, {0, 1'000'000}, {3, 1'000}, {6, 1}, {7, 1}, {-1, 1'000'000}};
  for (const auto& c : cases) EXPECT_EQ(microsPerMinorUnit(c.decimals), c.micros) << c.decimals;
}

TEST(Money, AmountsLieBelowTheLimit) {
  EXPECT_TRUE(amountAllowed(999'999'999'999.75));
  EXPECT_TRUE(amountAllowed(-999'999'999'999.75));
  EXPECT_TRUE(amountAllowed(0.0));
  // The limit itself is already refused. NaN needs care, as every ordering comparison with it is
  // false.
  for (double refused : {1e12, -1e12, 4006381333931.0, -9223372036854775808.0, 1e300,
                         std::numeric_limits<double>::infinity(),
                         std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_FALSE(amountAllowed(refused)) << refused;
  }
  // The integer form takes micro-units, so this is 999999999999.999999, the largest amount below
  // the limit.
  EXPECT_TRUE(amountAllowed(int64_t{999'999'999'999'999'999}));
  EXPECT_TRUE(amountAllowed(int64_t{-999'999'999'999'999'999}));
  EXPECT_FALSE(amountAllowed(kAmountLimitMicros));
  EXPECT_FALSE(amountAllowed(-kAmountLimitMicros));
  EXPECT_FALSE(amountAllowed(INT64_MIN));
}

TEST(Money, SumsBeyondSixtyFourBitsAreWrittenAndReadExactly) {
  // Twenty amounts just below the limit: past what 64 bits of micro-units hold.
  MicrosSum sum = 0;
  // Twenty times 999'999'999'999'999'999 is 19999999999999999980, about twice INT64_MAX.
  for (int i = 0; i < 20; ++i) sum += *parseMicros("999999999999.999999");
  EXPECT_EQ(formatMicros(sum), "19999999999999.99998");
  EXPECT_EQ(formatMicros(-sum, 2), "-20000000000000.00");
  EXPECT_EQ(formatMicros(MicrosSum{0}), "0");
  EXPECT_EQ(formatMicros(MicrosSum{INT64_MIN} * 1000), "-9223372036854775.808");
  // Sums are read as a bare count of micro-units, not as a decimal amount, so "1.5" is refused
  // below, and so is the leading plus that parseMicros accepts.
  EXPECT_EQ(parseMicrosSum("19999999999999999980"), sum);
  EXPECT_EQ(parseMicrosSum("-19999999999999999980"), -sum);
  EXPECT_EQ(parseMicrosSum("0"), MicrosSum{0});
  for (const char* refused : {"", "-", "1.5", "+1", " 1", "1e3", "123456789012345678901234567890123456789"}) {
    EXPECT_EQ(parseMicrosSum(refused), std::nullopt) << refused;
  }
}

}  // namespace
}  // namespace possum
