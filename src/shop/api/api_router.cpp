/*
 * Matches a request's path and method against one table of routes, joined from the tables of the
 * API's areas, and runs the matching row through callIdempotently. apiRights and handleApi walk
 * the same rows in the same order with the same matching, so that the role reported is that of the
 * row that would run; a change to the matching in one belongs in the other too. The order of rows
 * also fixes the pattern indexes, which must agree with the list apiPatterns returns.
 */
#include "shop/api/api_router.h"

#include <algorithm>

#include "http/query.h"
#include "shop/api/api_answer.h"
#include "shop/api/idempotent_call.h"

namespace possum::shop::api {
namespace {

// The segments of `path` below kApiPrefix; a trailing "/" adds no empty segment.
std::vector<std::string_view> segmentsOf(std::string_view path) {
  // `path` must begin with kApiPrefix, as remove_prefix checks no length, and its text must
  // outlive the views returned. Empty segments in the middle stay: "a//b/" below the prefix gives
  // "a", "" and "b".
  std::vector<std::string_view> segments;
  path.remove_prefix(kApiPrefix.size());
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

// Whether `pattern` matches `segments`, filling `params` with the parameters' segments.
bool matches(std::string_view pattern, const std::vector<std::string_view>& segments,
             std::vector<std::string>& params) {
  // Callers reuse one vector for row after row, and a row that fails half-way leaves its values
  // behind; they mean something only after a true result.
  params.clear();
  std::size_t index = 0;
  while (!pattern.empty()) {
    const std::size_t slash = pattern.find('/');
    const std::string_view part = pattern.substr(0, slash);
    if (index >= segments.size()) return false;
    const std::string_view segment = segments[index++];
    if (part.starts_with('{')) {
      if (segment.empty()) return false;
      params.emplace_back(segment);
    } else if (part != segment) {
      return false;
    }
    if (slash == std::string_view::npos) break;
    pattern.remove_prefix(slash + 1);
  }
  // A path with segments left over fails here; one too short has failed in the loop.
  return index == segments.size();
}

std::string fullPattern(std::string_view pattern) {
  std::string path(kApiPrefix);
  path += pattern;
  return path;
}

// For each row of apiRoutes(), the index of its pattern in apiPatterns().
std::vector<std::size_t> patternIndexes(const std::vector<ApiRoute>& routes) {
  std::vector<std::string_view> seen;
  std::vector<std::size_t> indexes;
  for (const ApiRoute& route : routes) {
    auto found = std::find(seen.begin(), seen.end(), route.pattern);
    // Taken before the push_back, which may invalidate `found`. For a new pattern the distance to
    // the end is the index it is about to get: patterns A, B, A give 0, 1, 0.
    indexes.push_back(static_cast<std::size_t>(found - seen.begin()));
    if (found == seen.end()) seen.push_back(route.pattern);
  }
  return indexes;
}

}  // namespace

std::vector<std::string> apiPatterns() {
  std::vector<std::string> patterns;
  for (const ApiRoute& route : apiRoutes()) {
    std::string pattern = fullPattern(route.pattern);
    if (std::find(patterns.begin(), patterns.end(), pattern) == patterns.end())
      patterns.push_back(std::move(pattern));
  }
  return patterns;
}

std::vector<ApiRoute> apiRoutes() {
  std::vector<ApiRoute> all;
  for (auto table : {salesRoutes(), productRoutes(), reportRoutes(), journalRoutes(),
                     userRoutes(), sessionRoutes()}) {
    all.insert(all.end(), table.begin(), table.end());
  }
  return all;
}

Rights apiRights(const Request& request) {
  static const std::vector<ApiRoute> kRoutes = apiRoutes();
  if (!request.path.starts_with(kApiPrefix)) return {};
  const std::vector<std::string_view> segments = segmentsOf(request.path);
  // Not a conditional expression: its type would be a temporary std::string.
  std::string_view method = request.method;
  if (method == "HEAD") method = "GET";
  std::vector<std::string> params;
  for (const ApiRoute& route : kRoutes) {
    if (!matches(route.pattern, segments, params)) continue;
    // Decided before the method is compared, so the session path is open whatever the method.
    if (route.pattern == kSessionPattern) return {.open = true};
    if (route.method == method) return {.role = route.role};
  }
  return {};
}

void handleApi(const Shop& shop, Request& request, ResponseWriter& response) {
  static const std::vector<ApiRoute> kRoutes = apiRoutes();
  static const std::vector<std::size_t> kPatternIndexes = patternIndexes(kRoutes);
  const std::vector<std::string_view> segments = segmentsOf(request.path);
  // Both arms views: a std::string arm would make the view outlive a temporary copy.
  const std::string_view method =
      request.method == "HEAD" ? std::string_view("GET") : std::string_view(request.method);
  std::string allowed;
  std::vector<std::string> params;
  for (std::size_t i = 0; i < kRoutes.size(); ++i) {
    const ApiRoute& route = kRoutes[i];
    if (!matches(route.pattern, segments, params)) continue;
    // Set before the method is compared, so that a 405 is also filed under its pattern; a value
    // already there is kept.
    if (request.subroute == Request::kNoSubroute) request.subroute = kPatternIndexes[i];
    if (route.method == method) {
      Call call{shop, request, response, std::move(params),
                std::string(route.method) + " " + fullPattern(route.pattern)};
      callIdempotently(route, call);
      return;
    }
    // Rows of one path add up while no method fits: with GET and POST rows, a DELETE gets "GET,
    // HEAD, POST". An empty list at the end means that no pattern matched, hence the 404.
    if (allowed.find(route.method) == std::string::npos) {
      if (!allowed.empty()) allowed += ", ";
      allowed += route.method;
      if (route.method == "GET") allowed += ", HEAD";
    }
  }
  if (!allowed.empty()) {
    response.header().set("Allow", allowed);
    answerError(response, 405, "method not allowed here");
    return;
  }
  answerError(response, 404, "no such route");
}

}  // namespace possum::shop::api
