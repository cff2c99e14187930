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
    // Small enough for a test to go beyond it, large enough for every body the tests send.
    settings.extraYaml = "maxbodysize: " + std::to_string(kMaxBody) + "\n";
    if (postgres_) settings.extraYaml += "postgres: " + yamlQuoted(postgres_->conninfo()) + "\n";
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

  // PUT of a picture, sent as a phone sends it: every photo named image.png.
  HttpResponse putPicture(const std::string& id, const std::string& bytes) const {
    return send("PUT /api/v1/products/" + id + "/picture HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                authorization() +
                "Connection: close\r\nContent-Type: image/png\r\n"
                "Content-Disposition: attachment; filename=\"image.png\"\r\nContent-Length: " +
                std::to_string(bytes.size()) + "\r\n\r\n" + bytes);
  }

  static constexpr int kMaxBody = 64 * 1024;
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

TEST_P(ProductApiOverTheWire, PicturesOfOneUploadNameStayTwoAndAreServed) {
  const std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  for (const char* id : {"cake", "pie"}) {
    ASSERT_EQ(request("POST", "/api/v1/products",
                      std::string(R"({"id":")") + id + R"(","title":"x"})").status, 201);
  }
  HttpResponse cake = putPicture("cake", png + "cake");
  HttpResponse pie = putPicture("pie", png + "pie");
  ASSERT_EQ(cake.status, 200) << cake.body;
  ASSERT_EQ(pie.status, 200) << pie.body;
  const std::string cakeName = member(cake, "image");
  const std::string pieName = member(pie, "image");
  EXPECT_NE(cakeName, pieName);
  EXPECT_EQ(member(call("GET", "/api/v1/products/cake"), "image"), cakeName);
  EXPECT_EQ(*cake.header("ETag"), *call("GET", "/api/v1/products/cake").header("ETag"));

  HttpResponse served = call("GET", "/upload/" + cakeName);
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body, png + "cake");
  EXPECT_EQ(*served.header("Content-Type"), "image/png");
  EXPECT_EQ(call("GET", "/upload/" + pieName).body, png + "pie");
  EXPECT_EQ(call("GET", "/upload/image.png").status, 404);

  HttpResponse page = putPicture("cake", "<html><script>alert(1)</script></html>");
  EXPECT_EQ(page.status, 400);
  EXPECT_EQ(member(page, "field"), "body");
  EXPECT_EQ(putPicture("nope", png).status, 404);
  EXPECT_EQ(putPicture("cake", png + std::string(kMaxBody, 'x')).status, 413);
  EXPECT_EQ(call("GET", "/upload/" + cakeName).body, png + "cake");
}

INSTANTIATE_TEST_SUITE_P(BothEngines, ProductApiOverTheWire,
                         ::testing::Values(Engine::kSqlite, Engine::kPostgres),
                         [](const ::testing::TestParamInfo<Engine>& info) {
                           return info.param == Engine::kSqlite ? "Sqlite" : "Postgres";
                         });

}  // namespace
}  // namespace possum::testing
