#pragma once

#include "http/request.h"
#include "http/response_writer.h"

namespace possum::http {

// "/statistics", any method: how many products, invoices, taxes and discounts are stored.
void handleStatistics(Request& request, ResponseWriter& response);

}  // namespace possum::http
