/*
 * Calls the home handler directly with several methods and checks that it answers "true" and logs
 * the call, without using the store or the request's body.
 */
#include "shop/home_handler.h"

#include <gtest/gtest.h>

#include <string>

#include "database/sqlite_database.h"

namespace possum::shop {
namespace {

TEST(HomeHandler, AnswersTrueToAnyMethodAndLeavesTheBodyUnread) {
  SqliteDatabase neverOpened("/nonexistent/shop.db");
  const Shop shop{neverOpened, "/nonexistent/uploads", "/nonexistent/www"};
  for (const char* method : {"GET", "POST", "DELETE", "HEAD", "get"}) {
    Request request;
    request.method = method;
    request.target = request.path = "/home";
    request.setBody("ignored");
    ResponseWriter response(nullptr, method, 11, true);
    ::testing::internal::CaptureStderr();
    handleHome(shop, request, response);
    std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(response.status(), 200) << method;
    // The 200 is the writer's default; the handler itself sets no status.
    EXPECT_FALSE(response.statusWasSet()) << method;
    // The four bytes of "true" are counted for HEAD too, although the recorded body is not
    // compared for that method.
    EXPECT_EQ(response.bodyBytesWritten(), 4u) << method;
    if (std::string(method) != "HEAD") {
      EXPECT_EQ(response.body(), "true") << method;
    }
    EXPECT_FALSE(response.header().contains("Content-Type")) << method;
    EXPECT_FALSE(request.bodyWasRead()) << method;
    EXPECT_NE(logged.find(" Received a call to /home\n"), std::string::npos) << logged;
  }
}

}  // namespace
}  // namespace possum::shop
