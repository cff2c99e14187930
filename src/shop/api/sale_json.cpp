/*
 * Writes stored sales as JSON and reads a sale to record from a JSON body. Amounts pass through
 * whole micro-units in both directions, so they are compared and written without floating-point
 * error; only the Invoice holds them as doubles. The reading helpers share one contract: false
 * means refused, with the FieldError set, and their chained calls stop at the first refusal, so
 * the error names that field. The lines are read before the sums are checked, because addsUp
 * relies on their amounts having been accepted. After a refusal the Invoice may be partly filled.
 */
#include "shop/api/sale_json.h"

#include <initializer_list>
#include <string_view>

#include "core/money.h"

namespace possum::shop::api {
namespace {

// Writes the key and then one value in either case, so the object stays well formed. A text that
// cannot be read becomes null, not 0, which would look like a real amount.
void amount(JsonBuilder& json, std::string_view key, const std::string& stored) {
  json.key(key);
  if (std::optional<int64_t> micros = parseMicros(stored)) {
    json.numberLiteral(formatMicros(*micros));
  } else {
    json.null();
  }
}

// Amounts accepted by readAmount are below 10^15 micro-units, less than 2^53, so the count itself
// converts to a double exactly before the division.
double unitsOf(int64_t micros) {
  return static_cast<double>(micros) / static_cast<double>(kMicrosPerUnit);
}

// Refuses the first member of `object` whose key is not in `known`.
bool onlyKnown(const JsonValue& object, std::initializer_list<std::string_view> known,
               const std::string& prefix, FieldError& error) {
  for (const auto& [key, value] : object.members) {
    bool found = false;
    for (std::string_view name : known) found = found || key == name;
    if (!found) {
      // The prefix makes the name a path in the body, so an unknown "phone" in the customer is
      // reported as "customer.phone".
      error = {prefix + key, "unknown member"};
      return false;
    }
  }
  return true;
}

bool readText(const JsonValue& object, std::string_view key, const std::string& prefix,
              std::string& out, FieldError& error, bool required = false) {
  const JsonValue* value = object.find(key);
  // An absent optional member is accepted and leaves `out` as it was. A member that is present
  // must have the right type, so a JSON null is refused, not taken as absent.
  if (value == nullptr) {
    if (required) error = {prefix + std::string(key), "required"};
    return !required;
  }
  if (!value->isString()) {
    error = {prefix + std::string(key), "must be a string"};
    return false;
  }
  out = value->text;
  return true;
}

bool readAmountMember(const JsonValue& object, std::string_view key, const std::string& prefix,
                      double& out, FieldError& error, bool required = false) {
  const JsonValue* value = object.find(key);
  if (value == nullptr) {
    if (required) error = {prefix + std::string(key), "required"};
    return !required;
  }
  std::optional<int64_t> micros = readAmount(*value, prefix + std::string(key), error);
  if (!micros) return false;
  // Set only after the amount has been accepted; until then the target keeps the value it had.
  out = unitsOf(*micros);
  return true;
}

bool readLine(const JsonValue& value, const std::string& prefix, Position& line,
              FieldError& error) {
  if (!value.isObject()) {
    // The prefix ends in a dot for naming members, and the dot is cut off to name the line itself:
    // "lines[2]." becomes "lines[2]".
    error = {prefix.substr(0, prefix.size() - 1), "must be an object"};
    return false;
  }
  // Unknown members are refused before any is read, so a member added to the reading below must be
  // added to this list too.
  if (!onlyKnown(value,
                 {"productId", "productName", "posTitle", "quantity", "discount", "tax", "subtotal",
                  "total", "orderComment", "taxIdent", "productAttrs"},
                 prefix, error)) {
    return false;
  }
  // Only productId and quantity are required. The first failing read ends the chain, which keeps
  // its error from being overwritten by a later one.
  if (!readText(value, "productId", prefix, line.ProductID, error, true) ||
      !readText(value, "productName", prefix, line.ProductName, error) ||
      !readText(value, "posTitle", prefix, line.PosTitle, error) ||
      !readAmountMember(value, "quantity", prefix, line.Qty, error, true) ||
      !readAmountMember(value, "discount", prefix, line.Discount, error) ||
      !readAmountMember(value, "tax", prefix, line.Tax, error) ||
      !readAmountMember(value, "subtotal", prefix, line.Subtotal, error) ||
      !readAmountMember(value, "total", prefix, line.Total, error) ||
      !readText(value, "orderComment", prefix, line.OrderComment, error) ||
      !readText(value, "taxIdent", prefix, line.TaxIdent, error)) {
    return false;
  }
  if (const JsonValue* attrs = value.find("productAttrs")) {
    std::optional<int64_t> integer = attrs->integer();
    if (!integer) {
      error = {prefix + "productAttrs", "must be an integer"};
      return false;
    }
    line.ProductAttrs = *integer;
  }
  return true;
}

// The sale's `key` (total or tax) is the sum of its lines' (read already, so each is an exact
// amount): a sale that names another is refused, one that leaves it out gets the sum.
bool addsUp(const JsonValue& body, const JsonValue& lines, std::string_view key,
            std::string_view plural, double& out, FieldError& error) {
  // Each line is below 10^15 in magnitude, but the number of lines is not bounded here; the wide
  // type keeps their sum from overflowing before it is checked.
  __int128 wide = 0;
  for (const JsonValue& line : lines.items) {
    const JsonValue* value = line.find(key);
    // Adds the micro-units of the number's text, not the doubles of the Invoice: 0.1 and 0.2 add
    // up to 300000, exactly what 0.3 reads as. A line without the member adds nothing.
    if (value != nullptr) wide += parseMicros(value->text).value_or(0);
  }
  // The sum must keep to the bounds of a single amount, which also makes the narrowing to 64 bits
  // below lossless.
  if (wide <= -kMaxAmountMicros || wide >= kMaxAmountMicros) {
    error = {std::string(key),
             "the lines' " + std::string(plural) + " add up to more than one amount may be"};
    return false;
  }
  const int64_t sum = static_cast<int64_t>(wide);
  const JsonValue* given = body.find(key);
  if (given == nullptr) {
    out = unitsOf(sum);
    return true;
  }
  // For lines of 2.5 and 1.25 a given 3.75 matches at 3750000, while 3.7 is refused with the right
  // sum in the message. On a match `out` keeps the value that readSale has already stored.
  if (parseMicros(given->text) != sum) {
    error = {std::string(key), "must equal the sum of the lines' " + std::string(plural) + ", " +
                                   formatMicros(sum)};
    return false;
  }
  return true;
}

}  // namespace

// Writes one complete object, begun and ended here, so it can be called in a row to fill an array,
// as listSales does.
void writeSale(JsonBuilder& json, const StoredSale& sale, bool whole) {
  json.beginObject().key("number").integer(sale.number);
  json.key("date").string(sale.date).key("day");
  if (isDatedText(sale.date)) {
    json.string(std::string_view(sale.date).substr(0, 10));
  } else {
    json.null();
  }
  json.key("checkoutStatus").string(sale.checkoutStatus);
  json.key("checkoutType").string(sale.checkoutType);
  amount(json, "costPrice", sale.costPrice);
  amount(json, "discount", sale.discount);
  amount(json, "givenCash", sale.givenCash);
  amount(json, "returnedCash", sale.returnedCash);
  amount(json, "total", sale.total);
  amount(json, "tax", sale.tax);
  json.key("table").string(sale.table);
  json.key("customer").beginObject();
  json.key("name").string(sale.customerName);
  json.key("address").string(sale.customerAddress);
  json.key("email").string(sale.customerEmail);
  json.endObject();
  json.key("refundOf");
  // The reason belongs to the refund, so both members are null together for any other sale.
  if (sale.refundOf) {
    json.integer(*sale.refundOf).key("reason").string(sale.reason);
  } else {
    json.null().key("reason").null();
  }
  if (whole) {
    json.key("lines").beginArray();
    for (std::size_t i = 0; i < sale.lines.size(); ++i) {
      const SaleLine& line = sale.lines[i];
      // Lines are numbered from 0, the same counting as in the paths of refused fields.
      json.beginObject().key("line").integer(static_cast<int64_t>(i));
      json.key("productId").string(line.productId);
      json.key("productName").string(line.productName);
      json.key("posTitle").string(line.posTitle);
      amount(json, "quantity", line.quantity);
      amount(json, "discount", line.discount);
      amount(json, "tax", line.tax);
      amount(json, "subtotal", line.subtotal);
      amount(json, "total", line.total);
      json.key("orderComment").string(line.orderComment);
      json.key("taxIdent").string(line.taxIdent);
      json.key("productAttrs").integer(line.productAttrs);
      // The refunded lines run parallel to the sale's lines. The bound is checked because that
      // list may be shorter, and a line beyond its end is written without this member.
      if (sale.refundOf && i < sale.refundedLines.size()) {
        json.key("refundsLine").integer(sale.refundedLines[i]);
      }
      json.endObject();
    }
    json.endArray().key("refunds").beginArray();
    for (int64_t refund : sale.refunds) json.integer(refund);
    json.endArray();
  }
  json.endObject();
}

std::optional<int64_t> readAmount(const JsonValue& value, const std::string& field,
                                  FieldError& error) {
  if (!value.isNumber()) {
    error = {field, "must be a number"};
    return std::nullopt;
  }
  // Reads the number's own text, so its decimals are judged and kept as they were sent.
  std::optional<int64_t> micros = parseMicros(value.text);
  if (!micros) {
    error = {field, "must be a number with at most six decimals and no exponent"};
    return std::nullopt;
  }
  // Both bounds are excluded: 999999999.999999 passes and 1000000000 does not. The sign is left
  // alone, so negative amounts are accepted here.
  if (*micros <= -kMaxAmountMicros || *micros >= kMaxAmountMicros) {
    error = {field, "must be less than 1000000000 in magnitude"};
    return std::nullopt;
  }
  return micros;
}

// Checks from the outside in: unknown members, the sale's own fields, the customer, the lines, and
// last the sums over the lines.
bool readSale(const JsonValue& body, Invoice& invoice, FieldError& error) {
  if (!body.isObject()) {
    error = {"", "the body must be a JSON object"};
    return false;
  }
  if (!onlyKnown(body,
                 {"number", "date", "checkoutStatus", "checkoutType", "costPrice", "discount",
                  "givenCash", "returnedCash", "total", "tax", "table", "customer", "lines"},
                 "", error)) {
    return false;
  }
  // 0 stands for a sale without a number, which is why a given number must be positive.
  invoice.ID = 0;
  if (const JsonValue* number = body.find("number")) {
    std::optional<int64_t> id = number->integer();
    if (!id || *id <= 0) {
      error = {"number", "must be a positive integer"};
      return false;
    }
    invoice.ID = *id;
  }
  if (!readText(body, "date", "", invoice.Date, error, true)) return false;
  // An empty string passes readText as a string, so it needs its own refusal. Any other text is
  // accepted as a date here.
  if (invoice.Date.empty()) {
    error = {"date", "must not be empty"};
    return false;
  }
  if (!readText(body, "checkoutStatus", "", invoice.CheckoutStatus, error) ||
      !readText(body, "checkoutType", "", invoice.CheckoutType, error) ||
      !readText(body, "table", "", invoice.Table, error) ||
      !readAmountMember(body, "costPrice", "", invoice.CostPrice, error) ||
      !readAmountMember(body, "discount", "", invoice.Discount, error) ||
      !readAmountMember(body, "givenCash", "", invoice.GivenCash, error) ||
      !readAmountMember(body, "returnedCash", "", invoice.ReturnedCash, error) ||
      !readAmountMember(body, "total", "", invoice.Total, error) ||
      !readAmountMember(body, "tax", "", invoice.Tax, error)) {
    return false;
  }
  // The customer may be left out, and so may each of its members; the fields concerned are then
  // not touched.
  if (const JsonValue* customer = body.find("customer")) {
    if (!customer->isObject()) {
      error = {"customer", "must be an object"};
      return false;
    }
    if (!onlyKnown(*customer, {"name", "address", "email"}, "customer.", error) ||
        !readText(*customer, "name", "customer.", invoice.Customer.Name, error) ||
        !readText(*customer, "address", "customer.", invoice.Customer.Address, error) ||
        !readText(*customer, "email", "customer.", invoice.Customer.Email, error)) {
      return false;
    }
  }
  const JsonValue* lines = body.find("lines");
  if (lines == nullptr || !lines->isArray() || lines->items.empty()) {
    error = {"lines", "required: an array of at least one line"};
    return false;
  }
  // Starts a new, empty list, so positions already in the Invoice are not kept.
  invoice.Positions.emplace();
  for (std::size_t i = 0; i < lines->items.size(); ++i) {
    const std::string prefix = "lines[" + std::to_string(i) + "].";
    // The new position is filled in place, and its reference is used only for this call, before
    // the next one is added.
    if (!readLine(lines->items[i], prefix, invoice.Positions->emplace_back(), error)) return false;
  }
  // The total is checked first, so when both sums are wrong the error names the total.
  return addsUp(body, *lines, "total", "totals", invoice.Total, error) &&
         addsUp(body, *lines, "tax", "taxes", invoice.Tax, error);
}

}  // namespace possum::shop::api
