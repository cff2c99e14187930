/*
 * Checks which patterns a router accepts and what it answers when none of them matches, calling
 * serve directly with a request built by hand.
 */
#include "http/router.h"

#include <gtest/gtest.h>

#include <string>

namespace possum::http {
namespace {

TEST(Router, RefusesDuplicateAndRelativePatterns) {
  Router router;
  EXPECT_TRUE(router.add("/a", nullptr));
  EXPECT_FALSE(router.add("/a", nullptr));
  EXPECT_FALSE(router.add("", nullptr));
  EXPECT_FALSE(router.add("a/", nullptr));
  // A final slash makes a different pattern, so /a/ is accepted beside /a, and the refused ones
  // leave the size at 2.
  EXPECT_TRUE(router.add("/a/", nullptr));
  EXPECT_EQ(router.size(), 2u);
}

TEST(Router, WithoutARootRouteUnmatchedPathsGet404) {
  Router router;
  ASSERT_TRUE(router.add("/only", [](Request&, ResponseWriter& w) { w.write("only"); }));
  Request request;
  request.method = "GET";
  request.target = request.path = "/other";
  ResponseWriter response(nullptr, request.method, 11, true);
  router.serve(request, response);
  EXPECT_EQ(response.status(), 404);
  EXPECT_EQ(response.body(), "404 page not found\n");
}

}  // namespace
}  // namespace possum::http
