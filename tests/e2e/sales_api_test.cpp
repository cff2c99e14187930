// The shop API's sales through the real binary, on both engines: a sale recorded, sent again
// and refused under a used number, a refund that gives the stock back, the listing by cursor,
// and the till's listing showing the refund as the invoice it is.
#include <tuple>

#include "core/json_value.h"
#include "e2e/server_fixture.h"
#include "support/postgres.h"

namespace possum::testing {
namespace {

// The test parameter: each TEST_P below runs once for each of these values.
enum class Engine { kSqlite, kPostgres };

// Each test gets its own server, folder and database, so the expected stock figures all count from
// the 100 pieces of product 1 that a new database holds.
class ShopApiSalesEndpoints : public ServerFixture, public ::testing::WithParamInterface<Engine> {
 protected:
  void SetUp() override {
    if (GetParam() == Engine::kPostgres) {
      SKIP_WITHOUT_POSTGRES();
      postgres_ = std::make_unique<ScratchPostgres>();
    }
    ServerFixture::SetUp();
    makeFolder("uploads");
    // This has to come before startServer(), which writes the configuration file. For SQLite
    // nothing is added, and the server uses the database file from the default settings.
    if (postgres_) settings.extraYaml = "postgres: " + yamlQuoted(postgres_->conninfo()) + "\n";
    // A fatal failure inside startServer() only leaves that function; the macro passes it on here,
    // and gtest then does not run the test body.
    ASSERT_NO_FATAL_FAILURE(startServer());
  }
  void TearDown() override {
    ServerFixture::TearDown();
    postgres_.reset();  // after the server has gone
  }

  // EXPECT is used because gtest's ASSERT macros cannot stand in a function that returns a value.
  static JsonValue json(const HttpResponse& answer) {
    JsonValue value;
    EXPECT_TRUE(parseJson(answer.body, value)) << answer.body;
    return value;
  }
  // Cuts the figure out of the raw text: it finds the product, then the first stockqty after it,
  // skips the 11 characters of "stockqty": and stops at the next comma or brace, so "stockqty":97,
  // gives 97. This needs the id to stand before the stock in each object and product 1 to be among
  // the first ten.
  std::string stockOfProduct1() {
    const std::string body = call("GET", "/stock?pageSize=10").body;
    const std::size_t at = body.find(R"("id":"1")");
    const std::size_t qty = body.find(R"("stockqty":)", at);
    return body.substr(qty + 11, body.find_first_of(",}", qty) - qty - 11);
  }

