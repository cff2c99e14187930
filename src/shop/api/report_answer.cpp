/*
 * Reads a report's query parameters, answering 400 itself when the range of days is unusable, and
 * writes the range and amounts into the JSON.
 */
#include "shop/api/report_answer.h"

#include "core/money.h"
#include "http/query.h"
#include "shop/api/api_answer.h"
#include "shop/api/report_periods.h"

namespace possum::shop::api {

std::optional<std::string> queryValue(const Call& call, std::string_view name) {
  for (auto& [key, value] : http::parseQuery(call.request.rawQuery)) {
    if (key == name) return value;
  }
  return std::nullopt;
}

std::optional<DayRange> readRange(Call& call) {
  DayRange range;
  // `from` is checked before `to`, and the first bad one ends the reading, so a request gets one
  // error answer.
  for (auto [name, out] : {std::pair{"from", &range.from}, std::pair{"to", &range.to}}) {
    std::optional<std::string> value = queryValue(call, name);
    if (!value || !isCalendarDay(*value)) {
      answerError(call.response, 400,
                  std::string(value ? "not a day of the calendar written YYYY-MM-DD: " + *value
                                    : "missing: a day written YYYY-MM-DD"),
                  name);
      return std::nullopt;
    }
    *out = *value;
  }
  // Comparing texts orders the days rightly because both passed as YYYY-MM-DD, fixed in width with
  // the year first. Equal days pass, as a range of one day.
  if (range.to < range.from) {
    answerError(call.response, 400, "the range ends before it begins", "to");
    return std::nullopt;
  }
  return range;
}

void writeRange(JsonBuilder& json, const DayRange& range) {
  json.key("from").string(range.from).key("to").string(range.to);
}

void amount(JsonBuilder& json, std::string_view key, MicrosSum micros) {
  json.key(key).numberLiteral(formatMicros(micros));
}

}  // namespace possum::shop::api
