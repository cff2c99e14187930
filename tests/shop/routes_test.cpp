/*
 * Checks which route of the shop's table a request reaches and what the router answers by itself:
 * redirects, refusals and the "*" target. The fixture fills router_ from routes() with handlers
 * that write their own pattern, so the answer names the route that ran. choice() turns the result
 * of decide() into a short text, while serve() sends a hand-made request through the router's
 * handler and keeps status, headers and body. The tests at the end use registerRoutes() with a
 * router of their own instead, to see which routes ask for credentials and how a pattern already
 * taken makes the registration fail.
 */
#include "shop/routes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/sqlite_database.h"

namespace possum::shop {
namespace {

using http::Headers;
using http::RouteDecision;
using http::Router;

// The shop's route table, with handlers that only say which route ran.
class RouteTable : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const Route& route : routes()) {
      // The handler captures this string by value, since it runs long after this turn of the loop
      // has ended.
      std::string name(route.pattern);
      // A pattern the router refuses ends SetUp with a fatal failure, and GoogleTest then skips
      // the test body, so no test runs against a partly filled table.
      ASSERT_TRUE(router_.add(name, [name](Request&, ResponseWriter& response) {
        response.write("route " + name);
      }));
    }
  }

  // The pattern of the chosen route, "301 <location>", or another action's name.
  std::string choice(std::string_view method, std::string_view path, std::string_view query = "",
                     std::string_view target = "") const {
    // Without a target of its own the request uses the path as its target; the asterisk test
    // passes both.
    RouteDecision d = router_.decide(method, target.empty() ? path : target, path, query);
    switch (d.action) {
      case RouteDecision::Action::kServe: return router_.pattern(d.route);
      case RouteDecision::Action::kRedirect: return "301 " + d.location;
      case RouteDecision::Action::kNotFound: return "not found";
      case RouteDecision::Action::kAsteriskOptions: return "options *";
      case RouteDecision::Action::kAsteriskRefused: return "refused *";
    }
    // Reached only for a value that is none of the enumerators. The switch has no default, so a
    // compiler that checks switches over enums can point out a newly added action.
    return "?";
  }

  Router router_;
};

// An exact pattern wins, then the longest pattern ending in "/" that begins the path, and "/"
// takes the rest: "/stock/a/b" goes to "/stock/", but "/stockx" and "/home/x" fall to "/".
// Cleaning drops doubled slashes and dot segments and keeps a trailing slash, so "/a//" becomes
// "/a/". Cleaning and the added slash come in one redirect: "/x/../upload" with query "q" goes
// straight to "/upload/?q".
TEST_F(RouteTable, ChoosesExactThenLongestSubtreeAndRedirectsUncleanPaths) {
  const struct {
    const char* method;
    const char* path;
    // The query without its "?"; the redirect puts the "?" back.
    const char* query;
    const char* expected;
  } cases[] = {
      {"GET", "/home", "", "/home"},
      {"POST", "/home", "", "/home"},
      {"GET", "/home/x", "", "/"},
      {"GET", "/home/", "", "/"},
      {"GET", "/stock", "", "/stock"},
      {"GET", "/stock/", "", "/stock/"},
      {"DELETE", "/stock/42", "", "/stock/"},
      {"GET", "/stock/a/b", "", "/stock/"},
      {"GET", "/stockx", "", "/"},
      {"GET", "/invoice", "", "/invoice"},
      {"DELETE", "/invoice/7", "", "/invoice/"},
      {"GET", "/tax", "", "/tax"},
      {"DELETE", "/tax/3", "", "/tax/"},
      {"GET", "/discount", "", "/discount"},
      {"DELETE", "/discount/3", "", "/discount/"},
      {"GET", "/statistics", "", "/statistics"},
      {"GET", "/statistics/", "", "/"},
      {"GET", "/upload/cake.png", "", "/upload/"},
      {"GET", "/upload/", "", "/upload/"},
      {"GET", "/", "", "/"},
      {"GET", "/index.html", "", "/"},
      {"GET", "/img/a.png", "", "/"},
      // Subtree without its exact form.
      {"GET", "/upload", "", "301 /upload/"},
      {"POST", "/upload", "", "301 /upload/"},
      {"GET", "/upload", "a=1&b=2", "301 /upload/?a=1&b=2"},
      {"GET", "//upload", "", "301 /upload/"},
      {"GET", "/x/../upload", "q", "301 /upload/?q"},
      // Unclean paths, query kept.
      {"GET", "//stock", "", "301 /stock"},
      {"GET", "/stock/../tax", "", "301 /tax"},
      {"GET", "/./home", "", "301 /home"},
      {"GET", "/stock//1", "page=2", "301 /stock/1?page=2"},
      {"GET", "", "", "301 /"},
      {"GET", "home", "", "301 /home"},
      {"GET", "/../..", "", "301 /"},
      {"GET", "/a//", "", "301 /a/"},
      {"GET", "/a b/../c d", "", "301 /c%20d"},
      {"GET", "/caf\xC3\xA9//", "", "301 /caf%C3%A9/"},
      {"GET", "//x", "q=\xC3\xA9", "301 /x?q=%C3%A9"},
      // CONNECT: the path as received, but the subtree redirect still applies.
      {"CONNECT", "//stock", "", "/"},
      {"CONNECT", "/stock/../tax", "", "/stock/"},
      {"CONNECT", "/upload", "", "301 /upload/"},
      {"CONNECT", "", "", "not found"},
      {"CONNECT", "/home", "", "/home"},
  };
  // EXPECT lets the loop go on after a wrong row, so one run shows every row that fails.
  for (const auto& c : cases)
    EXPECT_EQ(choice(c.method, c.path, c.query), c.expected)
        << c.method << " path: " << c.path << " query: " << c.query;
}