  std::unique_ptr<ScratchPostgres> postgres_;
};

// Three pieces at 5.36 make 16.08. No number is given, so the server picks one.
constexpr const char* kSale =
    R"({"date":"2026-12-17 09:30","checkoutType":"card","total":16.08,"tax":1.46,)"
    R"("lines":[{"productId":"1","quantity":3,"total":16.08,"tax":1.46}]})";

TEST_P(ShopApiSalesEndpoints, RecordRetryRefuseRefundAndList) {
  const HttpResponse made = call("POST", "/api/v1/sales", kSale);
  ASSERT_EQ(made.status, 201) << made.body;
  EXPECT_EQ(made.value("Content-Type"), "application/json");
  EXPECT_EQ(made.value("Location"), "/api/v1/sales/1000000000");
  EXPECT_EQ(stockOfProduct1(), "97");
  EXPECT_EQ(call("GET", "/api/v1/sales/1000000000").body, made.body);

  // With its number the same sale is a retry; another sale under it is refused.
  std::string numbered = kSale;
  // Position 1 is just behind the opening brace, so the number becomes the first member and the
  // rest of the sale stays the same.
  numbered.insert(1, R"("number":1000000000,)");
  // A retry answers 200 where a new sale answers 201. The stock check further down shows that it
  // was not taken off a second time.
  EXPECT_EQ(call("POST", "/api/v1/sales", numbered).status, 200);
  std::string other = numbered;
  // Only the payment type changes; the 6 characters replaced are the word card with its two
  // quotes.
  other.replace(other.find("\"card\""), 6, "\"cash\"");
  const HttpResponse refused = call("POST", "/api/v1/sales", other);
  EXPECT_EQ(refused.status, 409) << refused.body;
  // The refusal carries the sale already kept under the number, so its payment type is still that
  // of the first request.
  EXPECT_EQ(json(refused).find("stored")->find("checkoutType")->text, "card");
  EXPECT_EQ(stockOfProduct1(), "97");

  const HttpResponse noReason = call("POST", "/api/v1/sales/1000000000/refunds", "{}");
  EXPECT_EQ(noReason.status, 400);
  EXPECT_EQ(json(noReason).find("field")->text, "reason");
  // Lines count from 0. One of the three pieces comes back: 16.08 / 3 = 5.36, written as a
  // negative total, and the stock goes from 97 to 98. The refund takes the next number after the
  // sale.
  const HttpResponse refund = call("POST", "/api/v1/sales/1000000000/refunds",
                                   R"({"reason":"stale","date":"2026-12-17 10:00",)"
                                   R"("lines":[{"line":0,"quantity":1}]})");
  ASSERT_EQ(refund.status, 201) << refund.body;
  EXPECT_EQ(refund.value("Location"), "/api/v1/sales/1000000001");
  EXPECT_EQ(json(refund).find("total")->text, "-5.36");
  EXPECT_EQ(stockOfProduct1(), "98");

  // Newest first, one a page, by cursor.
  std::vector<std::string> numbers;
  std::string target = "/api/v1/sales?limit=1&from=2026-12-17";
  // Two pages are expected; the bound of five ends the loop even if the cursor never became null.
  // Comparing the whole list afterwards also catches a sale that is listed twice, left out or out
  // of order.
  for (int page = 0; page < 5; ++page) {
    const JsonValue listed = json(call("GET", target));
    for (const JsonValue& item : listed.find("items")->items) {
      numbers.push_back(item.find("number")->text);
    }
    if (listed.find("next")->isNull()) break;
    target = "/api/v1/sales?limit=1&from=2026-12-17&after=" + listed.find("next")->text;
  }
  EXPECT_EQ(numbers, (std::vector<std::string>{"1000000001", "1000000000"}));

  const std::string invoices = call("GET", "/invoice").body;
  // The comma in the searched text closes the value, so a longer number that merely starts the
  // same does not match.
  EXPECT_NE(invoices.find(R"("id":1000000001,)"), std::string::npos) << invoices;
  EXPECT_NE(invoices.find(R"("total":-5.36,)"), std::string::npos) << invoices;
}

// Money and stock go back through a sale of the shop API only for a manager or the owner; a
// till's own route keeps taking what tills have always sent.
TEST_P(ShopApiSalesEndpoints, ATillGivesNothingBackThroughTheShopApiAManagerMay) {
  for (const char* user : {R"({"name":"tina","password":"tina-pass","role":"till"})",
                           R"({"name":"mia","password":"mia-pass","role":"manager"})"}) {
    ASSERT_EQ(call("POST", "/api/v1/users", user).status, 201) << user;
  }
  // call() signs in as the configured user, so requests in another user's name are put together
  // here by hand, with the length taken from the body.
  const auto as = [&](const std::string& user, const std::string& password,
                      const std::string& method, const std::string& target,
                      const std::string& body) {
    return send(method + " " + target + " HTTP/1.1\r\nHost: shop\r\nAuthorization: " +
                basicAuth(user, password) + "\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\nConnection: close\r\n\r\n" + body);
  };
  // A return written as a sale: one piece with a negative quantity. Its tax is a third of the 1.46
  // on three pieces, rounded to 0.49.
  const std::string back =
      R"({"date":"2026-12-17 09:30","checkoutType":"cash","total":-5.36,"tax":-0.49,)"
      R"("lines":[{"productId":"1","quantity":-1,"total":-5.36,"tax":-0.49}]})";

  const HttpResponse refused = as("tina", "tina-pass", "POST", "/api/v1/sales", back);
  ASSERT_EQ(refused.status, 403) << refused.body;
  EXPECT_EQ(json(refused).find("field")->text, "lines[0].quantity");
  EXPECT_EQ(stockOfProduct1(), "100");
  // The same till may record an ordinary sale, so the refusal above was about the negative
  // quantity and not about the user. Stock: 100 - 3 = 97.
  EXPECT_EQ(as("tina", "tina-pass", "POST", "/api/v1/sales", kSale).status, 201);
  EXPECT_EQ(stockOfProduct1(), "97");

  const HttpResponse managed = as("mia", "mia-pass", "POST", "/api/v1/sales", back);
  EXPECT_EQ(managed.status, 201) << managed.body;
  EXPECT_EQ(stockOfProduct1(), "98");

  // The same return by the same till, but through the older route, which accepts it: the stock
  // goes from 98 to 99.
  const HttpResponse till = as("tina", "tina-pass", "POST", "/invoice",
                               R"({"invoices":[{"id":500,"total":-5.36,)"
                               R"("positions":[{"productId":"1","qty":-1,"total":-5.36}]}]})");
  EXPECT_EQ(till.status, 200);
  EXPECT_EQ(till.body, "true");
  EXPECT_EQ(stockOfProduct1(), "99");
}

// A sale of the shop API adds up: its total and tax are its lines'.
TEST_P(ShopApiSalesEndpoints, ASaleWhoseTotalIsNotItsLinesIsRefused) {
  // The one line comes to 50 while the sale claims 0. The stock check shows that the refusal came
  // before any piece was taken off.
  const HttpResponse refused = call("POST", "/api/v1/sales",
                                    R"({"date":"2026-12-17 09:30","total":0,)"
                                    R"("lines":[{"productId":"1","quantity":1,"total":50}]})");
  ASSERT_EQ(refused.status, 400) << refused.body;
  EXPECT_EQ(json(refused).find("field")->text, "total");
  EXPECT_EQ(stockOfProduct1(), "100");
}

// The last argument names the two runs Sqlite and Postgres; without it gtest would number them 0
// and 1.
INSTANTIATE_TEST_SUITE_P(BothEngines, ShopApiSalesEndpoints,
                         ::testing::Values(Engine::kSqlite, Engine::kPostgres),
                         [](const ::testing::TestParamInfo<Engine>& info) {
                           return std::string(info.param == Engine::kSqlite ? "Sqlite"
                                                                            : "Postgres");
                         });

}  // namespace
}  // namespace possum::testing
