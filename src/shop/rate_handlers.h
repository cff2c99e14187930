// Tax rates and discount rates over HTTP: one implementation, two sets of names.
#pragma once

#include "http/request.h"
#include "http/response_writer.h"

namespace possum::http {

// "/tax" and "/discount": GET lists every rate, POST stores a batch.
void handleTaxes(Request& request, ResponseWriter& response);
void handleDiscounts(Request& request, ResponseWriter& response);

// Everything below "/tax/" and "/discount/": DELETE removes the rate whose id is the last
// path segment.
void handleTax(Request& request, ResponseWriter& response);
void handleDiscount(Request& request, ResponseWriter& response);

}  // namespace possum::http
