// The reports of the shop API, each answered as JSON or, for a client that accepts text/csv,
// as CSV with a header row. Ranges are the query parameters `from` and `to`, days written
// YYYY-MM-DD, both included; a sale lies in a range when its date begins with a day of it, so
// sales with undated dates lie in none. Amounts are summed exactly in micro-units.
#pragma once

#include "shop/api/api_router.h"

namespace possum::shop::api {

// GET reports/takings?from&to&per=day|week|month: per period with sales, the number of
// sales, gross, tax, net and the average sale; the total; the undated sales left out.
void handleTakings(Call& call);

// GET reports/payment-types?from&to: the sales, gross, tax and net per checkout type.
void handlePaymentTypes(Call& call);

// GET reports/best-sellers?from&to&by=quantity|revenue&group=product|category&limit: the
// products or categories with the most quantity or revenue, most first.
void handleBestSellers(Call& call);

// GET reports/taxes?from&to: the lines' net, tax and gross per tax identifier.
void handleTaxes(Call& call);

// GET reports/end-of-day?day: one day's sales per checkout type, its refunds, and the cash
// that should be in the drawer.
void handleEndOfDay(Call& call);

}  // namespace possum::shop::api