// The method is compared with its case: "OPTIONS" gets the options answer, "options" is refused
// just as "GET" is.
TEST_F(RouteTable, AsteriskTargetReachesNoRoute) {
  EXPECT_EQ(choice("OPTIONS", "*", "", "*"), "options *");
  EXPECT_EQ(choice("GET", "*", "", "*"), "refused *");
  EXPECT_EQ(choice("options", "*", "", "*"), "refused *");
  // A path that merely begins with "*" is an ordinary path.
  EXPECT_EQ(choice("OPTIONS", "/*", "", "/*"), "/");
}

// Holds its own copies, because the ResponseWriter they come from ends with serve().
struct Served {
  int status;
  Headers headers;
  std::string body;
};

// Passes a request through the router's whole handler, not only its decision. The version is
// written as two digits, 11 for HTTP/1.1 and 10 for HTTP/1.0.
Served serve(const Router& router, std::string method, std::string path, std::string query = "",
             int version = 11) {
  Request request;
  request.method = method;
  request.path = path;
  // Target, path and query must agree as they would after parsing: "/upload" with "a=1" gives the
  // target "/upload?a=1". An empty query counts as none, so a target with a bare "?" cannot be
  // made here.
  request.target = query.empty() ? path : path + "?" + query;
  request.rawQuery = query;
  request.hasQuery = !query.empty();
  request.version = version;
  ResponseWriter response(nullptr, method, version, true);
  router.handler()(request, response);
  return {response.status(), response.header(), response.body()};
}

// The text "(none)" tells a missing header from one that is there with an empty value.
std::string headerOf(const Served& s, std::string_view name) {
  const std::string* value = s.headers.find(name);
  return value ? *value : "(none)";
}

