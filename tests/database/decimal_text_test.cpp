/*
 * Checks the conversion between doubles and decimal text in both directions. Writing gives six
 * decimals without an exponent and is held against fixed texts and against printf. Reading takes a
 * text as a whole or gives 0, and numbers out of range become infinity or zero with their sign
 * kept. The last test joins both halves by reading back what was written.
 */
#include "database/decimal_text.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace possum {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The value is rounded to millionths: 0.0000004 gives "0.000000" and 0.0000006 gives "0.000001". A
// negative value that rounds to zero keeps its sign, as -1e-9 shows.
TEST(DecimalText, WritesSixDecimalsWithoutExponent) {
  const struct {
    double in;
    const char* out;
  } cases[] = {
      {19.99, "19.990000"},  {3, "3.000000"},         {-2.5, "-2.500000"},
      {-0.25, "-0.250000"},  {12.5, "12.500000"},     {0, "0.000000"},
      {100, "100.000000"},   {97, "97.000000"},       {0.0000004, "0.000000"},
      {0.0000006, "0.000001"}, {2.0000005, "2.000001"}, {1e20, "100000000000000000000.000000"},
      {-1e-9, "-0.000000"},  {kInf, "inf"},           {-kInf, "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatDecimal(c.in), c.out) << "value: " << c.in;
}

// The printf form is the reference; in the test process the locale is the plain one.
TEST(DecimalText, AgreesWithPrintfAcrossMagnitudes) {
  // The last three lie next to the halfway point between two millionths, where a small slip in
  // rounding changes the last digit.
  std::vector<double> values = {DBL_MAX, -DBL_MAX, DBL_MIN, 4.9e-324, 0.5e-6, 1.5e-6, 2.5e-6};
  for (int exponent = -8; exponent <= 22; ++exponent) {
    for (double mantissa : {1.0, 1.1, 2.675, 3.14159265358979, 9.999999, 0.123456789}) {
      values.push_back(mantissa * std::pow(10.0, exponent));
      values.push_back(-mantissa * std::pow(10.0, exponent));
    }
  }
  for (double value : values) {
    // The longest text is that of -DBL_MAX: a sign, 309 digits, the point, six decimals and the
    // terminator, 318 bytes in all.
    char expected[400];
    std::snprintf(expected, sizeof expected, "%f", value);
    EXPECT_EQ(formatDecimal(value), expected) << "value: " << value;
  }
}

TEST(DecimalText, ReadsOnlyTextsThatAreWholeNumbers) {
  using namespace std::literals;
  const struct {
    // A view keeps the NUL in "1\0"sv as a second character. As a plain C string the text would
    // end at it and read as 1.
    std::string_view in;
    double out;
  } cases[] = {
      {"100", 100},        {"2.99", 2.99},     {"19.990000", 19.99}, {"-2.000000", -2},
      {"+5", 5},           {".5", 0.5},        {"5.", 5},            {"1e3", 1000},
      {"1E-2", 0.01},      {"-1.5e+2", -150},  {"007", 7},           {"0.20", 0.2},
      {"", 0},             {" 1", 0},          {"1 ", 0},            {"1\n", 0},
      {"abc", 0},          {"1,5", 0},         {"0x10", 0},          {"1e", 0},
      {"1e+", 0},          {"e5", 0},          {"--1", 0},           {"+-1", 0},
      {"-", 0},            {".", 0},           {"1.2.3", 0},         {"12abc", 0},
      {"1_000", 0},        {"infinit", 0},     {"nan(1)", 0},        {"in", 0},
      {"+.5", 0.5},        {"-.5e1", -5},      {"1.e2", 100},        {"1e5x", 0},
      {".e1", 0},          {"1..2", 0},        {"1e5.5", 0},         {"1e-", 0},
      {"0x1p3", 0},        {"1e+-2", 0},       {"+inf5", 0},         {"1\0"sv, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(parseDecimal(c.in), c.out) << "text: \"" << c.in << '"';
}

TEST(DecimalText, ReadsWordsForInfinityAndNotANumber) {
  const struct {
    const char* in;
    double out;
  } infinities[] = {
      {"inf", kInf}, {"INF", kInf}, {"-inf", -kInf}, {"+Infinity", kInf}, {"-INFINITY", -kInf},
  };
  for (const auto& c : infinities) EXPECT_EQ(parseDecimal(c.in), c.out) << "text: " << c.in;
  for (const char* text : {"nan", "NaN", "-nan", "+NAN"}) {
    // NaN differs from itself, so EXPECT_EQ could not check it.
    EXPECT_TRUE(std::isnan(parseDecimal(text))) << "text: " << text;
  }
}

TEST(DecimalText, NumbersBeyondRangeGiveSignedInfinityOrZero) {
  const struct {
    const char* in;
    double out;
    bool negative;
  } cases[] = {
      {"1e400", kInf, false},
      {"-1e400", -kInf, true},
      {"123456789e999999999999999999999", kInf, false},
      {"0.000001e315", kInf, false},
      {"1e-400", 0, false},
      {"-1e-400", 0, true},
      {"0.0000000001e-320", 0, false},
      {"0e999999999999", 0, false},
  };
  for (const auto& c : cases) {
    double value = parseDecimal(c.in);
    EXPECT_EQ(value, c.out) << "text: " << c.in;
    // -0.0 equals 0, so the comparison above would miss a lost sign in the "-1e-400" case.
    EXPECT_EQ(std::signbit(value), c.negative) << "text: " << c.in;
  }
  // The exponent alone is beyond the range of a double, but the number as a whole is not, so it
  // must not become infinity.
  EXPECT_EQ(parseDecimal("0.001e310"), 1e307);
  EXPECT_EQ(parseDecimal("4.9e-324"), 4.9e-324);  // the smallest denormal is still a number
  EXPECT_EQ(parseDecimal("1.7976931348623157e308"), DBL_MAX);
}

TEST(DecimalText, WrittenValuesReadBackToTheNearestMillionth) {
  // These values have at most six decimals, so writing them loses nothing: 2.99 becomes "2.990000"
  // and reads back as the same double.
  for (double value : {0.0, 2.99, 19.99, -2.5, 97.0, 1234567.125, 0.2, 0.15}) {
    EXPECT_EQ(parseDecimal(formatDecimal(value)), value) << "value: " << value;
  }
  EXPECT_EQ(parseDecimal(formatDecimal(1.0 / 3)), 0.333333);
}

}  // namespace
}  // namespace possum
