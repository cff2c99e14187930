// The calendar of the reports: days as YYYY-MM-DD texts, and the day, ISO week or month that a
// day falls in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace possum::shop::api {

enum class Period { kDay, kWeek, kMonth };

// A period's name in a query ("day", "week", "month"); nullopt for any other text.
std::optional<Period> parsePeriod(std::string_view text);

// Whether `text` is a day of the calendar written YYYY-MM-DD ("2024-02-29" is, "2023-02-29"
// and "2024-2-1" are not).
bool isCalendarDay(std::string_view text);

// The period of `per` that the day `day` (YYYY-MM-DD) lies in, with its first and last day:
// the day itself; its ISO week ("2024-W01", Monday to Sunday, the week that holds the year's
// first Thursday being week 1, so 2024-12-30 is in 2025-W01); or its month ("2024-05").
// A day of the right form that is no calendar day (2024-02-30) counts as the day the calendar
// reaches by counting on (2024-03-01) for weeks; for months its own YYYY-MM.
struct PeriodOfDay {
  std::string name;
  std::string first;
  std::string last;
};
PeriodOfDay periodOf(std::string_view day, Period per);

}  // namespace possum::shop::api
