/*
 * Turns a time into the HTTP date text and reads three date forms back. Each parser walks a fresh
 * Cursor over the text in a fixed order of fields, lets failures pass along the way and asks once
 * at the end, through atEnd(), whether every step matched and nothing is left over. Only then does
 * toTime check the ranges and convert the fields as GMT. parseHttpDate tries the forms one after
 * another, and a failed attempt leaves nothing behind for the next.
 */
#include "http/http_date.h"

#include <array>
#include <cstdio>

namespace possum::http {
namespace {

constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                   "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads the text from left to right; every step fails once one step failed.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : rest_(text) {}

  bool ok() const { return ok_; }
  bool atEnd() const { return ok_ && rest_.empty(); }

  void literal(std::string_view expected) {
    if (ok_ && rest_.starts_with(expected)) {
      rest_.remove_prefix(expected.size());
    } else {
      ok_ = false;
    }
  }

  // Returns the index of the first name the text starts with. The 0 returned on failure is also a
  // valid index, so only ok_ tells the two apart.
  template <size_t N>
  int name(const std::array<std::string_view, N>& names) {
    if (ok_) {
      for (size_t i = 0; i < N; ++i) {
        if (rest_.starts_with(names[i])) {
          rest_.remove_prefix(names[i].size());
          return static_cast<int>(i);
        }
      }
    }
    ok_ = false;
    return 0;
  }

  // Takes exactly `count` digits, with no sign or blank. The counts of 1, 2 and 4 used here cannot
  // overflow an int.
  int digits(size_t count) {
    int value = 0;
    if (!ok_ || rest_.size() < count) {
      ok_ = false;
      return 0;
    }
    for (size_t i = 0; i < count; ++i) {
      char c = rest_[i];
      if (c < '0' || c > '9') {
        ok_ = false;
        return 0;
      }
      value = value * 10 + (c - '0');
    }
    rest_.remove_prefix(count);
    return value;
  }

  // A day of the month written as two digits or as a blank and one digit.
  int paddedDay() {
    if (ok_ && !rest_.empty() && rest_.front() == ' ') {
      rest_.remove_prefix(1);
      return digits(1);
    }
    return digits(2);
  }

 private:
  std::string_view rest_;
  bool ok_ = true;
};

struct Fields {
  // The month counts from 0, as in std::tm and as name(kMonths) returns it; the year is the full
  // one.
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

void readClock(Cursor& c, Fields& f) {
  f.hour = c.digits(2);
  c.literal(":");
  f.minute = c.digits(2);
  c.literal(":");
  f.second = c.digits(2);
}

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

std::optional<std::time_t> toTime(const Fields& f) {
  static constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int monthDays = kMonthDays[f.month] + (f.month == 1 && isLeapYear(f.year) ? 1 : 0);
  // timegm would quietly carry a field out of range over, making 31 April into 1 May, so
  // impossible dates have to be turned away first. A leap second, ":60", is refused too.
  if (f.day < 1 || f.day > monthDays || f.hour > 23 || f.minute > 59 || f.second > 59)
    return std::nullopt;
  std::tm tm{};
  tm.tm_year = f.year - 1900;
  tm.tm_mon = f.month;
  tm.tm_mday = f.day;
  tm.tm_hour = f.hour;
  tm.tm_min = f.minute;
  tm.tm_sec = f.second;
  // Reads the fields as UTC, where mktime would apply the host's time zone.
  return timegm(&tm);
}

std::optional<std::time_t> parseImfFixdate(std::string_view text) {
  Cursor c(text);
  Fields f;
  // The weekday has to be a known name, but it is not compared with the date.
  c.name(kDays);
  c.literal(", ");
  f.day = c.digits(2);
  c.literal(" ");
  f.month = c.name(kMonths);
  c.literal(" ");
  f.year = c.digits(4);
  c.literal(" ");
  readClock(c, f);
  c.literal(" GMT");
  if (!c.atEnd()) return std::nullopt;
  return toTime(f);
}

std::optional<std::time_t> parseRfc850(std::string_view text) {
  Cursor c(text);
  Fields f;
  c.name(kLongDays);
  c.literal(", ");
  f.day = c.digits(2);
  c.literal("-");
  f.month = c.name(kMonths);
  c.literal("-");
  int shortYear = c.digits(2);
  // Two-digit years cover 1969 to 2068: 94 gives 1994, 68 gives 2068.
  f.year = shortYear < 69 ? 2000 + shortYear : 1900 + shortYear;
  c.literal(" ");
  readClock(c, f);
  c.literal(" GMT");
  if (!c.atEnd()) return std::nullopt;
  return toTime(f);
}

std::optional<std::time_t> parseAsctime(std::string_view text) {
  Cursor c(text);
  Fields f;
  c.name(kDays);
  c.literal(" ");
  f.month = c.name(kMonths);
  c.literal(" ");
  f.day = c.paddedDay();
  c.literal(" ");
  readClock(c, f);
  c.literal(" ");
  f.year = c.digits(4);
  if (!c.atEnd()) return std::nullopt;
  return toTime(f);
}

}  // namespace

std::string formatHttpDate(std::time_t when) {
  std::tm utc{};
  gmtime_r(&when, &utc);
  char text[64];
  // A file system may hold a time stamp whose year fills an int, and then tm_year + 1900 would
  // overflow it.
  std::snprintf(text, sizeof text, "%.3s, %02d %.3s %04lld %02d:%02d:%02d GMT",
                kDays[static_cast<size_t>(utc.tm_wday)].data(), utc.tm_mday,
                kMonths[static_cast<size_t>(utc.tm_mon)].data(), utc.tm_year + 1900LL,
                utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

std::optional<std::time_t> parseHttpDate(std::string_view text) {
  // "Sunday, 06-Nov-94" fails here at once, since "Sun" is followed by "day" and not by ", ".
  if (auto t = parseImfFixdate(text)) return t;
  if (auto t = parseRfc850(text)) return t;
  return parseAsctime(text);
}

}  // namespace possum::http
