#pragma once

#include "shop/shop.h"

namespace possum::shop {

// "/statistics", any method: how many products, invoices, taxes and discounts are stored.
void handleStatistics(const Shop& shop, Request& request, ResponseWriter& response);

}  // namespace possum::shop
