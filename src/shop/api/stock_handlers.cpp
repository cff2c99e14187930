// Stock adjustments through the shop API: POST and GET products/{id}/adjustments.
#include <ctime>

#include "core/money.h"
#include "database/product_record.h"
#include "database/stock_adjustment.h"
#include "http/query.h"
#include "shop/api/api_answer.h"
#include "shop/api/cursor.h"
#include "shop/api/product_handlers.h"

namespace possum::shop::api {
namespace {

// readAdjustment compares against this list but spells the same words out in its refusal text, so
// the two have to change together.
constexpr std::string_view kReasons[] = {"delivery", "count", "waste", "correction"};

// The Z in the format is literal text and is true only because gmtime_r gives UTC. gmtime_r fills
// the local struct, so concurrent requests share no static buffer.
std::string nowRfc3339() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// Amounts are held as whole millionths, so 1.5 is 1500000, and are written as number literals from
// their text, which keeps floating point rounding out of the reply.
void writeAdjustment(JsonBuilder& json, const StockAdjustment& adjustment) {
  json.beginObject()
      .key("id")
      .integer(adjustment.id)
      .key("productId")
      .string(adjustment.productId)
      .key("delta")
      .numberLiteral(formatMicros(adjustment.delta))
      .key("reason")
      .string(adjustment.reason)
      .key("note")
      .string(adjustment.note)
      .key("before")
      .numberLiteral(formatMicros(adjustment.before))
      .key("after")
      .numberLiteral(formatMicros(adjustment.after))
      .key("at")
      .string(adjustment.at)
      .key("user")
      .string(adjustment.user)
      .endObject();
}

// Reads the body of an adjustment; false after answering 400.
bool readAdjustment(Call& call, StockAdjustment& adjustment) {
  JsonValue body;
  if (!readJsonBody(call.request, call.response, body)) return false;
  if (!body.isObject()) {
    answerError(call.response, 400, "the body must be a JSON object");
    return false;
  }
  bool hasDelta = false;
  bool hasReason = false;
  for (const auto& [name, value] : body.members) {
    if (name == "delta") {
      // Stays empty both for a value that is no number and for a number parseMicros refuses, so
      // one answer covers the two cases.
      std::optional<int64_t> micros;
      if (value.isNumber()) micros = parseMicros(value.text);
      if (!micros) {
        answerError(call.response, 400, "delta must be a number with at most six decimals", name);
        return false;
      }
      if (!amountAllowed(*micros)) {
        answerError(call.response, 400, "delta must be less than 1000000000000 in magnitude", name);
        return false;
      }
      adjustment.delta = *micros;
      hasDelta = true;
    } else if (name == "reason") {
      bool known = false;
      for (std::string_view reason : kReasons) known = known || value.text == reason;
      // The matching text is not enough by itself: the value must also be a JSON string.
      if (!value.isString() || !known) {
        answerError(call.response, 400, "reason must be one of delivery, count, waste, correction",
                    name);
        return false;
      }
      adjustment.reason = value.text;
      hasReason = true;
    } else if (name == "note") {
      if (!value.isString()) {
        answerError(call.response, 400, "note must be a text", name);
        return false;
      }
      adjustment.note = value.text;
    } else {
      // Refusing unknown names also keeps a client from supplying the user, the time or the stock
      // before and after, which are not the body's to give.
      answerError(call.response, 400, "no such field of a stock adjustment", name);
      return false;
    }
  }
  if (!hasDelta || !hasReason) {
    // With both missing, delta is the field named; reason is named only when delta was given. A
    // note may be left out.
    answerError(call.response, 400, "an adjustment needs a delta and a reason",
                hasDelta ? "reason" : "delta");
    return false;
  }
  return true;
}

}  // namespace

void adjustProductStock(Call& call) {
  StockAdjustment adjustment;
  // The body is read before the write session is taken, so a malformed request does not occupy
  // one.
  if (!readAdjustment(call, adjustment)) return;
  adjustment.productId = call.params[0];
  adjustment.user = call.request.user;
  adjustment.at = nowRfc3339();
  Session session = call.shop.database.write();
  if (!beginProductChange(session)) {
    answerDatabaseFailure(call);
    return;
  }
  // Nothing in this function sets id, before or after, yet the change record and the reply both
  // read them, so they have to come from adjustStock.
  const Adjusted adjusted = adjustStock(session, adjustment);
  // Rolling back here, ahead of the switch, means that none of its returns leaves the begun change
  // open.
  if (adjusted != Adjusted::kYes) rollbackProductChange(session);
  switch (adjusted) {
    case Adjusted::kYes: break;
    case Adjusted::kNoProduct: answerError(call.response, 404, "no such product"); return;
    case Adjusted::kNotCounted:
      answerError(call.response, 409, "the product is not stock-counted: it keeps no stock");
      return;
    case Adjusted::kStockUnreadable:
      answerError(call.response, 409,
                  "the stored stock, or the stock it would give, is no amount of at most six "
                  "decimals",
                  "delta");
      return;
    case Adjusted::kBeyondLimit:
      answerError(call.response, 409,
                  "the stock it would give must be less than 1000000000000 in magnitude", "delta");
      return;
    case Adjusted::kFailed: answerDatabaseFailure(call); return;
  }
  // The record of the change that finishChange takes along with the session. It has no time or
  // user of its own, unlike the reply.
  JsonBuilder change;
  change.beginObject().key("product").string(adjustment.productId).key("adjusted");
  change.beginObject()
      .key("delta")
      .numberLiteral(formatMicros(adjustment.delta))
      .key("reason")
      .string(adjustment.reason)
      .key("note")
      .string(adjustment.note)
      .key("before")
      .numberLiteral(formatMicros(adjustment.before))
      .key("after")
      .numberLiteral(formatMicros(adjustment.after))
      .endObject();
  change.endObject();
  // On false nothing more is written to the response, and the 201 below is not reached.
  if (!finishChange(call, session, change)) return;
  JsonBuilder json;
  writeAdjustment(json, adjustment);
  answerJson(call.response, 201, json.text());
}

void listProductAdjustments(Call& call) {
  const std::optional<int64_t> limit = readPageLimit(call);
  if (!limit) return;
  // Empty for the first page; otherwise the id of the last adjustment on the page before, which is
  // what the "next" cursor carries.
  std::optional<int64_t> beforeId;
  const std::string after = http::firstQueryValue(call.request.rawQuery, "after");
  if (!after.empty()) {
    std::optional<std::vector<std::string>> key = decodeCursor(after, 1);
    http::ParsedInt id;
    if (key) id = http::parseInt64((*key)[0]);
    if (id.kind != http::ParsedInt::kOk) {
      answerError(call.response, 400, "after must be the next cursor of a page", "after");
      return;
    }
    beforeId = id.value;
  }
  Session session = call.shop.database.read();
  StoredProduct product;
  // Looking the product up first gives an unknown id a 404 instead of an empty list that would
  // look like a product without adjustments.
  switch (loadStoredProduct(session, call.params[0], product)) {
    case Found::kYes: break;
    case Found::kNo: answerError(call.response, 404, "no such product"); return;
    case Found::kFailed: answerDatabaseFailure(call); return;
  }
  std::vector<StockAdjustment> adjustments;
  // Asks for one row more than the page holds. With a limit of 50, a 51st row proves that another
  // page follows; it is dropped, and the id of the 50th becomes the cursor.
  if (!listAdjustments(session, product.id, beforeId, *limit + 1, adjustments)) {
    answerDatabaseFailure(call);
    return;
  }
  const bool more = static_cast<int64_t>(adjustments.size()) > *limit;
  if (more) adjustments.pop_back();
  JsonBuilder json;
  json.beginObject().key("items").beginArray();
  for (const StockAdjustment& adjustment : adjustments) writeAdjustment(json, adjustment);
  json.endArray().key("next");
  if (more) {
    json.string(encodeCursor({std::to_string(adjustments.back().id)}));
  } else {
    json.null();
  }
  json.endObject();
  answerJson(call.response, 200, json.text());
}

}  // namespace possum::shop::api
