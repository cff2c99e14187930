/*
 * Registers the counter and the histogram of answered requests and builds the tables that turn a
 * method and a status into label positions. RequestMetrics::count in the header computes one flat
 * index from route, method and status, with the status varying fastest. The order of labels and
 * values made here has to agree with that sum, or requests are counted under the wrong labels.
 */
#include "http/request_metrics.h"

#include <array>

namespace possum::http {
namespace {

// "other" has to stay last, since methodIndex falls back to the last position.
constexpr std::array<std::string_view, RequestMetrics::kMethodCount> kMethods = {
    "GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH", "other"};

// The statuses HTTP defines; any other is counted as "other".
constexpr int kStatuses[] = {100, 101, 103, 200, 201, 202, 203, 204, 205, 206, 300, 301, 302,
                             303, 304, 307, 308, 400, 401, 402, 403, 404, 405, 406, 407, 408,
                             409, 410, 411, 412, 413, 414, 415, 416, 417, 421, 422, 425, 426,
                             428, 429, 431, 451, 500, 501, 502, 503, 504, 505, 511};
constexpr std::size_t kStatusCount = std::size(kStatuses) + 1;

std::vector<metrics::Label> requestLabels(const std::vector<std::string>& patterns,
                                          bool withMethodAndStatus) {
  metrics::Label route{"route", patterns};
  // These three follow the patterns in the order of kRedirect, kNoRoute and kAsterisk: with 5
  // patterns, "(none)" is at 5 + 1 = 6.
  route.values.push_back("(redirect)");
  route.values.push_back("(none)");
  route.values.push_back("*");
  if (!withMethodAndStatus) return {std::move(route)};
  metrics::Label method{"method", {kMethods.begin(), kMethods.end()}};
  metrics::Label status{"status", {}};
  for (int code : kStatuses) status.values.push_back(std::to_string(code));
  status.values.push_back("other");
  return {std::move(route), std::move(method), std::move(status)};
}

// Upper bounds in microseconds: 100 us to 10 s.
const std::vector<uint64_t> kDurationBounds = {100,     250,     500,       1'000,     2'500,
                                               5'000,   10'000,  25'000,    50'000,    100'000,
                                               250'000, 500'000, 1'000'000, 2'500'000, 10'000'000};

}  // namespace

RequestMetrics::RequestMetrics(metrics::Registry& registry,
                               const std::vector<std::string>& patterns)
    : patternCount_(patterns.size()),
      statusCount_(kStatusCount),
      requests_(registry.counter("possum_http_requests_total",
                                 "Requests answered, by route pattern, method and status.",
                                 requestLabels(patterns, true))),
      durations_(registry.histogram(
          "possum_http_request_duration_seconds",
          "Time from routing a request to its handler's return, by route pattern.",
          requestLabels(patterns, false), kDurationBounds, 1e6)) {
  // Fills each slot with the position of "other" first, then overwrites the known statuses: 404
  // gets 21, 418 stays at 50. A status added to the list must be below kStatusSlots.
  for (uint8_t& index : statusIndexes_) index = static_cast<uint8_t>(kStatusCount - 1);
  for (std::size_t i = 0; i < std::size(kStatuses); ++i)
    statusIndexes_[kStatuses[i]] = static_cast<uint8_t>(i);
}

std::size_t RequestMetrics::methodIndex(std::string_view method) {
  // The comparison is exact, so "get" counts as "other".
  for (std::size_t i = 0; i + 1 < kMethods.size(); ++i)
    if (method == kMethods[i]) return i;
  return kMethods.size() - 1;
}

}  // namespace possum::http