// The same location is written in two ways: as it stands in the header, and escaped for HTML in
// the body, where & becomes &amp; and ' becomes &#39;. HEAD gets the Content-Type of the GET
// answer without its body; POST gets the Location alone.
TEST_F(RouteTable, RedirectCarriesLocationAndForGetAShortHtmlBody) {
  Served get = serve(router_, "GET", "/upload", "a=1&b='2'");
  EXPECT_EQ(get.status, 301);
  EXPECT_EQ(headerOf(get, "Location"), "/upload/?a=1&b='2'");
  EXPECT_EQ(headerOf(get, "Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(get.body, "<a href=\"/upload/?a=1&amp;b=&#39;2&#39;\">Moved Permanently</a>.\n\n");

  Served head = serve(router_, "HEAD", "//stock");
  EXPECT_EQ(head.status, 301);
  EXPECT_EQ(headerOf(head, "Location"), "/stock");
  EXPECT_EQ(headerOf(head, "Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(head.body, "");

  Served post = serve(router_, "POST", "/upload");
  EXPECT_EQ(post.status, 301);
  EXPECT_EQ(headerOf(post, "Location"), "/upload/");
  EXPECT_EQ(headerOf(post, "Content-Type"), "(none)");
  EXPECT_EQ(post.body, "");
}

// In the header, query bytes outside ASCII are percent-encoded, so C3 A9 becomes %C3%A9; in the
// link they stay raw, even a lone FF that is no valid UTF-8, and only & < > " ' are escaped. The
// path is encoded first in both places: "//a&b'c" gives "/a&b%27c" in the header and
// "/a&amp;b%27c" in the link. A # is encoded as %23 in the path but kept in the query.
TEST_F(RouteTable, RedirectBodyLinksToTheTargetWithItsOwnBytes) {
  const struct {
    const char* path;
    const char* query;
    const char* location;
    const char* link;  // the href of the body
  } cases[] = {
      {"/..", "q=1\xC3\xA9", "/?q=1%C3%A9", "/?q=1\xC3\xA9"},
      {"//x", "q=1#\xC3\xA9", "/x?q=1#%C3%A9", "/x?q=1#\xC3\xA9"},
      {"/..", "q=\xFF", "/?q=%FF", "/?q=\xFF"},
      {"/upload", "n=caf\xC3\xA9", "/upload/?n=caf%C3%A9", "/upload/?n=caf\xC3\xA9"},
      {"/..", "a=1&b=2", "/?a=1&b=2", "/?a=1&amp;b=2"},
      {"/..", "a=<", "/?a=<", "/?a=&lt;"},
      {"/..", "a=>", "/?a=>", "/?a=&gt;"},
      {"/..", "a=\"", "/?a=\"", "/?a=&#34;"},
      {"/..", "a='", "/?a='", "/?a=&#39;"},
      {"/..", "q=\xC3\xA9&r=<\xFF>'\"#\xC3\xA9", "/?q=%C3%A9&r=<%FF>'\"#%C3%A9",
       "/?q=\xC3\xA9&amp;r=&lt;\xFF&gt;&#39;&#34;#\xC3\xA9"},
      // The path goes in its URL form, so that the link names the same resource as the header.
      {"/caf\xC3\xA9//", "", "/caf%C3%A9/", "/caf%C3%A9/"},
      {"//a#\xC3\xA9 b", "q=\xC3\xA9", "/a%23%C3%A9%20b?q=%C3%A9", "/a%23%C3%A9%20b?q=\xC3\xA9"},
      {"//a&b'c", "", "/a&b%27c", "/a&amp;b%27c"},
  };
  for (const auto& c : cases) {
    Served get = serve(router_, "GET", c.path, c.query);
    // PrintToString quotes the text and escapes unprintable bytes, so a failure message can be
    // read even for a row holding FF.
    const std::string row = "path: " + ::testing::PrintToString(std::string(c.path)) +
                            " query: " + ::testing::PrintToString(std::string(c.query));
    EXPECT_EQ(get.status, 301) << row;
    EXPECT_EQ(headerOf(get, "Location"), c.location) << row;
    EXPECT_EQ(get.body, std::string("<a href=\"") + c.link + "\">Moved Permanently</a>.\n\n")
        << row;
  }
}

// The body comes from the handlers SetUp registered, so this shows that the route decided on is
// also the one that runs.
TEST_F(RouteTable, ServeRunsTheChosenHandler) {
  EXPECT_EQ(serve(router_, "GET", "/stock/9").body, "route /stock/");
  EXPECT_EQ(serve(router_, "GET", "/statistics/").body, "route /");
  EXPECT_EQ(serve(router_, "PUT", "/home").body, "route /home");
}

TEST_F(RouteTable, AsteriskAnswers) {
  Request options;
  options.method = "OPTIONS";
  options.target = options.path = "*";
  ResponseWriter optionsResponse(nullptr, "OPTIONS", 11, true);
  router_.serve(options, optionsResponse);
  EXPECT_EQ(optionsResponse.status(), 200);
  // headerOf() wants a Served, so the headers are wrapped in one; its status and body are mere
  // fillers.
  EXPECT_EQ(headerOf({0, optionsResponse.header(), ""}, "Content-Length"), "0");
  EXPECT_EQ(optionsResponse.body(), "");

  // An HTTP/1.1 connection stays open unless told otherwise, so the refusal has to announce the
  // close. In HTTP/1.0 closing is the default and the header is left out.
  for (int version : {10, 11}) {
    Request get;
    get.method = "GET";
    get.target = get.path = "*";
    get.version = version;
    ResponseWriter getResponse(nullptr, "GET", version, true);
    router_.serve(get, getResponse);
    EXPECT_EQ(getResponse.status(), 400) << "HTTP/1." << version % 10;
    EXPECT_EQ(getResponse.body(), "");
    EXPECT_EQ(headerOf({0, getResponse.header(), ""}, "Connection"),
              version == 11 ? "close" : "(none)");
  }
}

// Uses the real handlers and sends no credentials, so a guarded row has to stop the request with
// 401 before anything else answers it.
TEST(Routes, RegisteredRoutesAreGuardedAsTheirRowsSay) {
  SqliteDatabase neverOpened("/nonexistent/shop.db");
  const Shop shop{neverOpened, "/nonexistent/uploads", "/nonexistent/www"};
  Router router;
  ASSERT_TRUE(registerRoutes(router, shop, {"user", "secret"}));
  ASSERT_EQ(router.size(), routes().size());
  for (const Route& route : routes()) {
    std::string path(route.pattern);
    // A subtree is asked for something below it: "/stock/" becomes "/stock/x", and "/" becomes
    // "/x".
    if (path.ends_with("/")) path += "x";
    Served served = serve(router, "GET", path);
    // Compares in both directions: a guarded row must answer 401, and an open row may answer
    // anything but 401.
    EXPECT_EQ(served.status == 401, route.guarded) << path << ": " << served.status;
    if (route.guarded) {
      EXPECT_EQ(headerOf(served, "WWW-Authenticate"), "Basic realm=\"" + std::string(kRealm) + "\"");
    }
  }
}

TEST(Routes, ARepeatedPatternFailsTheRegistration) {
  SqliteDatabase neverOpened("/nonexistent/shop.db");
  const Shop shop{neverOpened, "/nonexistent/uploads", "/nonexistent/www"};
  Router router;
  // Takes the pattern before registerRoutes() comes to it. No request is served in this test, so a
  // null handler will do.
  ASSERT_TRUE(router.add("/statistics", nullptr));
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(registerRoutes(router, shop, {"user", "secret"}));
  // Ends the capture, so it has to follow the registration; the message must name the pattern that
  // was refused.
  const std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(logged.find("register route /statistics: malformed or taken already"), std::string::npos)
      << logged;
}

}  // namespace
}  // namespace possum::shop
