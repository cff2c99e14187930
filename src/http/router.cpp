/*
 * Chooses and writes the answer to each request from a list of patterns. decide() only chooses: a
 * handler, a redirect to the path's canonical form, or a fixed reply. answer() carries the choice
 * out and returns a label number, under which serve() counts and times the request if counting is
 * on. Labels begin with the route indexes, so add() calls come before countRequestsIn(), and both
 * before serving.
 */
#include "http/router.h"

#include <algorithm>
#include <cassert>
#include <chrono>

#include "http/clean_path.h"
#include "http/escaping.h"

namespace possum::http {
namespace {

// The path in its URL form, then the query as the client sent it.
std::string redirectTarget(std::string_view path, std::string_view rawQuery) {
  std::string target = escapeUrlPath(path);
  if (!rawQuery.empty()) {
    target += '?';
    target += rawQuery;
  }
  return target;
}

// The header cannot carry raw bytes outside printable ASCII; the page can.
std::string locationOf(std::string_view target) { return escapeNonAscii(target); }

RouteDecision redirectTo(std::string target) {
  RouteDecision decision;
  decision.action = RouteDecision::Action::kRedirect;
  // Made before the move below, which leaves `target` without its text.
  decision.location = locationOf(target);
  decision.target = std::move(target);
  return decision;
}

}  // namespace

bool Router::add(std::string pattern, Handler handler, std::vector<std::string> subPatterns) {
  // A route added after the labels were numbered would share its index with another label.
  assert(requests_ == nullptr);  // the counted routes are fixed
  // The empty test has to come first, as front() needs a character; match() relies on it again for
  // back().
  if (pattern.empty() || pattern.front() != '/' || hasPattern(pattern)) return false;
  routes_.push_back(Route{std::move(pattern), std::move(handler), std::move(subPatterns)});
  return true;
}

bool Router::hasPattern(std::string_view pattern) const {
  for (const Route& r : routes_)
    if (r.pattern == pattern) return true;
  return false;
}

bool Router::match(std::string_view path, size_t& route) const {
  size_t bestLength = 0;
  bool found = false;
  for (size_t i = 0; i < routes_.size(); ++i) {
    const std::string& pattern = routes_[i].pattern;
    // An exact pattern wins at once, wherever it stands. Otherwise the longest prefix is kept: for
    // "/docs/a" both "/" and "/docs/" fit, and 6 characters beat 1. Without a match `route` is
    // left alone.
    if (pattern == path) {
      route = i;
      return true;
    }
    if (pattern.back() == '/' && path.starts_with(pattern) && pattern.size() > bestLength) {
      bestLength = pattern.size();
      route = i;
      found = true;
    }
  }
  return found;
}

RouteDecision Router::decide(std::string_view method, std::string_view target,
                             std::string_view path, std::string_view rawQuery) const {
  RouteDecision decision;
  if (target == "*") {
    decision.action = method == "OPTIONS" ? RouteDecision::Action::kAsteriskOptions
                                          : RouteDecision::Action::kAsteriskRefused;
    return decision;
  }

  // A CONNECT target names a host, not a resource; its path is taken as it came.
  const bool connect = method == "CONNECT";
  // For CONNECT to "host:443" the path is empty. The check below passes over it, since "" plus "/"
  // would equal a "/" route and cause a redirect.
  const std::string cleaned = connect ? std::string(path) : cleanPath(path);

  // A subtree registered without its exact form: send the client to the subtree.
  if (!cleaned.empty() && !hasPattern(cleaned) && hasPattern(cleaned + "/"))
    return redirectTo(redirectTarget(cleaned + "/", rawQuery));
  // Comes after the subtree test, so that a path needing both cleaning and a final slash gets one
  // redirect, not two.
  if (!connect && cleaned != path) return redirectTo(redirectTarget(cleaned, rawQuery));

  if (match(cleaned, decision.route)) decision.action = RouteDecision::Action::kServe;
  return decision;
}

void Router::countRequestsIn(metrics::Registry& registry) {
  // Patterns go in first, so that a route's index is also its label. With three routes, the first
  // having two sub-patterns and the third one, labels 0 to 2 are the patterns, 3 and 4 belong to
  // the first route, 5 to the third, and labelCount_ is 6, where RequestMetrics' own words begin.
  std::vector<std::string> labels;
  for (const Route& route : routes_) labels.push_back(route.pattern);
  for (Route& route : routes_) {
    route.firstSubLabel = labels.size();
    for (const std::string& sub : route.subPatterns) {
      // A label value twice would make two series of one name.
      assert(std::find(labels.begin(), labels.end(), sub) == labels.end());
      labels.push_back(sub);
    }
  }
  labelCount_ = labels.size();
  requests_ = std::make_shared<const RequestMetrics>(registry, labels);
}

void Router::serve(Request& request, ResponseWriter& response) const {
  if (requests_ == nullptr) {
    answer(request, response);
    return;
  }
  // A steady clock does not jump when the system time is set. The span covers the handler, not
  // what finish() sends after it has returned.
  const auto started = std::chrono::steady_clock::now();
  const size_t route = answer(request, response);
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - started);
  requests_->count(route, request.method, response.status(), static_cast<uint64_t>(took.count()));
}

size_t Router::answer(Request& request, ResponseWriter& response) const {
  RouteDecision decision = decide(request.method, request.target, request.path, request.rawQuery);
  switch (decision.action) {
    case RouteDecision::Action::kServe: {
      const Route& route = routes_[decision.route];
      route.handler(request, response);
      // An index outside the list counts under the route's own pattern. With firstSubLabel 3,
      // subroute 1 gives label 4.
      if (request.subroute < route.subPatterns.size())
        return route.firstSubLabel + request.subroute;
      return decision.route;
    }
    case RouteDecision::Action::kRedirect:
      writeRedirect(request, response, decision.target);
      return labelCount_ + RequestMetrics::kRedirect;
    case RouteDecision::Action::kAsteriskOptions:
      response.header().set("Content-Length", "0");
      response.writeHeader(200);
      return labelCount_ + RequestMetrics::kAsterisk;
    case RouteDecision::Action::kAsteriskRefused:
      if (request.version >= 11) {
        response.header().set("Connection", "close");
        response.setCloseAfter();
      }
      response.writeHeader(400);
      return labelCount_ + RequestMetrics::kAsterisk;
    case RouteDecision::Action::kNotFound:
      writeTextError(response, 404, "404 page not found\n");
      return labelCount_ + RequestMetrics::kNoRoute;
  }
  // Each case above returns; this gives the function a value for an action outside the enum.
  return labelCount_ + RequestMetrics::kNoRoute;
}

Handler Router::handler() const {
  // Captures this object's address, so a handler made before the router is copied or moved still
  // points at the old one.
  return [this](Request& request, ResponseWriter& response) { serve(request, response); };
}

void writeRedirect(Request& request, ResponseWriter& response, std::string_view target) {
  const bool get = request.method == "GET";
  response.header().set("Location", locationOf(target));
  if (get || request.method == "HEAD")
    response.header().set("Content-Type", "text/html; charset=utf-8");
  response.writeHeader(301);
  // The link keeps the target's own bytes; only what would end the attribute or open markup is
  // written as a character reference.
  if (get) response.write("<a href=\"" + escapeHtml(target) + "\">Moved Permanently</a>.\n\n");
}

}  // namespace possum::http
