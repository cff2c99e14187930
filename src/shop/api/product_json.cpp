/*
 * Turns stored products into JSON and client JSON into stored products, with one table of fields,
 * kFields, driving both directions. writeProduct walks the table and applyProductFields looks each
 * sent member up in it; both then switch on the field's kind to write or check the value. The id
 * stands outside the table and is handled separately on each path. Amounts are parsed to int64
 * micro-units and formatted back to text. productTag hashes the stored fields rather than the
 * JSON, and ifMatchAllows compares such a tag with a request's header.
 */
#include "shop/api/product_json.h"

#include <openssl/evp.h>

#include <cstdint>
#include <optional>

#include "core/money.h"

namespace possum::shop::api {
namespace {

// The kind decides both what take accepts and what writeValue writes, so a new kind needs a case
// in each.
enum class Kind {
  kTitle,    // a text that may not be empty
  kText,     // any text
  kAmount,   // an exact number, kept as six-decimal text
  kInteger,  // a 64-bit integer
  kLevel,    // an amount, or null for none
  kCounted,  // true or false
};

// One member of the product's JSON form and the stored field it stands for.
struct Field {
  std::string_view name;
  Kind kind;
  // The pointer that is set must agree with the kind: `integer` for kInteger, `text` for titles,
  // texts, amounts and levels, neither for kCounted, which reaches `counted` directly. Both are
  // dereferenced without a check.
  std::string StoredProduct::*text = nullptr;
  int64_t StoredProduct::*integer = nullptr;
};

// The order here is the order of the members in the answer, after the id.
constexpr Field kFields[] = {
    {"title", Kind::kTitle, &StoredProduct::title},
    {"description", Kind::kText, &StoredProduct::description},
    {"price", Kind::kAmount, &StoredProduct::price},
    {"costPrice", Kind::kAmount, &StoredProduct::costprice},
    {"taxId", Kind::kInteger, nullptr, &StoredProduct::tax},
    {"discountId", Kind::kInteger, nullptr, &StoredProduct::discount},
    {"stock", Kind::kAmount, &StoredProduct::stockqty},
    {"category", Kind::kText, &StoredProduct::category},
    {"attribute", Kind::kInteger, nullptr, &StoredProduct::attr},
    {"image", Kind::kText, &StoredProduct::image},
    {"reorderLevel", Kind::kLevel, &StoredProduct::reorderLevel},
    {"stockCounted", Kind::kCounted},
};

// Null also for "id", which has no entry, so callers deal with it themselves.
const Field* fieldNamed(std::string_view name) {
  for (const Field& field : kFields) {
    if (field.name == name) return &field;
  }
  return nullptr;
}

// Parses the stored text again instead of copying it, so numberLiteral only gets what formatMicros
// produced.
void writeAmount(JsonBuilder& json, std::string_view stored) {
  const std::optional<int64_t> micros = parseMicros(stored);
  if (micros) {
    json.numberLiteral(formatMicros(*micros));
  } else {
    json.null();
  }
}

void writeValue(JsonBuilder& json, const Field& field, const StoredProduct& product) {
  switch (field.kind) {
    case Kind::kTitle:
    case Kind::kText: json.string(product.*field.text); break;
    case Kind::kAmount:
    case Kind::kLevel: writeAmount(json, product.*field.text); break;
    case Kind::kInteger: json.integer(product.*field.integer); break;
    case Kind::kCounted: json.boolean(product.counted); break;
  }
}

// The value as the answer would show it. Comparing this form makes the stored texts "2.5" and
// "2.500000" equal, since both parse to 2500000 micro-units.
std::string valueText(const Field& field, const StoredProduct& product) {
  JsonBuilder json;
  writeValue(json, field, product);
  return json.take();
}

// Takes one member's value into the product; false with the reason when it cannot be.
bool take(const Field& field, const JsonValue& value, StoredProduct& product, std::string& reason) {
  switch (field.kind) {
    case Kind::kTitle:
      if (!value.isString() || value.text.empty()) {
        reason = "must be a text that is not empty";
        return false;
      }
      product.*field.text = value.text;
      return true;
    case Kind::kText:
      if (!value.isString()) {
        reason = "must be a text";
        return false;
      }
      product.*field.text = value.text;
      return true;
    case Kind::kLevel:
      if (value.isNull()) {
        product.*field.text = "";
        return true;
      }
      // A level that is not null is checked and stored like an amount; only the message below
      // differs.
      [[fallthrough]];
    case Kind::kAmount: {
      std::optional<int64_t> micros;
      // Only a JSON number is parsed: a quoted "2.50" leaves `micros` empty and is refused.
      if (value.isNumber()) micros = parseMicros(value.text);
      if (!micros) {
        reason = field.kind == Kind::kLevel ? "must be a number with at most six decimals, or null"
                                            : "must be a number with at most six decimals";
        return false;
      }
      if (!amountAllowed(*micros)) {
        reason = "must be less than 1000000000000 in magnitude";
        return false;
      }
      // A price sent as 2.5 is stored as 2.500000, so equal amounts written differently by clients
      // end up as the same text and give the same tag.
      product.*field.text = formatMicros(*micros, 6);
      return true;
    }
    case Kind::kInteger: {
      const std::optional<int64_t> integer = value.integer();
      if (!integer) {
        reason = "must be an integer";
        return false;
      }
      product.*field.integer = *integer;
      return true;
    }
    case Kind::kCounted:
      if (!value.isBool()) {
        reason = "must be true or false";
        return false;
      }
      product.counted = value.boolean;
      return true;
  }
  return false;
}

// Feeds one field to the digest with its length first, so that no two products give the same
// bytes.
void digestField(EVP_MD_CTX* context, std::string_view value) {
  // The texts "ab" and "c" are fed as 2:ab1:c, while "a" and "bc" give 1:a2:bc; without the
  // lengths both would be abc.
  const std::string length = std::to_string(value.size()) + ":";
  EVP_DigestUpdate(context, length.data(), length.size());
  EVP_DigestUpdate(context, value.data(), value.size());
}

}  // namespace

void writeProduct(JsonBuilder& json, const StoredProduct& product, WithTag tag) {
  json.beginObject().key("id").string(product.id);
  for (const Field& field : kFields) {
    json.key(field.name);
    writeValue(json, field, product);
  }
  if (tag == WithTag::kYes) json.key("etag").string(productTag(product));
  json.endObject();
}

// The fields are listed by hand, not taken from kFields: a field added to StoredProduct must be
// added here too, or a change to it leaves the tag as it was. The order is part of the digest, so
// reordering changes the tags and those clients already hold stop matching.
std::string productTag(const StoredProduct& product) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
  for (std::string_view text :
       {std::string_view(product.id), std::string_view(product.title),
        std::string_view(product.description), std::string_view(product.price),
        std::string_view(product.costprice), std::string_view(product.stockqty),
        std::string_view(product.category), std::string_view(product.image),
        std::string_view(product.reorderLevel)}) {
    digestField(context, text);
  }
  for (int64_t number : {product.tax, product.discount, product.attr,
                         static_cast<int64_t>(product.counted ? 1 : 0)}) {
    digestField(context, std::to_string(number));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(context, digest, &size);
  EVP_MD_CTX_free(context);
  constexpr char kHex[] = "0123456789abcdef";
  std::string tag = "\"";
  // Half of the digest is plenty to tell the versions of one product apart.
  for (unsigned int i = 0; i < size / 2; ++i) {
    // SHA-256 gives 32 bytes, so 16 are written as 32 hex digits between the quotes; the byte 0x3f
    // becomes 3, then f.
    tag += kHex[digest[i] >> 4];
    tag += kHex[digest[i] & 15];
  }
  return tag + "\"";
}

// Splits the list at commas, trims blanks and compares whole items, quotes included. A weak tag
// fails because its W/ prefix makes the text differ. Tags from productTag hold only hex digits and
// quotes, so a split cannot cut one. An empty field allows nothing.
bool ifMatchAllows(std::string_view field, std::string_view tag) {
  while (!field.empty()) {
    const std::size_t comma = field.find(',');
    std::string_view item = field.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (item == "*" || item == tag) return true;
    // Needed to end the loop: npos + 1 wraps to 0, so remove_prefix would take nothing off and the
    // last item would be read forever.
    if (comma == std::string_view::npos) break;
    field.remove_prefix(comma + 1);
  }
  return false;
}

// Members are written into `product` as they are read, so after a refusal those before the refused
// one are already applied; a caller must not store the product when this returns false.
bool applyProductFields(const JsonValue& body, FieldUse use, StoredProduct& product,
                        FieldError& error) {
  if (!body.isObject()) {
    error = {"", "the body must be a JSON object"};
    return false;
  }
  for (const auto& [name, value] : body.members) {
    if (name == "id") {
      // Refused even when the id sent equals the present one.
      if (use == FieldUse::kChange) {
        error = {name, "the id of a product cannot change"};
        return false;
      }
      if (!value.isString() || value.text.empty()) {
        error = {name, "must be a text that is not empty"};
        return false;
      }
      product.id = value.text;
      // Without this the id would go on to fieldNamed and be refused as unknown.
      continue;
    }
    const Field* field = fieldNamed(name);
    if (field == nullptr) {
      error = {name, "no such field of a product"};
      return false;
    }
    if (use == FieldUse::kChange && field->name == "stock") {
      error = {name, "the stock changes by adjustments (POST .../adjustments) only"};
      return false;
    }
    std::string reason;
    if (!take(*field, value, product, reason)) {
      error = {name, name + " " + reason};
      return false;
    }
  }
  // Checked on the product after all members are in, so their order in the body does not matter.
  // take has refused an empty title already; this catches one that was not sent.
  if (use == FieldUse::kCreate) {
    if (product.id.empty()) {
      error = {"id", "a new product needs an id"};
      return false;
    }
    if (product.title.empty()) {
      error = {"title", "a new product needs a title"};
      return false;
    }
  }
  return true;
}

// Only members named in `body` are looked at, so a field that differs without having been sent is
// not listed. The object is written even when nothing changed, and is then empty.
void writeChangedFields(JsonBuilder& json, const JsonValue& body, const StoredProduct& before,
                        const StoredProduct& after) {
  json.key("changed").beginObject();
  for (const auto& member : body.members) {
    const Field* field = fieldNamed(member.first);
    // Passes over "id", which has no entry in kFields.
    if (field == nullptr) continue;
    const std::string old = valueText(*field, before);
    const std::string now = valueText(*field, after);
    if (old == now) continue;
    json.key(field->name).beginObject();
    // Both are JSON values written already.
    json.key("old").numberLiteral(old).key("new").numberLiteral(now);
    json.endObject();
  }
  json.endObject();
}

}  // namespace possum::shop::api
