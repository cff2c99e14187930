/*
 * Turns invoices and positions into the texts of their columns, and writes those texts as the
 * journal's JSON. invoiceColumns and positionTexts fix the order of the values, and the key tables
 * name the same slots, so the JSON functions pair value and name by index alone. A new or moved
 * column therefore has to change in both places.
 */
#include "database/invoice_rows.h"

#include "core/json_value.h"
#include "database/decimal_text.h"

namespace possum {
namespace {

// The columns' names, in the order of InvoiceColumns and PositionTexts.
constexpr const char* kInvoiceKeys[] = {
    "date",         "checkoutStatus",  "checkoutType", "costPrice", "discount",
    "givenCash",    "returnedCash",    "totalCash",    "tax",       "tableName",
    "customerName", "customerAddress", "customerEmail"};
constexpr const char* kPositionKeys[] = {"productId",    "productName", "posTitle", "discount",
                                         "qty",          "tax",         "subtotal", "total",
                                         "orderComment", "taxIdent"};
// These catch a missing or extra name, but not a swapped one: two names exchanged would still
// compile and mislabel their values.
static_assert(std::size(kInvoiceKeys) == std::tuple_size_v<InvoiceColumns>);
static_assert(std::size(kPositionKeys) == std::tuple_size_v<PositionTexts>);

// The text is copied because the DecimalText is a temporary that ends with this statement.
std::string decimal(double value) { return std::string(DecimalText(value).view()); }

// Opens the invoice's object and writes its columns; the caller closes it.
void invoiceObject(JsonBuilder& json, int64_t id, const InvoiceColumns* columns) {
  json.beginObject().key("id").integer(id);
  // Without columns the object holds just its id, and it is still open for the caller to add to or
  // close.
  if (columns == nullptr) return;
  for (std::size_t i = 0; i < columns->size(); ++i) {
    json.key(kInvoiceKeys[i]).string((*columns)[i]);
  }
}

// Unlike the texts, the attributes are written as a JSON number.
void positionObject(JsonBuilder& json, const PositionTexts& texts, int64_t attrs) {
  json.beginObject();
  for (std::size_t i = 0; i < texts.size(); ++i) json.key(kPositionKeys[i]).string(texts[i]);
  json.key("productAttrs").integer(attrs).endObject();
}

}  // namespace

// The order must follow kInvoiceKeys: slot 3 is the cost price, for instance, and slot 9 the
// table.
InvoiceColumns invoiceColumns(const Invoice& invoice) {
  return {invoice.Date,
          invoice.CheckoutStatus,
          invoice.CheckoutType,
          decimal(invoice.CostPrice),
          decimal(invoice.Discount),
          decimal(invoice.GivenCash),
          decimal(invoice.ReturnedCash),
          decimal(invoice.Total),
          decimal(invoice.Tax),
          invoice.Table,
          invoice.Customer.Name,
          invoice.Customer.Address,
          invoice.Customer.Email};
}

// The order must follow kPositionKeys, where slot 5 is "tax" and slot 9 "taxIdent".
PositionTexts positionTexts(const Position& position) {
  return {position.ProductID,         position.ProductName,    position.PosTitle,
          decimal(position.Discount), decimal(position.Qty),   decimal(position.Tax),
          decimal(position.Subtotal), decimal(position.Total), position.OrderComment,
          position.TaxIdent};
}

std::string storedInvoiceJson(const Invoice& invoice, const InvoiceColumns* replaced) {
  JsonBuilder json;
  json.beginObject().key("stored").beginObject().key("invoice");
  const InvoiceColumns columns = invoiceColumns(invoice);
  invoiceObject(json, invoice.ID, &columns);
  json.key("positions").beginArray();
  // An invoice without positions still gets an empty "positions" array.
  if (invoice.Positions) {
    for (const Position& p : *invoice.Positions) {
      positionObject(json, positionTexts(p), p.ProductAttrs);
    }
  }
  // Closes the positions, the invoice and "stored", leaving the outermost object open so that
  // "replaced" can become its sibling.
  json.endArray().endObject().endObject();
  if (replaced != nullptr) {
    json.key("replaced").beginObject().key("invoice");
    // The replaced row is written under the new invoice's id, since both share it.
    invoiceObject(json, invoice.ID, replaced);
    json.endObject().endObject();
  }
  json.endObject();
  return json.take();
}

std::string removedInvoiceJson(int64_t id, const InvoiceColumns* removed,
                               const std::vector<PositionRow>& positions) {
  JsonBuilder json;
  json.beginObject().key("removed").beginObject().key("invoice");
  invoiceObject(json, id, removed);
  json.key("positions").beginArray();
  for (const PositionRow& p : positions) positionObject(json, p.texts, p.attrs);
  // Closes the array, then the invoice, "removed" and the outermost object.
  json.endArray().endObject().endObject().endObject();
  return json.take();
}

}  // namespace possum
