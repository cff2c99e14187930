#pragma once

#include "http/request.h"
#include "http/response_writer.h"

namespace possum::http {

// "/stock" and everything below "/stock/": GET a page of products, POST a batch to store,
// DELETE the product named by the last path segment.
void handleStock(Request& request, ResponseWriter& response);

}  // namespace possum::http
