/*
 * Lists, shows, creates, changes and removes products as JSON. Writes to a stored product share
 * one path: beginChangeOf opens the change, loads the row and checks If-Match; the handler alters
 * the row and describes the change as JSON; finishChange journals and commits it, and only then is
 * success answered. createProduct opens its change itself, having no row to load. Helpers that
 * return false or nullopt have already answered, so their callers just return. Once a change is
 * open, each way out must pass through finishChange or rollbackProductChange.
 */
#include "shop/api/product_handlers.h"

#include "database/journal.h"
#include "database/product_search.h"
#include "http/query.h"
#include "shop/api/api_answer.h"
#include "shop/api/cursor.h"
#include "shop/api/product_json.h"

namespace possum::shop::api {
namespace {

// The first value of the query parameter `name`, or nullopt when it is absent.
std::optional<std::string> queryValue(const Request& request, std::string_view name) {
  for (auto& [key, value] : http::parseQuery(request.rawQuery)) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// Reads the search of a listing from the query; false after answering 400.
bool readQuery(Call& call, ProductQuery& query) {
  const Request& request = call.request;
  query.text = queryValue(request, "q").value_or("");
  // Category stays optional, so "category=" asks for the empty category while leaving it out sets
  // no filter. For q, absent and empty are the same.
  query.category = queryValue(request, "category");
  if (std::optional<std::string> stock = queryValue(request, "stock")) {
    if (*stock == "low") {
      query.stock = StockState::kLow;
    } else if (*stock == "negative") {
      query.stock = StockState::kNegative;
    } else {
      answerError(call.response, 400, "stock must be low or negative", "stock");
      return false;
    }
  }
  if (std::optional<std::string> sort = queryValue(request, "sort")) {
    if (*sort == "title") {
      query.order = ProductOrder::kTitle;
    } else if (*sort == "price") {
      query.order = ProductOrder::kPrice;
    } else if (*sort == "stock") {
      query.order = ProductOrder::kStock;
    } else {
      answerError(call.response, 400, "sort must be title, price or stock", "sort");
      return false;
    }
  }
  if (std::optional<std::string> order = queryValue(request, "order")) {
    if (*order != "asc" && *order != "desc") {
      answerError(call.response, 400, "order must be asc or desc", "order");
      return false;
    }
    query.descending = *order == "desc";
  }
  std::optional<int64_t> limit = readPageLimit(call);
  if (!limit) return false;
  query.limit = *limit + 1;  // one more tells whether a next page exists
  if (std::optional<std::string> after = queryValue(request, "after")) {
    // The two parts are the last row's sort value and its product id, in the order listProducts
    // encodes them.
    std::optional<std::vector<std::string>> key = decodeCursor(*after, 2);
    // By price or stock the sort value must be a whole number, so a cursor like ["Lamp","7"] from
    // a title listing is refused here with 400.
    if (key && query.order != ProductOrder::kTitle &&
        http::parseInt64((*key)[0]).kind != http::ParsedInt::kOk) {
      key.reset();
    }
    if (!key) {
      answerError(call.response, 400, "after must be the next cursor of a page of this sort",
                  "after");
      return false;
    }
    query.afterKey = (*key)[0];
    query.afterId = (*key)[1];
  }
  return true;
}

// The If-Match field of a write; nullopt after answering 428 when there is none.
std::optional<std::string> requiredIfMatch(Call& call) {
  const std::string* field = call.request.headers.find("If-Match");
  // A missing field gets 428, which tells the client to read the product first; a tag that no
  // longer fits gets 412 in beginChangeOf.
  if (field == nullptr) {
    answerError(call.response, 428,
                "this write needs If-Match with the ETag of the product as last read", "If-Match");
    return std::nullopt;
  }
  return *field;
}

}  // namespace

// The ETag is computed from the same product the body shows, so a client can send it straight back
// as If-Match with its next write.
void answerProduct(Call& call, int status, const StoredProduct& product) {
  JsonBuilder json;
  writeProduct(json, product);
  call.response.header().set("ETag", productTag(product));
  answerJson(call.response, status, json.text());
}

// On true the change is open, `product` holds the stored row, and the caller must finish or roll
// back. On false the answer is written and any opened change is rolled back. A null ifMatch skips
// the tag check, which the picture route uses when the client sent no If-Match.
bool beginChangeOf(Call& call, Session& session, const std::string& id,
                   const std::optional<std::string>& ifMatch, StoredProduct& product) {
  if (!beginProductChange(session)) {
    answerDatabaseFailure(call);
    return false;
  }
  switch (loadStoredProduct(session, id, product)) {
    case Found::kYes: break;
    case Found::kNo:
      rollbackProductChange(session);
      answerError(call.response, 404, "no such product");
      return false;
    case Found::kFailed:
      rollbackProductChange(session);
      answerDatabaseFailure(call);
      return false;
  }
  // The tag is compared with the row loaded after the change began, so what is checked is the row
  // the caller goes on to alter.
  if (ifMatch && !ifMatchAllows(*ifMatch, productTag(product))) {
    rollbackProductChange(session);
    answerError(call.response, 412, "the product has changed since it was read", "If-Match");
    return false;
  }
  return true;
}

// Ends an open change: the journal entry goes into the same change as the product, so both are
// committed or neither. If the entry cannot be appended, the commit is not tried. Callers must not
// answer success before this returns true; on false the failure is already answered.
bool finishChange(Call& call, Session& session, const JsonBuilder& change) {
  if (!appendJournal(session, call.actor(), change.text()) ||
      !commitProductChange(session)) {
    rollbackProductChange(session);
    answerDatabaseFailure(call);
    return false;
  }
  return true;
}

// Gives kDefaultPage when the parameter is absent; nullopt means that 400 has been answered, not
// that there is no limit.
std::optional<int64_t> readPageLimit(Call& call) {
  std::optional<std::string> text = queryValue(call.request, "limit");
  if (!text) return kDefaultPage;
  const http::ParsedInt limit = http::parseInt64(*text);
  if (limit.kind != http::ParsedInt::kOk || limit.value < 1 || limit.value > kMaxPage) {
    answerError(call.response, 400,
                "limit must be an integer from 1 to " + std::to_string(kMaxPage), "limit");
    return std::nullopt;
  }
  return limit.value;
}

void listProducts(Call& call) {
  ProductQuery query;
  if (!readQuery(call, query)) return;
  std::vector<FoundProduct> found;
  Session session = call.shop.database.read();
  if (!searchProducts(session, query, found)) {
    answerDatabaseFailure(call);
    return;
  }
  // query.limit is already one more than the page: for limit=20 it is 21. With 21 rows found, one
  // is dropped and the cursor is made from the 20th; with 20 or fewer, "next" is null. At least
  // one row remains after the drop, so back() below is valid.
  const bool more = static_cast<int64_t>(found.size()) == query.limit;
  if (more) found.pop_back();
  JsonBuilder json;
  json.beginObject().key("items").beginArray();
  // One ETag header cannot speak for a whole list, so each item is written with its own tag.
  for (const FoundProduct& item : found) writeProduct(json, item.product, WithTag::kYes);
  json.endArray().key("next");
  if (more) {
    json.string(encodeCursor({found.back().key, found.back().product.id}));
  } else {
    json.null();
  }
  json.endObject();
  answerJson(call.response, 200, json.text());
}

void showProduct(Call& call) {
  StoredProduct product;
  Session session = call.shop.database.read();
  // This only reads, so no change is opened and no branch has anything to roll back.
  switch (loadStoredProduct(session, call.params[0], product)) {
    case Found::kYes: answerProduct(call, 200, product); return;
    case Found::kNo: answerError(call.response, 404, "no such product"); return;
    case Found::kFailed: answerDatabaseFailure(call); return;
  }
}

// Uses the "items" shape of the listings but without paging: the categories come in one answer,
// with no "next".
void listProductCategories(Call& call) {
  std::vector<std::string> categories;
  Session session = call.shop.database.read();
  if (!listCategories(session, categories)) {
    answerDatabaseFailure(call);
    return;
  }
  JsonBuilder json;
  json.beginObject().key("items").beginArray();
  for (const std::string& category : categories) json.string(category);
  json.endArray().endObject();
  answerJson(call.response, 200, json.text());
}

void createProduct(Call& call) {
  JsonValue body;
  if (!readJsonBody(call.request, call.response, body)) return;
  StoredProduct product;
  // The amounts are decimal text, set to zero before the body's fields are applied over them.
  product.price = product.costprice = product.stockqty = "0.000000";
  FieldError error;
  // The body is checked before the write session is opened, so a bad one never gets as far as the
  // database.
  if (!applyProductFields(body, FieldUse::kCreate, product, error)) {
    answerError(call.response, 400, error.message, error.field);
    return;
  }
  Session session = call.shop.database.write();
  if (!beginProductChange(session)) {
    answerDatabaseFailure(call);
    return;
  }
  // Here kNo means that the id is already taken, unlike in beginChangeOf, where it means that no
  // such product is stored.
  switch (insertStoredProduct(session, product)) {
    case Found::kYes: break;
    case Found::kNo:
      rollbackProductChange(session);
      answerError(call.response, 409, "a product with this id exists", "id");
      return;
    case Found::kFailed:
      rollbackProductChange(session);
      answerDatabaseFailure(call);
      return;
  }
  JsonBuilder change;
  change.beginObject().key("product").string(product.id).key("created");
  // The journal entry carries the whole new product, not only its id.
  writeProduct(change, product);
  change.endObject();
  if (!finishChange(call, session, change)) return;
  call.response.header().set("Location", std::string(kApiPrefix) + "products/" + product.id);
  answerProduct(call, 201, product);
}

void changeProduct(Call& call) {
  // Asked for before the body is read, so a request without If-Match gets 428 whatever its body
  // holds.
  const std::optional<std::string> ifMatch = requiredIfMatch(call);
  if (!ifMatch) return;
  JsonValue body;
  if (!readJsonBody(call.request, call.response, body)) return;
  // Checked on a blank product first, so that a bad body is told as such whatever is stored.
  StoredProduct trial;
  FieldError error;
  if (!applyProductFields(body, FieldUse::kChange, trial, error)) {
    answerError(call.response, 400, error.message, error.field);
    return;
  }
  Session session = call.shop.database.write();
  StoredProduct before;
  if (!beginChangeOf(call, session, call.params[0], ifMatch, before)) return;
  // The body is applied to a copy of the stored row, so fields it does not name keep their stored
  // values. The result is ignored because the same body already passed on the trial product.
  StoredProduct after = before;
  (void)applyProductFields(body, FieldUse::kChange, after, error);
  if (!updateStoredProduct(session, after)) {
    rollbackProductChange(session);
    answerDatabaseFailure(call);
    return;
  }
  JsonBuilder change;
  change.beginObject().key("product").string(after.id);
  // Needs both copies, the row as loaded and as altered, which is why `before` must stay untouched
  // until here.
  writeChangedFields(change, body, before, after);
  change.endObject();
  if (!finishChange(call, session, change)) return;
  answerProduct(call, 200, after);
}

void removeProduct(Call& call) {
  const std::optional<std::string> ifMatch = requiredIfMatch(call);
  if (!ifMatch) return;
  Session session = call.shop.database.write();
  StoredProduct product;
  // The loaded product is needed after the removal as well: the journal entry below is written
  // from this copy, since the row is gone by then.
  if (!beginChangeOf(call, session, call.params[0], ifMatch, product)) return;
  if (!removeStoredProduct(session, product.id)) {
    rollbackProductChange(session);
    answerDatabaseFailure(call);
    return;
  }
  JsonBuilder change;
  change.beginObject().key("product").string(product.id).key("deleted");
  writeProduct(change, product);
  change.endObject();
  if (!finishChange(call, session, change)) return;
  // Success has no product left to show, so it is 204 with neither body nor ETag.
  call.response.writeHeader(204);
}

}  // namespace possum::shop::api
