// POST sales/{number}/refunds: the handler of refunds (sales_handlers.h).
#include <string>

#include "core/money.h"
#include "database/refund_store.h"
#include "http/query.h"
#include "shop/api/api_answer.h"
#include "shop/api/sale_json.h"
#include "shop/api/sales_handlers.h"
#include "shop/api/sales_reply.h"

namespace possum::shop::api {
namespace {

// Reads the refund's body into `ask`: reason (required, not empty), date and checkoutType
// (optional texts), lines (optional; when given, at least one {line, quantity}).
bool readRefund(const JsonValue& body, RefundAsk& ask, FieldError& error) {
  if (!body.isObject()) {
    error = {"", "the body must be a JSON object"};
    return false;
  }
  // Unknown names are refused before any value is read: a misspelt "lines" would otherwise count
  // as left out, and the whole sale would be refunded.
  for (const auto& [key, value] : body.members) {
    if (key != "reason" && key != "date" && key != "checkoutType" && key != "lines") {
      error = {key, "unknown member"};
      return false;
    }
  }
  const JsonValue* reason = body.find("reason");
  if (reason == nullptr || !reason->isString() || reason->text.empty()) {
    error = {"reason", "required: a text saying why"};
    return false;
  }
  ask.reason = reason->text;
  if (const JsonValue* date = body.find("date")) {
    if (!date->isString() || date->text.empty()) {
      error = {"date", "must be a text that is not empty"};
      return false;
    }
    ask.date = date->text;
  }
  if (const JsonValue* type = body.find("checkoutType")) {
    // Unlike the date, an empty text is accepted here.
    if (!type->isString()) {
      error = {"checkoutType", "must be a string"};
      return false;
    }
    ask.checkoutType = type->text;
  }
  const JsonValue* lines = body.find("lines");
  // Leaving `ask.lines` empty asks for a refund of everything, which is why an empty array is
  // refused below instead of being taken for the same.
  if (lines == nullptr) return true;
  if (!lines->isArray() || lines->items.empty()) {
    error = {"lines", "must be an array of at least one line; leave it out to refund everything"};
    return false;
  }
  for (std::size_t i = 0; i < lines->items.size(); ++i) {
    const JsonValue& item = lines->items[i];
    // Names the place of an error for the client: the second item's quantity is reported as
    // lines[1].quantity.
    const std::string prefix = "lines[" + std::to_string(i) + "]";
    if (!item.isObject()) {
      error = {prefix, "must be an object"};
      return false;
    }
    for (const auto& [key, value] : item.members) {
      if (key != "line" && key != "quantity") {
        error = {prefix + "." + key, "unknown member"};
        return false;
      }
    }
    const JsonValue* line = item.find("line");
    std::optional<int64_t> index = line ? line->integer() : std::nullopt;
    // Only the lower bound can be checked here, as the sale is not loaded yet; an index past its
    // lines comes back from storeRefund as kNoSuchLine.
    if (!index || *index < 0) {
      error = {prefix + ".line", "required: the index of a line of the sale, from 0"};
      return false;
    }
    const JsonValue* quantity = item.find("quantity");
    if (quantity == nullptr) {
      error = {prefix + ".quantity", "required"};
      return false;
    }
    std::optional<int64_t> micros = readAmount(*quantity, prefix + ".quantity", error);
    // readAmount was handed `error` to fill, so nothing is set here.
    if (!micros) return false;
    if (*micros <= 0) {
      error = {prefix + ".quantity", "must be greater than 0"};
      return false;
    }
    ask.lines.push_back({*index, *micros});
  }
  return true;
}

}  // namespace

// Checks the number and the body first, so a malformed request never reaches the database.
// storeRefund then does the work inside recordSale and reports through `done`: the reason and
// details of a refusal, or the number of the new refund.
void postRefund(Call& call) {
  RefundAsk ask;
  const http::ParsedInt number = http::parseInt64(call.params[0]);
  if (number.kind != http::ParsedInt::kOk) {
    answerError(call.response, 400, "the sale's number must be an integer", "number");
    return;
  }
  ask.of = number.value;
  ask.decimals = call.shop.currency.decimals;
  JsonValue body;
  if (!readJsonBody(call.request, call.response, body)) return;
  FieldError error;
  if (!readRefund(body, ask, error)) {
    answerError(call.response, 400, error.message, error.field);
    return;
  }

  const Actor actor = call.actor();
  RefundDone done;
  const SaleOutcome outcome = call.shop.database.recordSale(
      [&](Session& session) { return storeRefund(session, ask, actor, done); });
  // Means something only for the refusals that concern one line, kNoSuchLine and kOverRefund.
  const std::string line = "lines[" + std::to_string(done.index) + "]";
  if (outcome == SaleOutcome::kNotStored) {
    switch (done.refused) {
      // Not stored, yet not refused for a reason of the refund's own: leaves the switch and ends
      // in the 500 below.
      case RefundRefusal::kNone: break;
      case RefundRefusal::kUnknownSale:
        answerError(call.response, 404, "no sale has this number");
        return;
      case RefundRefusal::kRefundOfRefund:
        answerError(call.response, 409, "this sale is a refund; refunds are not refunded");
        return;
      case RefundRefusal::kNoSuchLine:
        answerError(call.response, 400, "the sale has no such line", line + ".line");
        return;
      case RefundRefusal::kNothingLeft:
        answerError(call.response, 409, "every line of this sale is refunded already");
        return;
      // Answered with a body of its own instead of answerError, to add "left", the quantity that
      // can still be refunded.
      case RefundRefusal::kOverRefund: {
        JsonBuilder json;
        json.beginObject().key("error").string("more than is left to refund of this line");
        json.key("field").string(line + ".quantity");
        json.key("left").numberLiteral(formatMicros(done.left)).endObject();
        answerJson(call.response, 409, json.text());
        return;
      }
      // Here "left" is an amount of money, and no field is named because the limit is the sale's
      // total, not one line.
      case RefundRefusal::kOverTotal: {
        JsonBuilder json;
        json.beginObject().key("error").string(
            "more than is left of the sale's total; refund fewer items");
        json.key("left").numberLiteral(formatMicros(done.left)).endObject();
        answerJson(call.response, 409, json.text());
        return;
      }
    }
  }
  // Reached by each outcome but kStored, except the refusals answered above.
  if (outcome != SaleOutcome::kStored) {
    call.response.writeHeader(500);
    return;
  }
  // Opened only after recordSale has returned, so the answer is built from the refund as stored,
  // not from what was asked.
  Session session = call.shop.database.read();
  answerStoredSale(call, session, done.number, 201);
}

}  // namespace possum::shop::api
