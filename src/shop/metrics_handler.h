// GET /metrics: the figures of the process's registry (metrics::global()) in the Prometheus
// text format, for a monitoring system to scrape.
#pragma once

#include "shop/shop.h"

namespace possum::shop {

// GET and HEAD answer 200 with the exposition; any other method 405 with Allow.
void handleMetrics(const Shop& shop, Request& request, ResponseWriter& response);

}  // namespace possum::shop
