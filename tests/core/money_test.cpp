#include "core/money.h"

#include <gtest/gtest.h>

namespace possum {
namespace {

TEST(Money, ReadsDecimalTextExactly) {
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
  EXPECT_EQ(formatMicros(16'085'000, 2), "16.09");
  EXPECT_EQ(formatMicros(-16'085'000, 2), "-16.09");
  EXPECT_EQ(formatMicros(-4'000, 2), "0.00");
  EXPECT_EQ(formatMicros(1'999'999, 0), "2");
  EXPECT_EQ(formatMicros(INT64_MIN, 6), "-9223372036854.775808");
  // Sums of amounts that binary fractions get wrong stay exact.
  EXPECT_EQ(formatMicros(*parseMicros("0.1") + *parseMicros("0.2")), "0.3");
}

TEST(Money, TheSmallestCoinInMicroUnits) {
  const struct {
    int decimals;
    int64_t micros;
  } cases[] = {{2, 10'000}, {0, 1'000'000}, {3, 1'000}, {6, 1}, {7, 1}, {-1, 1'000'000}};
  for (const auto& c : cases) EXPECT_EQ(microsPerMinorUnit(c.decimals), c.micros) << c.decimals;
}

}  // namespace
}  // namespace possum
