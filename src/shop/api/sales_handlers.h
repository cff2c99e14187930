// The handlers of the shop API's sales: one sale, a page of sales, recording a sale and
// refunding one (sales_routes.cpp names them).
#pragma once

#include "shop/api/api_router.h"

namespace possum::shop::api {

// GET sales/{number}: the sale with its lines and refunds; 404 for a number no sale has.
void getSale(Call& call);

// GET sales?from=&to=&checkoutType=&limit=&after=: a page of sales, newest first; see
// loadSalePage for the order.
void listSales(Call& call);

// POST sales: records one sale. 201 with the sale for a new one; 200 with the stored sale when
// the same sale is stored under its number already (a retry: nothing booked again); 409 with
// the stored sale's summary when another sale has the number, and nothing changes.
void postSale(Call& call);

// POST sales/{number}/refunds: refunds the whole sale or some of its lines; 201 with the
// refund, a sale of its own.
void postRefund(Call& call);

}  // namespace possum::shop::api
