/*
 * Checks the wire formats the shop API shares: page cursors made from a list of texts, CSV rows,
 * and JSON error answers. The functions are called directly, with no shop or database behind them.
 */
#include <gtest/gtest.h>

#include "shop/api/api_answer.h"
#include "shop/api/api_router.h"
#include "shop/api/cursor.h"

namespace possum::shop::api {
namespace {

TEST(Cursor, CarriesItsKeyAndRefusesEverythingElse) {
  const std::vector<std::string> key = {"2026-12-17", "42", "é,\"/?&="};
  const std::string cursor = encodeCursor(key);
  EXPECT_EQ(cursor.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_EQ(decodeCursor(cursor, 3), key);
  // The number of parts must match too: a cursor of three is refused where two are expected.
  EXPECT_EQ(decodeCursor(cursor, 2), std::nullopt);
  // [1] has the one part asked for, but it is a number and not a text.
  for (const char* bad : {"", "!", "abc=", "WzFd" /* [1] */, "e30" /* {} */}) {
    EXPECT_EQ(decodeCursor(bad, 1), std::nullopt) << bad;
  }
}

TEST(Csv, QuotesOnlyWhatNeedsIt) {
  std::string out;
  // The empty last field leaves a bare comma before the CRLF.
  appendCsvRow(out, {"plain", "a,b", "say \"hi\"", "two\nlines", ""});
  EXPECT_EQ(out, "plain,\"a,b\",\"say \"\"hi\"\"\",\"two\nlines\",\r\n");
}

TEST(ApiErrors, AreJsonObjectsNamingTheField) {
  http::ResponseWriter response(nullptr, "POST", 11, true);
  answerError(response, 400, "not a number", "price");
  EXPECT_EQ(response.status(), 400);
  EXPECT_EQ(response.body(), R"({"error":"not a number","field":"price"})");
  EXPECT_EQ(*response.header().find("Content-Type"), "application/json");
}

}  // namespace
}  // namespace possum::shop::api
