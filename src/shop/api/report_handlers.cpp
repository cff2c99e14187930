/*
 * Answers four sales reports from rows that the database has already summed over a range of days.
 * Each handler checks its query parameters first, then opens a read session and loads its rows,
 * and begins the report only once the load has succeeded, so an error is never mixed with half a
 * report. Takings and payment types fold their SalesDay rows into Sums, one per group and one for
 * the total, and work out net and average from the finished sums. The loaded rows then go either
 * to a CSV table or to a JSON object; the JSON also names the range.
 */
#include "shop/api/report_handlers.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/money.h"
#include "database/reports.h"
#include "http/query.h"
#include "shop/api/api_answer.h"
#include "shop/api/report_answer.h"
#include "shop/api/report_periods.h"

namespace possum::shop::api {
namespace {

constexpr int64_t kDefaultBestSellers = 10;
// The refusal text in handleBestSellers spells this bound out as 500, so the two must change
// together.
constexpr int64_t kMostBestSellers = 500;

// The running sums of one group of rows, starting at zero. Net and average are not kept: both
// follow from these three and are worked out when written, so nothing rounded is ever added up.
struct Sums {
  int64_t sales = 0;
  MicrosSum gross = 0;
  MicrosSum tax = 0;

  void add(const SalesDay& day) {
    sales += day.sales;
    gross += day.gross;
    tax += day.tax;
  }
};

// The average sale in micro-units, rounded half away from zero; 0 without sales.
MicrosSum average(const Sums& sums) {
  // The total of a range without sales gets here with a count of 0, which must not reach the
  // division.
  if (sums.sales == 0) return 0;
  const MicrosSum quotient = sums.gross / sums.sales;
  const MicrosSum remainder = sums.gross % sums.sales;
  // Division truncates toward zero and the remainder takes the sign of the gross, so magnitudes
  // are compared. For a gross of 10 and 4 sales the quotient is 2 and the remainder 2; twice that
  // is 4, not below the divisor 4, so the result is 3. For a gross of 9 the remainder is 1, and 2
  // < 4 leaves 2.
  const MicrosSum twice = remainder < 0 ? -2 * remainder : 2 * remainder;
  const MicrosSum divisor = sums.sales < 0 ? -MicrosSum{sums.sales} : MicrosSum{sums.sales};
  if (twice < divisor) return quotient;
  // The direction comes from the signs of the operands, because the quotient may be 0 and have
  // none: a gross of -1 over 2 sales gives quotient 0, and the result is -1.
  return quotient + ((sums.gross < 0) != (sums.sales < 0) ? -1 : 1);
}

// Writes into the object the caller has begun and leaves it open, so that the caller can add
// members such as the average and must end it itself.
void writeSums(JsonBuilder& json, const Sums& sums) {
  json.key("sales").integer(sums.sales);
  amount(json, "gross", sums.gross);
  amount(json, "tax", sums.tax);
  amount(json, "net", sums.gross - sums.tax);
}

}  // namespace

// Groups the rows in one pass. The total is summed from the same rows beside the periods, so both
// cover exactly the same sales.
void handleTakings(Call& call) {
  std::optional<DayRange> range = readRange(call);
  if (!range) return;
  // The text is kept as well as the parsed period because the JSON answer repeats it; without the
  // parameter both are those of "day".
  const std::string perText = queryValue(call, "per").value_or("day");
  const std::optional<Period> per = parsePeriod(perText);
  if (!per) {
    answerError(call.response, 400, "per must be day, week or month", "per");
    return;
  }
  Session session = call.shop.database.read();
  std::vector<SalesDay> days;
  int64_t undated = 0;
  // Both reads use one session, and the second is skipped when the first fails. The undated count
  // takes no range, so it is the same whatever days are asked for.
  if (!loadSalesDays(session, range->from, range->to, days) ||
      !countUndatedSales(session, undated)) {
    answerDatabaseFailure(call);
    return;
  }

  // Days come in order, so each period's days come together.
  std::vector<std::pair<PeriodOfDay, Sums>> periods;
  Sums total;
  for (const SalesDay& day : days) {
    PeriodOfDay period = periodOf(day.day, *per);
    // Comparing with the last entry alone is enough because of the row order. With per=week, rows
    // of 2024-12-30 and 2025-01-02 are both named 2025-W01 and share one entry. The name holds the
    // year, so equal weeks or months of different years stay apart. A period without rows gets no
    // entry.
    if (periods.empty() || periods.back().first.name != period.name) {
      periods.emplace_back(std::move(period), Sums{});
    }
    periods.back().second.add(day);
    total.add(day);
  }

  if (wantsCsv(call.request)) {
    std::string csv;
    // The cells of each row below must keep to the order of these columns.
    appendCsvRow(csv, {"period", "first", "last", "sales", "gross", "tax", "net", "average"});
    for (const auto& [period, sums] : periods) {
      appendCsvRow(csv, {period.name, period.first, period.last, std::to_string(sums.sales),
                         formatMicros(sums.gross), formatMicros(sums.tax),
                         formatMicros(sums.gross - sums.tax), formatMicros(average(sums))});
    }
    answerCsv(call.response, csv);
    return;
  }
  JsonBuilder json;
  json.beginObject();
  writeRange(json, *range);
  json.key("per").string(perText).key("periods").beginArray();
  for (const auto& [period, sums] : periods) {
    json.beginObject().key("period").string(period.name).key("first").string(period.first);
    json.key("last").string(period.last);
    writeSums(json, sums);
    amount(json, "average", average(sums));
    json.endObject();
  }
  json.endArray().key("total").beginObject();
  writeSums(json, total);
  // The average of the total is its gross over its sales, not the mean of the periods' averages:
  // one sale of 10 and three sales of 2 each give 16 / 4 = 4, not (10 + 2) / 2 = 6.
  amount(json, "average", average(total));
  // The undated sales stand beside the total because they are not part of it.
  json.endObject().key("undated").integer(undated).endObject();
  answerJson(call.response, 200, json.text());
}

// Loads the same rows as handleTakings but groups them by checkout type, so rows of one type may
// lie anywhere in the list.
void handlePaymentTypes(Call& call) {
  std::optional<DayRange> range = readRange(call);
  if (!range) return;
  Session session = call.shop.database.read();
  std::vector<SalesDay> days;
  int64_t undated = 0;
  if (!loadSalesDays(session, range->from, range->to, days) ||
      !countUndatedSales(session, undated)) {
    answerDatabaseFailure(call);
    return;
  }
  std::map<std::string, Sums> types;  // in byte order of the checkout types
  Sums total;
  for (const SalesDay& day : days) {
    // A type seen for the first time starts from zero sums, as the map creates its entry here.
    // Without rows the list of types is empty and the total is all zeros.
    types[day.checkoutType].add(day);
    total.add(day);
  }

  if (wantsCsv(call.request)) {
    std::string csv;
    appendCsvRow(csv, {"checkoutType", "sales", "gross", "tax", "net"});
    for (const auto& [type, sums] : types) {
      appendCsvRow(csv, {type, std::to_string(sums.sales), formatMicros(sums.gross),
                         formatMicros(sums.tax), formatMicros(sums.gross - sums.tax)});
    }
    answerCsv(call.response, csv);
    return;
  }
  JsonBuilder json;
  json.beginObject();
  writeRange(json, *range);
  json.key("types").beginArray();
  for (const auto& [type, sums] : types) {
    json.beginObject().key("checkoutType").string(type);
    writeSums(json, sums);
    json.endObject();
  }
  json.endArray().key("total").beginObject();
  writeSums(json, total);
  json.endObject().key("undated").integer(undated).endObject();
  answerJson(call.response, 200, json.text());
}

// Leaves ranking and cutting off to the database: the rank and the limit go into the load, and the
// rows are written in the order they come back.
void handleBestSellers(Call& call) {
  std::optional<DayRange> range = readRange(call);
  if (!range) return;
  const std::string by = queryValue(call, "by").value_or("quantity");
  if (by != "quantity" && by != "revenue") {
    answerError(call.response, 400, "by must be quantity or revenue", "by");
    return;
  }
  const std::string group = queryValue(call, "group").value_or("product");
  if (group != "product" && group != "category") {
    answerError(call.response, 400, "group must be product or category", "group");
    return;
  }
  int64_t limit = kDefaultBestSellers;
  if (std::optional<std::string> text = queryValue(call, "limit")) {
    const http::ParsedInt parsed = http::parseInt64(*text);
    // The limit must be a whole number within the bounds: 1 and 500 pass, 0 and 501 are refused
    // rather than moved to the nearest bound.
    if (parsed.kind != http::ParsedInt::kOk || parsed.value < 1 ||
        parsed.value > kMostBestSellers) {
      answerError(call.response, 400, "limit must be a whole number from 1 to 500", "limit");
      return;
    }
    limit = parsed.value;
  }
  // Only two values of each parameter are left after the checks above, so one comparison decides
  // each.
  const SalesRank rank = by == "quantity" ? SalesRank::kQuantity : SalesRank::kRevenue;
  const bool products = group == "product";
  Session session = call.shop.database.read();
  std::vector<ProductSales> best;
  // Both loads fill the same row type; the key of a row is a product's id in one case and a
  // category in the other.
  const bool loaded =
      products ? loadBestProducts(session, range->from, range->to, rank, limit, best)
               : loadBestCategories(session, range->from, range->to, rank, limit, best);
  if (!loaded) {
    answerDatabaseFailure(call);
    return;
  }

  if (wantsCsv(call.request)) {
    std::string csv;
    if (products) {
      appendCsvRow(csv, {"productId", "title", "known", "lines", "qty", "revenue"});
    } else {
      // Categories have no title column, so header and rows must branch on the same flag to stay
      // aligned.
      appendCsvRow(csv, {"category", "known", "lines", "qty", "revenue"});
    }
    for (const ProductSales& s : best) {
      const std::string lines = std::to_string(s.lines);
      const std::string qty = formatMicros(s.qty);
      const std::string revenue = formatMicros(s.revenue);
      const char* known = s.known ? "true" : "false";
      if (products) {
        appendCsvRow(csv, {s.key, s.title, known, lines, qty, revenue});
      } else {
        appendCsvRow(csv, {s.key, known, lines, qty, revenue});
      }
    }
    answerCsv(call.response, csv);
    return;
  }
  JsonBuilder json;
  json.beginObject();
  writeRange(json, *range);
  json.key("by").string(by).key("group").string(group).key("items").beginArray();
  for (const ProductSales& s : best) {
    json.beginObject();
    if (products) {
      json.key("productId").string(s.key).key("title");
      // An unknown product keeps its id and has a null title; for an unknown category the key
      // itself becomes null. The CSV says the same through its "known" column.
      s.known ? json.string(s.title) : json.null();
    } else {
      json.key("category");
      s.known ? json.string(s.key) : json.null();
    }
    json.key("lines").integer(s.lines);
    amount(json, "qty", s.qty);
    amount(json, "revenue", s.revenue);
    json.endObject();
  }
  json.endArray().endObject();
  answerJson(call.response, 200, json.text());
}

// Reports one entry per loaded tax row, with net worked out as gross minus tax. The totals are
// summed while the JSON is written, so the CSV branch returns before them.
void handleTaxes(Call& call) {
  std::optional<DayRange> range = readRange(call);
  if (!range) return;
  Session session = call.shop.database.read();
  std::vector<TaxSales> rates;
  if (!loadTaxSales(session, range->from, range->to, rates)) {
    answerDatabaseFailure(call);
    return;
  }
  if (wantsCsv(call.request)) {
    std::string csv;
    appendCsvRow(csv, {"taxIdent", "name", "percentage", "lines", "net", "tax", "gross"});
    for (const TaxSales& r : rates) {
      // An unknown rate leaves the percentage cell empty, which keeps it apart from a known rate
      // of 0.
      appendCsvRow(csv, {r.taxIdent, r.name, r.rateKnown ? formatMicros(r.percentage) : "",
                         std::to_string(r.lines), formatMicros(r.gross - r.tax),
                         formatMicros(r.tax), formatMicros(r.gross)});
    }
    answerCsv(call.response, csv);
    return;
  }
  int64_t lines = 0;
  MicrosSum tax = 0, gross = 0;
  JsonBuilder json;
  json.beginObject();
  writeRange(json, *range);
  json.key("rates").beginArray();
  for (const TaxSales& r : rates) {
    json.beginObject().key("taxIdent").string(r.taxIdent).key("name");
    r.rateKnown ? json.string(r.name) : json.null();
    json.key("percentage");
    // The percentage is written as its decimal text, without passing through a floating-point
    // value that could change its digits.
    r.rateKnown ? json.numberLiteral(formatMicros(r.percentage)) : json.null();
    json.key("lines").integer(r.lines);
    amount(json, "net", r.gross - r.tax);
    amount(json, "tax", r.tax);
    amount(json, "gross", r.gross);
    json.endObject();
    lines += r.lines;
    tax += r.tax;
    gross += r.gross;
  }
  json.endArray().key("total").beginObject().key("lines").integer(lines);
  amount(json, "net", gross - tax);
  amount(json, "tax", tax);
  amount(json, "gross", gross);
  json.endObject().endObject();
  answerJson(call.response, 200, json.text());
}

}  // namespace possum::shop::api
