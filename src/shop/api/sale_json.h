// Sales in the shop API's JSON: a stored sale written out (whole, or as the summary a listing
// shows) and a sale to record read from a request body, each field checked and a refused one
// named.
#pragma once

#include <string>

#include "core/json_value.h"
#include "core/records.h"
#include "database/sale_query.h"

namespace possum::shop::api {

// Amounts a request may carry: less than this in magnitude (in micro-units), so that every one
// is kept to the micro-unit on its way through the store.
inline constexpr int64_t kMaxAmountMicros = 1'000'000'000LL * 1'000'000LL;

// Writes the sale's fields: number, date, day (the date's first ten characters when it is
// dated, else null), payment, amounts (exact numbers; null for a stored text that is no exact
// amount), table, customer, and refundOf and reason (null for a sale that is no refund). With
// `whole`, also its lines (each with its index, and for a refund the refunded line) and the
// numbers of its refunds.
void writeSale(JsonBuilder& json, const StoredSale& sale, bool whole);

// A refused request field: its path in the body ("lines[2].quantity") and why.
struct FieldError {
  std::string field;
  std::string message;
};

// Reads an amount member: a JSON number with at most six decimals, below kMaxAmountMicros in
// magnitude. nullopt with `error` set otherwise.
std::optional<int64_t> readAmount(const JsonValue& value, const std::string& field,
                                  FieldError& error);

// Reads a sale to record: number (optional, a positive integer), date (required text),
// checkoutStatus, checkoutType, table (texts), costPrice, discount, givenCash, returnedCash
// (amounts, 0 when absent), total, tax (amounts), customer {name, address, email} and lines (required,
// at least one), each with productId (required), productName, posTitle, quantity (required),
// discount, tax, subtotal, total, orderComment, taxIdent and productAttrs (an integer). A
// member it does not know is refused, so that a misspelt one is not dropped unseen. The
// sale's total and tax must equal the sums of its lines' totals and taxes; left out, they are
// those sums. The number is 0 when absent. False, with `error` naming the field, for anything
// refused.
[[nodiscard]] bool readSale(const JsonValue& body, Invoice& invoice, FieldError& error);

}  // namespace possum::shop::api
