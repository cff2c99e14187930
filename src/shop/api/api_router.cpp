#include "shop/api/api_router.h"

#include "http/query.h"
#include "shop/api/api_answer.h"

namespace possum::shop::api {
namespace {

// The segments of `path` below kApiPrefix; a trailing "/" adds no empty segment.
std::vector<std::string_view> segmentsOf(std::string_view path) {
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
  return index == segments.size();
}

}  // namespace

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
    if (route.pattern == kSessionPattern) return {.open = true};
    if (route.method == method) return {.role = route.role};
  }
  return {};
}

void handleApi(const Shop& shop, Request& request, ResponseWriter& response) {
  static const std::vector<ApiRoute> kRoutes = apiRoutes();
  const std::vector<std::string_view> segments = segmentsOf(request.path);
  // Both arms views: a std::string arm would make the view outlive a temporary copy.
  const std::string_view method =
      request.method == "HEAD" ? std::string_view("GET") : std::string_view(request.method);
  std::string allowed;
  std::vector<std::string> params;
  for (const ApiRoute& route : kRoutes) {
    if (!matches(route.pattern, segments, params)) continue;
    if (route.method == method) {
      Call call{shop, request, response, std::move(params),
                std::string(route.method) + " " + std::string(kApiPrefix) +
                    std::string(route.pattern)};
      route.handler(call);
      return;
    }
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
