/*
 * Answers requests to read one sale, to list sales page by page and to record a new one.
 * Parameters and bodies are checked before the database is used, and a refusal ends the request at
 * once. Reading as a till is narrowed to the shop's current day: a single sale is looked up to
 * check its date, and a listing has its filter set to that day. A recorded sale is stored through
 * recordSale and then answered from a read session opened afterwards, so the client sees what the
 * store holds.
 */
#include "shop/api/sales_handlers.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

#include "core/log.h"
#include "core/shop_clock.h"
#include "database/invoice_store.h"
#include "database/money_back.h"
#include "database/sale_query.h"
#include "http/query.h"
#include "shop/api/api_answer.h"
#include "shop/api/cursor.h"
#include "shop/api/sale_json.h"
#include "shop/api/sales_reply.h"

namespace possum::shop::api {
namespace {

constexpr int64_t kDefaultLimit = 50;
// The refusal text in listSales names this bound as 500, so both must change together.
constexpr int64_t kMaxLimit = 500;

// A day as YYYY-MM-DD that the calendar has.
std::optional<std::chrono::year_month_day> readDay(const std::string& text) {
  // The form is checked before the numbers are cut out, because std::stoi throws on text that does
  // not start with a number.
  if (text.size() != 10 || !isDatedText(text)) return std::nullopt;
  const auto number = [&](std::size_t at, std::size_t length) {
    return std::stoi(text.substr(at, length));
  };
  const std::chrono::year_month_day day{std::chrono::year(number(0, 4)),
                                        std::chrono::month(static_cast<unsigned>(number(5, 2))),
                                        std::chrono::day(static_cast<unsigned>(number(8, 2)))};
  // Refuses days of the right form that the calendar lacks, such as 2023-02-29.
  if (!day.ok()) return std::nullopt;
  return day;
}

std::string dayText(std::chrono::year_month_day day) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
  return text;
}

// The value of query parameter `name`, when the query has it.
std::optional<std::string> queryValue(const std::vector<std::pair<std::string, std::string>>& query,
                                      std::string_view name) {
  // When a parameter is repeated, the first one counts.
  for (const auto& [key, value] : query) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// A till reads the sales of its own day only; the other roles read every sale.
bool readsTodayOnly(const Call& call) { return call.request.role == "till"; }

void refuseOtherDays(Call& call) {
  call.response.header().set("Content-Type", "text/plain; charset=utf-8");
  call.response.writeHeader(403);
  call.response.write("Forbidden: a till reads only the sales of today.\n");
}

}  // namespace

void getSale(Call& call) {
  const http::ParsedInt number = http::parseInt64(call.params[0]);
  if (number.kind != http::ParsedInt::kOk) {
    answerError(call.response, 400, "the sale's number must be an integer", "number");
    return;
  }
  Session session = call.shop.database.read();
  if (readsTodayOnly(call)) {
    StoredSale sale;
    const SaleLookup found = loadSale(session, number.value, sale);
    // Only the beginning is compared, since a stored date may go on after its day. An undated sale
    // does not begin with today's day and is refused to a till as well. A number without a sale
    // goes on to answerStoredSale.
    if (found == SaleLookup::kFound && !sale.date.starts_with(shopToday())) {
      refuseOtherDays(call);
      return;
    }
  }
  answerStoredSale(call, session, number.value, 200);
}

void listSales(Call& call) {
  const auto query = http::parseQuery(call.request.rawQuery);
  SaleFilter filter;
  std::optional<std::chrono::year_month_day> from, to;
  if (std::optional<std::string> text = queryValue(query, "from")) {
    if (!(from = readDay(*text))) {
      answerError(call.response, 400, "must be a day as YYYY-MM-DD", "from");
      return;
    }
    filter.fromDay = *text;
  }
  if (std::optional<std::string> text = queryValue(query, "to")) {
    if (!(to = readDay(*text))) {
      answerError(call.response, 400, "must be a day as YYYY-MM-DD", "to");
      return;
    }
    // `to` is included in the range but the filter's end is not, so the day after is used.
    // Counting in sys_days carries over the ends of months: 2024-02-29 gives 2024-03-01.
    filter.beforeDay = dayText(std::chrono::sys_days(*to) + std::chrono::days(1));
  }
  // Equal days are accepted and ask for that single day.
  if (from && to && std::chrono::sys_days(*to) < std::chrono::sys_days(*from)) {
    answerError(call.response, 400, "must not lie before from", "to");
    return;
  }
  filter.checkoutType = queryValue(query, "checkoutType");
  if (readsTodayOnly(call)) {
    // The day is read once and used for both the check and the filter, so a request that runs past
    // midnight does not mix two days.
    const std::string day = shopToday();
    if ((from && dayText(*from) != day) || (to && dayText(*to) != day)) {
      refuseOtherDays(call);
      return;
    }
    // Set even when the till gave no range, which would otherwise list the sales of every day.
    filter.fromDay = day;
    filter.beforeDay = dayText(std::chrono::sys_days(*readDay(day)) + std::chrono::days(1));
  }

  int64_t limit = kDefaultLimit;
  if (std::optional<std::string> text = queryValue(query, "limit")) {
    const http::ParsedInt parsed = http::parseInt64(*text);
    if (parsed.kind != http::ParsedInt::kOk || parsed.value < 1 || parsed.value > kMaxLimit) {
      answerError(call.response, 400, "must be an integer from 1 to 500", "limit");
      return;
    }
    limit = parsed.value;
  }
  std::optional<SaleKey> after;
  if (std::optional<std::string> text = queryValue(query, "after")) {
    std::optional<std::vector<std::string>> key = decodeCursor(*text, 3);
    // The cursor holds a mark, a date and a number. The number is parsed only if the cursor could
    // be decoded; otherwise an invalid result stands in, and the check below refuses it.
    const http::ParsedInt number =
        key ? http::parseInt64((*key)[2]) : http::ParsedInt{http::ParsedInt::kInvalid, 0};
    if (!key || ((*key)[0] != "d" && (*key)[0] != "u") || number.kind != http::ParsedInt::kOk) {
      answerError(call.response, 400, "not a cursor of this listing", "after");
      return;
    }
    after = SaleKey{(*key)[0] == "u", (*key)[1], number.value};
  }

  std::vector<StoredSale> page;
  bool more = false;
  Session session = call.shop.database.read();
  // Loads into `page` and learns through `more` whether sales follow, which decides if the answer
  // carries a cursor.
  if (!loadSalePage(session, filter, after, limit, page, more)) {
    call.response.writeHeader(500);
    return;
  }
  JsonBuilder json;
  json.beginObject().key("items").beginArray();
  for (const StoredSale& sale : page) writeSale(json, sale, false);
  json.endArray().key("next");
  // The next page starts after the last sale of this one, so the cursor is built from that sale.
  // The test for an empty page guards the access to its last element.
  if (more && !page.empty()) {
    const StoredSale& last = page.back();
    const bool undated = !isDatedText(last.date);
    // These parts must stay in the order and with the marks that the check of `after` accepts, or
    // the listing would refuse its own cursors.
    json.string(encodeCursor({undated ? "u" : "d", last.date, std::to_string(last.number)}));
  } else {
    json.null();
  }
  json.endObject();
  answerJson(call.response, 200, json.text());
}

void postSale(Call& call) {
  JsonValue body;
  if (!readJsonBody(call.request, call.response, body)) return;
  Invoices batch;
  // The store takes batches, so the single sale is placed in a batch of one and read into
  // directly.
  Invoice& invoice = batch.Invoices.emplace().emplace_back();
  FieldError error;
  if (!readSale(body, invoice, error)) {
    answerError(call.response, 400, error.message, error.field);
    return;
  }

  const Actor actor = call.actor();
  std::vector<SaleStored> stored;
  const SaleOutcome outcome = call.shop.database.recordSale([&](Session& session) {
    // Results are cleared on each run, so they do not pile up should recordSale run the function
    // more than once.
    stored.clear();
    return storeSale(session, batch, actor, UsedNumber::kRefuse, &stored);
  });
  // One sale went in, so exactly one result must come out; this also guards the access to the
  // first result below.
  if (outcome == SaleOutcome::kUnknown || stored.size() != 1) {
    call.response.writeHeader(500);
    return;
  }
  const SaleStored& result = stored.front();
  if (outcome == SaleOutcome::kNotStored && result.needsManager) {
    const MoneyBack back = firstMoneyBack(invoice);
    // A negative line index means the member belongs to the sale itself. Otherwise the path is
    // built in the form readSale uses, such as "lines[2].quantity".
    const std::string field = back.line < 0 ? std::string(back.member)
                                            : "lines[" + std::to_string(back.line) + "]." +
                                                  std::string(back.member);
    answerError(call.response, 403,
                "a sale with negative quantities or amounts needs a manager; refund a sale "
                "through its refunds",
                field);
    return;
  }
  Session session = call.shop.database.read();
  if (outcome == SaleOutcome::kNotStored) {
    // With kRefuse, a number already used by a different sale is not overwritten and is answered
    // as such; any other reason for not storing ends in a 500.
    if (result.found != SaleFound::kDifferent) {
      call.response.writeHeader(500);
      return;
    }
    answerUsedNumber(call, session, result.number);
    return;
  }
  // 201 is given only when the store reports the sale as new; otherwise the stored sale is
  // answered with 200.
  answerStoredSale(call, session, result.number, result.found == SaleFound::kNew ? 201 : 200);
}

}  // namespace possum::shop::api
