/*
 * Declares the method, path, least role and handler of the product routes in one constant table
 * and hands it out as a span.
 */
#include "shop/api/api_router.h"
#include "shop/api/product_handlers.h"

namespace possum::shop::api {

namespace {

constexpr ApiRoute kProductRoutes[] = {
    {"GET", "products", Role::kTill, listProducts},
    {"POST", "products", Role::kManager, createProduct},
    {"GET", "products/{id}", Role::kTill, showProduct},
    {"PATCH", "products/{id}", Role::kManager, changeProduct},
    {"DELETE", "products/{id}", Role::kManager, removeProduct},
    {"PUT", "products/{id}/picture", Role::kManager, storeProductPicture},
    {"GET", "products/{id}/adjustments", Role::kManager, listProductAdjustments},
    {"POST", "products/{id}/adjustments", Role::kManager, adjustProductStock},
    {"GET", "categories", Role::kTill, listProductCategories},
};

}  // namespace

// The array has static storage, so the span stays valid for as long as the program runs.
std::span<const ApiRoute> productRoutes() { return kProductRoutes; }

}  // namespace possum::shop::api
