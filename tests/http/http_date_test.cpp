/*
 * Checks the formatting and parsing of HTTP dates against fixed pairs of text and seconds since
 * 1970. The parse table starts with several spellings of one shared instant and ends with texts
 * that must give no time.
 */
#include "http/http_date.h"

#include <gtest/gtest.h>

#include <optional>

namespace possum::http {
namespace {

constexpr std::time_t k1994 = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT

TEST(HttpDate, FormatsInGmt) {
  EXPECT_EQ(formatHttpDate(k1994), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(formatHttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  // The year 2000 divides by 400 and so has a 29 February; the parse table holds the counterpart,
  // 1900, which has none.
  EXPECT_EQ(formatHttpDate(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
}

TEST(HttpDate, ParsesTheThreeFormsAndNothingElse) {
  const struct {
    const char* text;
    // Refusal needs a value of its own because zero and negative times are valid: 1 January 1969
    // lies 365 * 86400 seconds before 1970, which is -31536000.
    std::optional<std::time_t> time;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", k1994},
      {"Sunday, 06-Nov-94 08:49:37 GMT", k1994},
      {"Sun Nov  6 08:49:37 1994", k1994},
      {"Sun Nov 06 08:49:37 1994", k1994},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Tue, 29 Feb 2000 00:00:00 GMT", 951782400},
      {"Sunday, 01-Jan-68 00:00:00 GMT", 3092601600},  // two-digit years below 69 are 20xx
      {"Wed, 01 Jan 1969 00:00:00 GMT", -31536000},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT ", std::nullopt},
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 31 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 29 Feb 1900 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:60:00 GMT", std::nullopt},
      {"Xyz, 06 Nov 1994 08:49:37 GMT", std::nullopt},
      {"784111777", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseHttpDate(c.text), c.time) << "text: " << c.text;
}

}  // namespace
}  // namespace possum::http
