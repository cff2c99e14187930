// The levels of the serving machinery that /metrics shows: the connections open and the worker
// threads running, summed over every dispatcher of the process. Registered on the process's
// registry (metrics::global()) by the first call.
#pragma once

#include "core/metrics.h"

namespace possum::http {

struct ServingMetrics {
  const metrics::Level& connections;  // accepted and not yet closed
  const metrics::Level& workers;      // threads started to drive event loops, not yet ended
};

const ServingMetrics& servingMetrics();

}  // namespace possum::http
