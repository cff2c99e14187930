// Products of the shop API as JSON: the answer's form of a stored product, its entity tag, and
// the reading of the fields a client sends to create or change one.
//
// The entity tag is a digest of every stored field of the product, its stock and the settings
// the API keeps beside it included: any change to what a GET answers changes it, a sale booked
// by a till too. So a change made on what a client read earlier, stock and all, is refused
// (412) once anything of the product has moved since; the stock itself moves by adjustments,
// which add to the stock as it stands and need no tag.
#pragma once

#include <string>
#include <string_view>

#include "core/json_value.h"
#include "database/product_record.h"

namespace possum::shop::api {

// Writes the product as a JSON object: id, title, description, price, costPrice, taxId,
// discountId, stock, category, attribute, image, reorderLevel (null when none), stockCounted.
// Amounts are exact JSON numbers; a stored amount that is no decimal of at most six places
// within 64 bits of micro-units is null.
// WithTag::kYes adds the entity tag as "etag", for the items of a listing.
enum class WithTag { kNo, kYes };
void writeProduct(JsonBuilder& json, const StoredProduct& product, WithTag tag = WithTag::kNo);

// The product's strong entity tag, quoted: "\"3f9c...\"".
std::string productTag(const StoredProduct& product);

// Whether an If-Match field value lets a write to a resource with `tag` go ahead: "*" or a
// list of tags of which one is `tag` itself (a weak tag never matches).
bool ifMatchAllows(std::string_view field, std::string_view tag);

// A field that could not be taken, for a 400 that names it.
struct FieldError {
  std::string field;
  std::string message;
};

enum class FieldUse { kCreate, kChange };

// Applies the members of the JSON object `body` to `product`, each as named (a JSON merge:
// members not sent keep their value). kCreate takes id and stock too, and needs id and title;
// kChange refuses both, the stock changing by adjustments only. False with `error` set at the
// first member refused: an unknown name, a wrong type, an amount with more than six decimals.
[[nodiscard]] bool applyProductFields(const JsonValue& body, FieldUse use, StoredProduct& product,
                                      FieldError& error);

// The members of `body` whose values differ between `before` and `after`, each as
// {"old":...,"new":...}, written into an object under the key "changed".
void writeChangedFields(JsonBuilder& json, const JsonValue& body, const StoredProduct& before,
                        const StoredProduct& after);

}  // namespace possum::shop::api
