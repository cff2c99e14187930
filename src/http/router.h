// The route table: which handler answers a request path, and the redirects that bring a client
// to the canonical form of a path. Built once before serving starts, then only read, by every
// connection thread at once, without a lock.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/metrics.h"
#include "http/handler.h"
#include "http/request_metrics.h"

namespace possum::http {

struct RouteDecision {
  enum class Action {
    kServe,           // run the handler of route `route`
    kRedirect,        // 301 to `location`
    kNotFound,        // no route matches (only possible without a "/" route)
    kAsteriskOptions, // "OPTIONS *": 200 with an empty body
    kAsteriskRefused, // any other method with the target "*": 400
  };
  Action action = Action::kNotFound;
  size_t route = 0;      // index in registration order
  std::string target;    // where a redirect sends the client: the path in its URL form and the
                         // query as sent, raw bytes included
  std::string location;  // `target` as the Location header carries it: every byte outside
                         // printable ASCII percent-escaped
};

class Router {
 public:
  // Registers `handler` for `pattern`. A pattern ending in "/" names a subtree and matches every
  // path that begins with it; any other pattern matches only the identical path. False, and the
  // table is unchanged, when the pattern is empty, does not begin with "/" or is taken already.
  // `subPatterns` are the finer patterns of a subtree that its handler tells apart itself: the
  // handler sets Request::subroute to the index of the one it answered, and the request is
  // counted under that pattern instead of the subtree's. Each must be new among every route's
  // patterns and sub-patterns.
  bool add(std::string pattern, Handler handler, std::vector<std::string> subPatterns = {});

  // The choice for one request, before any handler or credential check runs. `path` is the
  // percent-decoded request path, `rawQuery` the query as sent (empty when there is none).
  RouteDecision decide(std::string_view method, std::string_view target, std::string_view path,
                       std::string_view rawQuery) const;

  // Answers one request: the target "*", the redirects, or the chosen handler.
  void serve(Request& request, ResponseWriter& response) const;

  // From now on every request answered is counted on `registry` (see RequestMetrics), under
  // the patterns registered so far; call it once, after the last add().
  void countRequestsIn(metrics::Registry& registry);

  // A handler that routes through this table; the router must outlive it.
  Handler handler() const;

  size_t size() const { return routes_.size(); }
  const std::string& pattern(size_t route) const { return routes_[route].pattern; }

 private:
  struct Route {
    std::string pattern;
    Handler handler;
    std::vector<std::string> subPatterns;
    size_t firstSubLabel = 0;  // the route label of its first sub-pattern
  };

  bool hasPattern(std::string_view pattern) const;
  // Answers as serve() does; returns the route label of the answer (see RequestMetrics).
  size_t answer(Request& request, ResponseWriter& response) const;
  // The exact pattern equal to `path`, else the longest subtree pattern that begins it.
  bool match(std::string_view path, size_t& route) const;

  std::vector<Route> routes_;
  // The route labels: the patterns in registration order, then every route's sub-patterns,
  // then RequestMetrics' own words.
  size_t labelCount_ = 0;
  std::shared_ptr<const RequestMetrics> requests_;  // null: nothing is counted
};

// The 301 answer of the router to `target` (as in RouteDecision): Location, and for GET and HEAD
// an HTML Content-Type; GET also gets a short body linking to the target with its bytes as they
// are, only &, <, >, " and ' written as character references.
void writeRedirect(Request& request, ResponseWriter& response, std::string_view target);

}  // namespace possum::http
