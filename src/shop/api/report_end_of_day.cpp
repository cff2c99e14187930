// The end of a day: its sales per checkout type, its refunds, and the cash that should be in
// the drawer, read from the day's sales themselves (a day holds at most a few thousand).
#include <map>
#include <string>
#include <vector>

#include "core/money.h"
#include "database/reports.h"
#include "shop/api/api_answer.h"
#include "shop/api/report_answer.h"
#include "shop/api/report_handlers.h"
#include "shop/api/report_periods.h"

namespace possum::shop::api {
namespace {

// Summed in 128 bits: the amounts of a day's sales each lie below the limit, their sum may not.
struct Sums {
  int64_t sales = 0;
  MicrosSum gross = 0;
  MicrosSum tax = 0;

  void add(const DaySale& sale) {
    ++sales;
    gross += sale.gross;
    tax += sale.tax;
  }
};

// The till names the checkout type of a sale paid in cash "cash"; any letter case counts.
bool paidInCash(const std::string& checkoutType) {
  constexpr std::string_view kCash = "cash";
  if (checkoutType.size() != kCash.size()) return false;
  for (std::size_t i = 0; i < kCash.size(); ++i) {
    const char c = checkoutType[i];
    if ((c >= 'A' && c <= 'Z' ? c + 32 : c) != kCash[i]) return false;
  }
  return true;
}

struct Cash {
  MicrosSum sales = 0;    // gross of the cash sales that are no refunds
  MicrosSum refunds = 0;  // gross of the cash refunds (negative)
  MicrosSum given = 0;
  MicrosSum returned = 0;
  MicrosSum expected() const { return sales + refunds; }
};

void writeSums(JsonBuilder& json, const Sums& sums) {
  json.key("sales").integer(sums.sales);
  amount(json, "gross", sums.gross);
  amount(json, "tax", sums.tax);
  amount(json, "net", sums.gross - sums.tax);
}

}  // namespace

void handleEndOfDay(Call& call) {
  const std::optional<std::string> day = queryValue(call, "day");
  if (!day || !isCalendarDay(*day)) {
    answerError(call.response, 400,
                day ? "not a day of the calendar written YYYY-MM-DD: " + *day
                    : "missing: a day written YYYY-MM-DD",
                "day");
    return;
  }
  Session session = call.shop.database.read();
  std::vector<DaySale> sales;
  if (!loadDaySales(session, *day, sales)) {
    answerDatabaseFailure(call);
    return;
  }
  Sums total, refunds;
  std::map<std::string, Sums> types;
  Cash cash;
  for (const DaySale& sale : sales) {
    total.add(sale);
    types[sale.checkoutType].add(sale);
    if (sale.refund) refunds.add(sale);
    if (!paidInCash(sale.checkoutType)) continue;
    (sale.refund ? cash.refunds : cash.sales) += sale.gross;
    cash.given += sale.givenCash;
    cash.returned += sale.returnedCash;
  }

  if (wantsCsv(call.request)) {
    std::string csv;
    appendCsvRow(csv, {"line", "checkoutType", "number", "refundOf", "sales", "gross", "tax",
                       "net", "reason"});
    for (const auto& [type, sums] : types) {
      appendCsvRow(csv, {"payment type", type, "", "", std::to_string(sums.sales),
                         formatMicros(sums.gross), formatMicros(sums.tax),
                         formatMicros(sums.gross - sums.tax), ""});
    }
    for (const DaySale& sale : sales) {
      if (!sale.refund) continue;
      appendCsvRow(csv, {"refund", sale.checkoutType, std::to_string(sale.number),
                         std::to_string(sale.refundOf), "1", formatMicros(sale.gross),
                         formatMicros(sale.tax), formatMicros(MicrosSum{sale.gross} - sale.tax),
                         sale.reason});
    }
    appendCsvRow(csv, {"total", "", "", "", std::to_string(total.sales),
                       formatMicros(total.gross), formatMicros(total.tax),
                       formatMicros(total.gross - total.tax), ""});
    appendCsvRow(csv, {"cash expected", "cash", "", "", "", formatMicros(cash.expected()), "",
                       "", ""});
    answerCsv(call.response, csv);
    return;
  }

  JsonBuilder json;
  json.beginObject().key("day").string(*day);
  writeSums(json, total);
  json.key("types").beginArray();
  for (const auto& [type, sums] : types) {
    json.beginObject().key("checkoutType").string(type);
    writeSums(json, sums);
    json.endObject();
  }
  json.endArray().key("refunds").beginObject();
  writeSums(json, refunds);
  json.key("items").beginArray();
  for (const DaySale& sale : sales) {
    if (!sale.refund) continue;
    json.beginObject().key("number").integer(sale.number).key("refundOf").integer(sale.refundOf);
    json.key("checkoutType").string(sale.checkoutType);
    amount(json, "gross", sale.gross);
    amount(json, "tax", sale.tax);
    json.key("reason").string(sale.reason).endObject();
  }
  json.endArray().endObject().key("cash").beginObject();
  amount(json, "sales", cash.sales);
  amount(json, "refunds", cash.refunds);
  amount(json, "expected", cash.expected());
  amount(json, "given", cash.given);
  amount(json, "returned", cash.returned);
  json.endObject().endObject();
  answerJson(call.response, 200, json.text());
}

}  // namespace possum::shop::api
