#pragma once

#include "http/request.h"
#include "http/response_writer.h"

namespace possum::http {

// "/invoice" and everything below "/invoice/": GET a page of invoices (newest first), POST a
// batch of sales (answered "true" or "false"), DELETE the invoice named by the last segment.
void handleInvoice(Request& request, ResponseWriter& response);

}  // namespace possum::http
