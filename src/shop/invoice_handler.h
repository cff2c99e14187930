#pragma once

#include "shop/shop.h"

namespace possum::shop {

// "/invoice" and everything below "/invoice/": GET a page of invoices (newest first), POST a
// batch of sales (answered "true" or "false"), DELETE the invoice named by the last segment.
void handleInvoice(const Shop& shop, Request& request, ResponseWriter& response);

}  // namespace possum::shop
