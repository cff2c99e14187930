// What the report handlers share: the range of days a report covers, read from the query, and
// how amounts and failures are answered.
#pragma once

#include "shop/api/api_answer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_value.h"
#include "core/money.h"
#include "shop/api/api_router.h"

namespace possum::shop::api {

// Two calendar days, YYYY-MM-DD, from at most to.
struct DayRange {
  std::string from;
  std::string to;
};

// The first value of the query parameter `name`; nullopt when the query has none.
std::optional<std::string> queryValue(const Call& call, std::string_view name);

// The parameters `from` and `to`. When either is missing or no calendar day, or `to` lies
// before `from`, it answers 400 naming the parameter and returns nullopt.
std::optional<DayRange> readRange(Call& call);

// Writes the members "from" and "to".
void writeRange(JsonBuilder& json, const DayRange& range);

// Writes the member `key` with an amount in micro-units as an exact JSON number.
void amount(JsonBuilder& json, std::string_view key, MicrosSum micros);


}  // namespace possum::shop::api
