// The figures of the requests a router answers: how many, by route pattern, method and status,
// and how long each route took, counted without a lock (see core/metrics.h).
//
// Every label takes its values from a fixed list, whatever the client sends: the route is the
// pattern the router matched (never the path) or, below a subtree whose handler tells its own
// routes apart, the finer pattern it answered (see Router::add); "(redirect)" for the router's
// own 301s, "(none)" where no route matches and "*" for the target "*". The method is one of
// the methods HTTP defines, anything else "other"; the status one that HTTP defines, anything
// else "other".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/metrics.h"

namespace possum::http {

class RequestMetrics {
 public:
  // The route labels besides the patterns, which come after them.
  static constexpr std::size_t kRedirect = 0;
  static constexpr std::size_t kNoRoute = 1;
  static constexpr std::size_t kAsterisk = 2;

  // Registers possum_http_requests_total and possum_http_request_duration_seconds on
  // `registry` with `patterns` as the routes, in the router's order: its routes' patterns,
  // then their sub-patterns.
  RequestMetrics(metrics::Registry& registry, const std::vector<std::string>& patterns);

  // Counts one answered request of route `route` (an index in `patterns`, or the number of
  // patterns plus one of the constants above) that took `micros` microseconds.
  void count(std::size_t route, std::string_view method, int status, uint64_t micros) const {
    requests_.add((route * kMethodCount + methodIndex(method)) * statusCount_ + statusIndex(status),
                  1);
    durations_.observe(route, micros);
  }

  std::size_t patternCount() const { return patternCount_; }

  static constexpr std::size_t kMethodCount = 10;  // nine methods and "other"
  static std::size_t methodIndex(std::string_view method);

 private:
  std::size_t statusIndex(int status) const {
    return status >= 0 && status < static_cast<int>(kStatusSlots) ? statusIndexes_[status]
                                                                  : statusCount_ - 1;
  }

  static constexpr std::size_t kStatusSlots = 600;
  std::size_t patternCount_;
  std::size_t statusCount_;
  uint8_t statusIndexes_[kStatusSlots];
  const metrics::Counter& requests_;
  const metrics::Histogram& durations_;
};

}  // namespace possum::http
