/*
 * A function-local static makes both registrations run once, even when several threads make the
 * first call together, and all callers share that struct.
 */
#include "http/serving_metrics.h"

namespace possum::http {

const ServingMetrics& servingMetrics() {
  static const ServingMetrics kept{
      metrics::global().level("possum_http_connections_open",
                              "Client connections accepted and not yet closed."),
      metrics::global().level("possum_http_worker_threads",
                              "Threads running to serve connections, idle ones included."),
  };
  return kept;
}

}  // namespace possum::http
