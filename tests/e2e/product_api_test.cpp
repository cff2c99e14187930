// The shop API's products and stock through the real binary on both engines: a change made on
// a read that a till's sale has since overtaken is refused, an adjustment adds to what the
// sale left, and the till's listing shows the result.
#include <memory>
#include <string>

#include "core/json_value.h"
#include "e2e/server_fixture.h"
#include "support/postgres.h"

namespace possum::testing {
namespace {

enum class Engine { kSqlite, kPostgres };

class ProductApiOverTheWire : public ServerFixture, public ::testing::WithParamInterface<Engine> {
 protected:
  void SetUp() override {
    if (GetParam() == Engine::kPostgres) {
      SKIP_WITHOUT_POSTGRES();
      postgres_ = std::make_unique<ScratchPostgres>();
    }
    ServerFixture::SetUp();
    makeFolder("uploads");
    if (postgres_) settings.extraYaml = "postgres: " + yamlQuoted(postgres_->conninfo()) + "\n";
    ASSERT_NO_FATAL_FAILURE(startServer());
  }

  void TearDown() override {
    ServerFixture::TearDown();
    postgres_.reset();  // after the server has gone
  }

  // `method` on `target` with a JSON body and an If-Match field when given.
  HttpResponse request(const std::string& method, const std::string& target,
                       const std::string& body, const std::string& ifMatch = "") const {
    std::string raw = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + authorization() +
                      "Connection: close\r\n";
    if (!ifMatch.empty()) raw += "If-Match: " + ifMatch + "\r\n";
    raw += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
    return send(raw);
  }

  static std::string member(const HttpResponse& answer, const std::string& name) {
    JsonValue body;
    if (!parseJson(answer.body, body)) return "<no json>";
    const JsonValue* value = body.find(name);
    return value ? value->text : "<none>";
  }

  std::unique_ptr<ScratchPostgres> postgres_;
};

TEST_P(ProductApiOverTheWire, StaleChangeIsRefusedAndAdjustmentKeepsTheSale) {
  HttpResponse created = request("POST", "/api/v1/products",
                                 R"({"id":"e2e-1","title":"Scone","price":2.5,"stock":10})");
  ASSERT_EQ(created.status, 201) << created.body;
  EXPECT_EQ(*created.header("Content-Type"), "application/json");
  const std::string readTag = *created.header("ETag");

  HttpResponse sold = call(
      "POST", "/invoice", R"({"invoices":[{"id":1,"positions":[{"productId":"e2e-1","qty":3}]}]})");
  EXPECT_EQ(sold.body, "true");

  EXPECT_EQ(request("PATCH", "/api/v1/products/e2e-1", R"({"price":2.75})").status, 428);
  EXPECT_EQ(request("PATCH", "/api/v1/products/e2e-1", R"({"price":2.75})", readTag).status, 412);
  HttpResponse fresh = call("GET", "/api/v1/products/e2e-1");
  EXPECT_EQ(member(fresh, "stock"), "7");
  HttpResponse changed =
      request("PATCH", "/api/v1/products/e2e-1", R"({"price":2.75})", *fresh.header("ETag"));
  EXPECT_EQ(changed.status, 200) << changed.body;
  EXPECT_EQ(member(changed, "price"), "2.75");

  HttpResponse adjusted = request("POST", "/api/v1/products/e2e-1/adjustments",
                                  R"({"delta":5,"reason":"delivery","note":"crate"})");
  EXPECT_EQ(adjusted.status, 201) << adjusted.body;
  EXPECT_EQ(member(adjusted, "after"), "12");

  HttpResponse found = call("GET", "/api/v1/products?q=scon&sort=price");
  EXPECT_NE(found.body.find(R"("id":"e2e-1")"), std::string::npos) << found.body;
  EXPECT_NE(
      call("GET", "/stock?pageSize=100")
          .body.find(
              R"("id":"e2e-1","title":"Scone","description":"","price":2.75,"costprice":0,"taxid":0,"discountid":0,"stockqty":12,)"),
      std::string::npos);
  EXPECT_EQ(call("GET", "/api/v1/products/nope").status, 404);
}

INSTANTIATE_TEST_SUITE_P(BothEngines, ProductApiOverTheWire,
                         ::testing::Values(Engine::kSqlite, Engine::kPostgres),
                         [](const ::testing::TestParamInfo<Engine>& info) {
                           return info.param == Engine::kSqlite ? "Sqlite" : "Postgres";
                         });

}  // namespace
}  // namespace possum::testing
