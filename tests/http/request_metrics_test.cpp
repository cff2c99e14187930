#include "http/request_metrics.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/metrics.h"
#include "http/router.h"

namespace possum::http {
namespace {

// The request counts of an exposition, by series.
std::map<std::string, std::string> requestCounts(const std::string& text) {
  std::map<std::string, std::string> counts;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with("possum_http_requests_total{")) continue;
    const size_t blank = line.rfind(' ');
    counts[line.substr(0, blank)] = line.substr(blank + 1);
  }
  return counts;
}

std::string series(const char* route, const char* method, const char* status) {
  return std::string("possum_http_requests_total{route=\"") + route + "\",method=\"" + method +
         "\",status=\"" + status + "\"}";
}

// Each request lands in the series of the pattern that answered it, whatever its path, and of
// a method and status from the fixed lists, whatever the client sent or the handler set.
TEST(RequestMetrics, LabelsComeFromPatternsAndFixedListsNeverFromTheRequest) {
  metrics::Registry registry;
  Router router;
  ASSERT_TRUE(router.add("/a", [](Request&, ResponseWriter& w) { w.write("a"); }));
  ASSERT_TRUE(router.add("/b/", [](Request& r, ResponseWriter& w) {
    w.writeHeader(r.path == "/b/teapot" ? 418 : r.path == "/b/odd" ? 299 : 204);
  }));
  router.countRequestsIn(registry);

  const struct {
    const char* method;
    const char* target;  // also the path
    const char* route;
    const char* methodLabel;
    const char* status;
  } cases[] = {
      {"GET", "/a", "/a", "GET", "200"},           {"get", "/a", "/a", "other", "200"},
      {"BREW", "/a", "/a", "other", "200"},        {"PATCH", "/a", "/a", "PATCH", "200"},
      {"DELETE", "/b/1", "/b/", "DELETE", "204"},  {"DELETE", "/b/2/3", "/b/", "DELETE", "204"},
      {"GET", "/b/teapot", "/b/", "GET", "other"}, {"GET", "/b/odd", "/b/", "GET", "other"},
      {"GET", "/nothing", "(none)", "GET", "404"}, {"GET", "/b", "(redirect)", "GET", "301"},
      {"OPTIONS", "*", "*", "OPTIONS", "200"},     {"GET", "*", "*", "GET", "400"},
  };
  std::map<std::string, int> expected;
  for (const auto& c : cases) {
    Request request;
    request.method = c.method;
    request.target = request.path = c.target;
    request.version = 11;
    ResponseWriter response(nullptr, request.method, 11, true);
    router.serve(request, response);
    ++expected[series(c.route, c.methodLabel, c.status)];
  }

  std::map<std::string, std::string> want;
  for (const auto& [key, count] : expected) want[key] = std::to_string(count);
  EXPECT_EQ(requestCounts(registry.render()), want);
}

TEST(RequestMetrics, EveryStandardMethodHasItsOwnLabel) {
  for (const char* method :
       {"GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH"}) {
    EXPECT_LT(RequestMetrics::methodIndex(method), RequestMetrics::kMethodCount - 1) << method;
  }
  for (const char* method : {"", "Get", "PROPFIND", "GETX", "GE"})
    EXPECT_EQ(RequestMetrics::methodIndex(method), RequestMetrics::kMethodCount - 1) << method;
}

}  // namespace
}  // namespace possum::http
