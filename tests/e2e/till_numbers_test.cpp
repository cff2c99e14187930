// The till's route beside the server's own books, through the real binary on both engines:
// the server numbers its sales and refunds in a range of its own, the till's POST /invoice
// never replaces a refund, a refunded sale or a shop API sale (nor anything for a till user),
// its DELETE keeps refunds and the sales they refund, and the shop's clock is the configured
// zone's.
#include <string>

#include "core/json_value.h"
#include "e2e/server_fixture.h"
#include "support/postgres.h"

namespace possum::testing {
namespace {

enum class Engine { kSqlite, kPostgres };

std::string requestText(const std::string& method, const std::string& target,
                        const std::string& fields, const std::string& body = "") {
  return method + " " + target + " HTTP/1.1\r\nHost: shop\r\n" + fields +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// A till's sale of product 1 under `id`, for `total`.
std::string tillSale(int id, const std::string& total) {
  return R"({"invoices":[{"id":)" + std::to_string(id) +
         R"(,"date":"2026-12-17 09:00:00","checkoutType":"cash","total":)" + total +
         R"(,"positions":[{"productId":"1","qty":1,"total":)" + total + "}]}]}";
}

class TillNumbers : public ServerFixture, public ::testing::WithParamInterface<Engine> {
 protected:
  void SetUp() override {
    if (GetParam() == Engine::kPostgres) {
      SKIP_WITHOUT_POSTGRES();
      postgres_ = std::make_unique<ScratchPostgres>();
    }
    ServerFixture::SetUp();
    makeFolder("uploads");
    settings.extraYaml = "servernumbers: 500\ntimezone: Europe/Berlin\n";
    if (postgres_) settings.extraYaml += "postgres: " + yamlQuoted(postgres_->conninfo()) + "\n";
    ASSERT_NO_FATAL_FAILURE(startServer());
  }
  void TearDown() override {
    ServerFixture::TearDown();
    postgres_.reset();
  }

  HttpResponse as(const std::string& fields, const std::string& method, const std::string& target,
                  const std::string& body = "") const {
    return send(requestText(method, target, fields, body));
  }
  // The text of member `key` of the answer's JSON object, "<none>" when it has none.
  static std::string member(const HttpResponse& answer, const std::string& key) {
    JsonValue value;
    EXPECT_TRUE(parseJson(answer.body, value)) << answer.body;
    const JsonValue* found = value.find(key);
    return found != nullptr ? found->text : "<none>";
  }

  std::unique_ptr<ScratchPostgres> postgres_;
};

TEST_P(TillNumbers, TheTillsRouteLeavesTheServersBooksWhole) {
  ASSERT_EQ(call("POST", "/invoice", tillSale(7, "10")).body, "true");
  const HttpResponse made =
      call("POST", "/api/v1/sales",
           R"({"date":"2026-12-17 09:30","checkoutType":"card","total":5,"tax":0,)"
           R"("lines":[{"productId":"1","quantity":1,"total":5}]})");
  ASSERT_EQ(made.status, 201) << made.body;
  EXPECT_EQ(made.value("Location"), "/api/v1/sales/500") << "not 8, the till's next number";
  const HttpResponse refund =
      call("POST", "/api/v1/sales/7/refunds", R"({"reason":"cold","date":"2026-12-17 10:00"})");
  ASSERT_EQ(refund.status, 201) << refund.body;
  EXPECT_EQ(refund.value("Location"), "/api/v1/sales/501");

  const struct {
    int id;
    const char* why;
  } kept[] = {{7, "has refunds"}, {500, "was recorded through the shop API"}, {501, "is a refund"}};
  for (const auto& c : kept) {
    const std::string target = "/api/v1/sales/" + std::to_string(c.id);
    const std::string before = call("GET", target).body;
    EXPECT_EQ(call("POST", "/invoice", tillSale(c.id, "0.01")).body, "false") << c.id;
    EXPECT_EQ(call("GET", target).body, before) << c.id;
    EXPECT_TRUE(waitForLog("Invoice " + std::to_string(c.id) + " " + c.why + ", not replacing it"))
        << c.id;
  }
  // The same sale sent again is still answered as stored.
  EXPECT_EQ(call("POST", "/invoice", tillSale(7, "10")).body, "true");

  // The owner's DELETE through the till's route keeps a refund and the sale it refunds.
  EXPECT_EQ(call("DELETE", "/invoice/501").status, 500);
  EXPECT_EQ(call("DELETE", "/invoice/7").status, 500);
  EXPECT_EQ(member(call("GET", "/api/v1/sales/501"), "refundOf"), "7");
  EXPECT_EQ(call("POST", "/api/v1/sales/7/refunds", R"({"reason":"again"})").status, 409)
      << "every line is refunded already: the refund still counts";
  // A till's sale without links is deleted as ever.
  ASSERT_EQ(call("POST", "/invoice", tillSale(8, "3")).body, "true");
  EXPECT_EQ(call("DELETE", "/invoice/8").status, 200);
  EXPECT_EQ(call("GET", "/api/v1/sales/8").status, 404);
}

TEST_P(TillNumbers, ATillUserNeitherReplacesNorBackdatesASale) {
  ASSERT_EQ(call("POST", "/api/v1/users", R"({"name":"tina","password":"tina-pass","role":"till"})")
                .status,
            201);
  const std::string tina = "Authorization: " + basicAuth("tina", "tina-pass") + "\r\n";
  ASSERT_EQ(call("POST", "/invoice", tillSale(5002, "20")).body, "true");
  EXPECT_EQ(as(tina, "POST", "/invoice", tillSale(5002, "0.01")).body, "false");
  EXPECT_EQ(as(tina, "POST", "/invoice", tillSale(5002, "20")).body, "true") << "a retry";
  EXPECT_TRUE(waitForLog("Invoice 5002 is stored already, and a till user replaces no sale"));
  EXPECT_EQ(member(call("GET", "/api/v1/sales/5002"), "total"), "20");
  // The owner keeps the till's replace.
  EXPECT_EQ(call("POST", "/invoice", tillSale(5002, "19")).body, "true");
  EXPECT_EQ(member(call("GET", "/api/v1/sales/5002"), "total"), "19");

  // Through the shop API a till user's sale is dated now: the till reads it as today's.
  const HttpResponse made =
      as(tina, "POST", "/api/v1/sales",
         R"({"date":"2020-01-01 09:30","checkoutType":"cash","total":5,"tax":0,)"
         R"("lines":[{"productId":"1","quantity":1,"total":5}]})");
  ASSERT_EQ(made.status, 201) << made.body;
  const std::string date = member(made, "date");
  EXPECT_NE(date, "2020-01-01 09:30");
  EXPECT_EQ(date.size(), 19u) << date;
  EXPECT_EQ(as(tina, "GET", made.value("Location")).status, 200) << date;
}

TEST_P(TillNumbers, TheSessionSaysTheShopsTimeZone) {
  const HttpResponse signIn = as("X-Possum-Request: 1\r\n", "POST", "/api/v1/session",
                                 R"({"name":"admin","password":"secret"})");
  ASSERT_EQ(signIn.status, 200) << signIn.body;
  const std::string setCookie = signIn.value("Set-Cookie");
  const std::string cookie = "Cookie: " + setCookie.substr(0, setCookie.find(';')) + "\r\n";
  const HttpResponse session = as(cookie, "GET", "/api/v1/session");
  ASSERT_EQ(session.status, 200) << session.body;
  EXPECT_EQ(member(session, "timeZone"), "Europe/Berlin");
  EXPECT_TRUE(waitForLog("Use time zone:  Europe/Berlin"));
}

INSTANTIATE_TEST_SUITE_P(BothEngines, TillNumbers,
                         ::testing::Values(Engine::kSqlite, Engine::kPostgres),
                         [](const ::testing::TestParamInfo<Engine>& info) {
                           return std::string(info.param == Engine::kSqlite ? "Sqlite"
                                                                            : "Postgres");
                         });

// A zone that is not there, or a path where a zone's name belongs, stops the start.
class ShopTimeZoneStart : public ServerFixture {};

TEST_F(ShopTimeZoneStart, AnUnknownZoneStopsTheStartWithALogLine) {
  makeFolder("uploads");
  for (const char* zone : {"Mars/Olympus_Mons", "../../../../etc/passwd"}) {
    settings.extraYaml = std::string("timezone: \"") + zone + "\"\n";
    const RunResult run = runToExit({"-config", writeConfig()});
    EXPECT_EQ(run.status, 2) << zone << "\n" << run.log;
    EXPECT_NE(run.log.find("Error in config.yaml: timezone: "), std::string::npos) << run.log;
    EXPECT_NE(run.log.find(zone), std::string::npos) << run.log;
  }
}

}  // namespace
}  // namespace possum::testing
