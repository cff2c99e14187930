/*
 * Finds the day, ISO week or month that a day text falls in. The text is checked for its form and
 * split into a Civil date; for weeks that date becomes a count of days since 1970-01-01, where
 * finding the Monday is plain arithmetic, and the results are turned back into texts. The
 * splitting helpers check nothing themselves, so hasDayForm must have accepted a text before
 * civilOf sees it.
 */
#include "shop/api/report_periods.h"

#include <cstdint>
#include <cstdio>

namespace possum::shop::api {
namespace {

struct Civil {
  int64_t year = 0;
  int month = 0;
  int day = 0;
};

int digits(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

bool hasDayForm(std::string_view text) {
  // The length is tested first, which makes the fixed positions read after it valid.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

Civil civilOf(std::string_view day) {
  return {digits(day, 0, 4), digits(day, 5, 2), digits(day, 8, 2)};
}

bool leap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, as it indexes the table; callers check that first.
int monthLength(int64_t year, int month) {
  static constexpr int kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap(year) ? 29 : kLengths[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (months and days may run over).
int64_t daysFromCivil(int64_t y, int m, int d) {
  // January and February count as the end of the year before, so a leap day is the last day of its
  // year and shifts no later month. 2024-03-01 gives era 5, year 24 of the era and day 0 of the
  // year, in all 19783.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The inverse of daysFromCivil, with the same years starting in March; the last line moves January
// and February back into the following year.
Civil civilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2), month, day};
}

std::string dayText(const Civil& c) {
  char text[32];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02d", static_cast<long long>(c.year), c.month,
                c.day);
  return text;
}

// 0 for Monday to 6 for Sunday; 1970-01-01 was a Thursday.
int weekday(int64_t days) { return static_cast<int>(((days % 7) + 7 + 3) % 7); }

}  // namespace

std::optional<Period> parsePeriod(std::string_view text) {
  if (text == "day") return Period::kDay;
  if (text == "week") return Period::kWeek;
  if (text == "month") return Period::kMonth;
  return std::nullopt;
}

bool isCalendarDay(std::string_view text) {
  if (!hasDayForm(text)) return false;
  const Civil c = civilOf(text);
  // The month is checked before its length is looked up, since the order keeps monthLength within
  // its table.
  return c.month >= 1 && c.month <= 12 && c.day >= 1 && c.day <= monthLength(c.year, c.month);
}

PeriodOfDay periodOf(std::string_view day, Period per) {
  // A text without the form of a day is its own period, unchanged, rather than an error.
  if (per == Period::kDay || !hasDayForm(day)) {
    return {std::string(day), std::string(day), std::string(day)};
  }
  const Civil c = civilOf(day);
  if (per == Period::kMonth) {
    const std::string month(day.substr(0, 7));
    // A month outside 1 to 12 has no length, so 31 is used: "2024-13-05" ends its period at
    // "2024-13-31".
    const int length = c.month >= 1 && c.month <= 12 ? monthLength(c.year, c.month) : 31;
    return {month, month + "-01", dayText({c.year, c.month, length})};
  }
  // The month is brought into 1 to 12, while the day may run over: February 30th, 2024 counts on
  // to March 1st.
  const int month = c.month < 1 ? 1 : c.month > 12 ? 12 : c.month;
  const int64_t days = daysFromCivil(c.year, month, c.day);
  const int64_t monday = days - weekday(days);
  // The ISO year is the year of the week's Thursday.
  const Civil thursday = civilFromDays(monday + 3);
  // Week 1 is the week that holds January 4th.
  const int64_t fourth = daysFromCivil(thursday.year, 1, 4);
  // For 2024-12-30, a Monday, the Thursday is 2025-01-02, so the year is 2025. January 4th, 2025
  // is a Saturday, its Monday is 2024-12-30 again, and the week is 0 / 7 + 1 = 1.
  const int64_t firstMonday = fourth - weekday(fourth);
  const int64_t week = (monday - firstMonday) / 7 + 1;
  char name[32];
  std::snprintf(name, sizeof name, "%04lld-W%02lld", static_cast<long long>(thursday.year),
                static_cast<long long>(week));
  return {name, dayText(civilFromDays(monday)), dayText(civilFromDays(monday + 6))};
}

}  // namespace possum::shop::api
