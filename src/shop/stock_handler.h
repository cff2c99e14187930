#pragma once

#include "shop/shop.h"

namespace possum::shop {

// "/stock" and everything below "/stock/": GET a page of products, POST a batch to store,
// DELETE the product named by the last path segment.
void handleStock(const Shop& shop, Request& request, ResponseWriter& response);

}  // namespace possum::shop
