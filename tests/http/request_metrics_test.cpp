/*
 * Serves requests through a router that counts them in a metrics registry, then reads the counts
 * back from the registry's rendered text. The two router tests add their patterns, attach the
 * registry with countRequestsIn, serve a table of requests and compare the whole set of count
 * series with one built from the same table. The last test checks the method index by itself.
 */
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
    // The brace in the prefix keeps out comment lines, the duration series and any metric whose
    // name merely starts the same way.
    if (!line.starts_with("possum_http_requests_total{")) continue;
    // The count follows the last blank; searching from the right keeps a blank inside a label
    // value from cutting the series short.
    const size_t blank = line.rfind(' ');
    counts[line.substr(0, blank)] = line.substr(blank + 1);
  }
  return counts;
}

// Builds the text that requestCounts uses as its key, so the label order and the quoting must
// match the exposition exactly. Nothing is escaped, so the arguments must hold no quotes or
// backslashes.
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
    // Neither 418 nor 299 has a label of its own, so both are expected under "other", while 204
    // keeps its number.
    w.writeHeader(r.path == "/b/teapot" ? 418 : r.path == "/b/odd" ? 299 : 204);
  }));
  router.countRequestsIn(registry);

  const struct {
    const char* method;
    const char* target;  // also the path
    // The routes (none), (redirect) and * stand for requests that no added pattern answered. For
    // example, /b lacks the final slash of /b/ and is counted as a redirect with status 301.
    const char* route;
    // Letter case matters for methods, so get shares the label "other" with BREW.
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
  // Rows can share a series: DELETE of /b/1 and of /b/2/3 both fall under /b/ with 204, so that
  // series must reach 2.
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
  // Comparing whole maps also fails on a series that should not exist, such as one labelled with a
  // raw path, or one rendered with a count of zero.
  EXPECT_EQ(requestCounts(registry.render()), want);
}

// A subtree whose handler tells its own routes apart counts each request under the finer
// pattern it names; what it names nothing for (or names out of range) stays with the subtree,
// and the router's own labels keep their places after the sub-patterns.
TEST(RequestMetrics, ASubtreeCountsUnderTheFinerPatternItsHandlerNames) {
  metrics::Registry registry;
  Router router;
  ASSERT_TRUE(router.add("/a", [](Request&, ResponseWriter& w) { w.write("a"); }));
  ASSERT_TRUE(router.add("/api/",
                         [](Request& r, ResponseWriter& w) {
                           // The number is an index into the pattern list passed to add: 0 names
                           // /api/items and 1 names /api/items/{id}.
                           if (r.path == "/api/items") r.subroute = 0;
                           if (r.path.starts_with("/api/items/")) r.subroute = 1;
                           if (r.path == "/api/odd") r.subroute = 7;  // no such sub-pattern
                           // The status depends only on whether a number was set, so /api/odd
                           // answers 200 even though 7 names no pattern and the request is counted
                           // under /api/.
                           w.writeHeader(r.subroute == Request::kNoSubroute ? 404 : 200);
                         },
                         {"/api/items", "/api/items/{id}"}));
  ASSERT_TRUE(router.add("/b/", [](Request&, ResponseWriter& w) { w.writeHeader(204); },
                         {"/b/{x}"}));  // its handler never names it
  router.countRequestsIn(registry);

  const struct {
    const char* method;
    const char* target;
    const char* route;
    const char* status;
  } cases[] = {
      {"GET", "/api/items", "/api/items", "200"},
      {"POST", "/api/items", "/api/items", "200"},
      {"GET", "/api/items/7", "/api/items/{id}", "200"},
      {"GET", "/api/items/8", "/api/items/{id}", "200"},
      {"GET", "/api/nothing", "/api/", "404"},
      {"GET", "/api/odd", "/api/", "200"},
      {"GET", "/b/1", "/b/", "204"},
      {"GET", "/a", "/a", "200"},
      {"GET", "/nothing", "(none)", "404"},
      {"GET", "/api", "(redirect)", "301"},
      {"OPTIONS", "*", "*", "200"},
  };
  std::map<std::string, int> expected;
  for (const auto& c : cases) {
    Request request;
    request.method = c.method;
    request.target = request.path = c.target;
    ResponseWriter response(nullptr, request.method, 11, true);
    router.serve(request, response);
    ++expected[series(c.route, c.method, c.status)];
  }
  // requestCounts keeps the counts as text, so the expected numbers are turned into text before
  // the comparison.
  std::map<std::string, std::string> want;
  for (const auto& [key, count] : expected) want[key] = std::to_string(count);
  const std::string exposition = registry.render();
  EXPECT_EQ(requestCounts(exposition), want);
  // Durations are looked up by route alone, without method or status; the requests for
  // /api/items/7 and /api/items/8 make the 2.
  EXPECT_NE(
      exposition.find("possum_http_request_duration_seconds_count{route=\"/api/items/{id}\"} 2"),
      std::string::npos)
      << exposition;
}

TEST(RequestMetrics, EveryStandardMethodHasItsOwnLabel) {
  for (const char* method :
       {"GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH"}) {
    // The last index, kMethodCount - 1, is the shared place for unknown methods, so a standard
    // method must come out below it.
    EXPECT_LT(RequestMetrics::methodIndex(method), RequestMetrics::kMethodCount - 1) << method;
  }
  // GETX and GE would slip through a comparison of prefixes, and Get through one that ignores
  // letter case.
  for (const char* method : {"", "Get", "PROPFIND", "GETX", "GE"})
    EXPECT_EQ(RequestMetrics::methodIndex(method), RequestMetrics::kMethodCount - 1) << method;
}

}  // namespace
}  // namespace possum::http
