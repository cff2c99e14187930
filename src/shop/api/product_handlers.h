// The handlers of the shop API's products and their stock (routes in product_routes.cpp).
#pragma once

#include "shop/api/api_answer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_value.h"
#include "database/product_record.h"
#include "database/session.h"
#include "shop/api/api_router.h"

namespace possum::shop::api {

// GET products: ?q= (text in the id, title or description), ?category=, ?stock=low|negative,
// ?sort=title|price|stock, ?order=asc|desc, ?limit= (1 to 500, 50 when absent), ?after= (the
// cursor of the page before). Answers {"items":[product with its "etag"...],"next":cursor|null}.
void listProducts(Call& call);
// GET products/{id}: the product with its ETag.
void showProduct(Call& call);
// GET categories: {"items":["name",...]}.
void listProductCategories(Call& call);
// POST products: creates a product; 409 when the id is taken.
void createProduct(Call& call);
// PATCH products/{id}: the named fields, with If-Match.
void changeProduct(Call& call);
// DELETE products/{id}, with If-Match.
void removeProduct(Call& call);
// POST products/{id}/adjustments: {"delta":number,"reason":"delivery"|"count"|"waste"|
// "correction","note":text}.
void adjustProductStock(Call& call);
// GET products/{id}/adjustments: newest first, ?limit= and ?after=.
void listProductAdjustments(Call& call);

inline constexpr int64_t kDefaultPage = 50;
inline constexpr int64_t kMaxPage = 500;

// The page size a listing asks for in ?limit=, kDefaultPage when absent; nullopt (after
// answering 400) for anything but an integer from 1 to kMaxPage.
std::optional<int64_t> readPageLimit(Call& call);

// PUT products/{id}/picture: the body is the picture (PNG, JPEG, GIF or WebP, as its
// Content-Type says and its bytes show), stored in the upload folder under productPictureName
// and named in the product's image field in one change; answers the product as GET does.
void storeProductPicture(Call& call);

// The file name a product's picture is stored under, derived from the product id alone so that
// no two products share one whatever their ids hold: "product-" and the id's bytes in hex, or
// for an id too long for a file name, "product-sha256-" and the hex of its SHA-256 digest; then
// "." and `extension`.
std::string productPictureName(std::string_view id, std::string_view extension);

// Answers `status` with the product as GET products/{id} does, its ETag included.
void answerProduct(Call& call, int status, const StoredProduct& product);

// Opens a change of the product `id` and reads it locked; false after answering (404, 412,
// 500) and rolling back. With `ifMatch`, the product's tag must match it.
bool beginChangeOf(Call& call, Session& session, const std::string& id,
                   const std::optional<std::string>& ifMatch, StoredProduct& product);

// Journals `change` (a JSON object) as made by the call's route and user, inside the change
// the session has open, and commits; false after answering 500 (the change is rolled back).
[[nodiscard]] bool finishChange(Call& call, Session& session, const JsonBuilder& change);

}  // namespace possum::shop::api
