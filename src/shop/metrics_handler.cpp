/*
 * Renders the process-wide registry anew for each scrape, once methods other than reads are turned
 * away.
 */
#include "shop/metrics_handler.h"

#include <string>

#include "core/metrics.h"

namespace possum::shop {

void handleMetrics(const Shop&, Request& request, ResponseWriter& response) {
  if (request.method != "GET" && request.method != "HEAD") {
    response.header().set("Allow", "GET, HEAD");
    http::writeTextError(response, 405, "405 method not allowed\n");
    return;
  }
  response.header().set("Content-Type", std::string(metrics::kContentType));
  // A cached copy would give the monitoring system old figures.
  response.header().set("Cache-Control", "no-store");
  response.writeHeader(200);
  response.write(metrics::global().render());
}

}  // namespace possum::shop
