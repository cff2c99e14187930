// Tax rates and discount rates over HTTP: one implementation, two sets of names.
#pragma once

#include "shop/shop.h"

namespace possum::shop {

// "/tax" and "/discount": GET lists every rate, POST stores a batch.
void handleTaxes(const Shop& shop, Request& request, ResponseWriter& response);
void handleDiscounts(const Shop& shop, Request& request, ResponseWriter& response);

// Everything below "/tax/" and "/discount/": DELETE removes the rate whose id is the last
// path segment.
void handleTax(const Shop& shop, Request& request, ResponseWriter& response);
void handleDiscount(const Shop& shop, Request& request, ResponseWriter& response);

}  // namespace possum::shop
