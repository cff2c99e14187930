// The reports over real HTTP on both engines: sales recorded, stored again and deleted through
// the till's routes, then read back through the shop API as JSON and as CSV.
#include <sqlite3.h>

#include "e2e/server_fixture.h"
#include "support/postgres.h"

namespace possum::testing {
namespace {

// Runs each report test against SQLite and PostgreSQL. The fixture chooses the database and starts
// a server on it, a test posts invoices over HTTP, and the report bodies are compared as exact
// text, so key order, row order and number formatting count too. The scratch PostgreSQL pointer
// doubles as the engine switch: while it is null, both the server settings and direct SQL use the
// SQLite file. The database has to be configured before the server starts and released after it
// has gone.
enum class Engine { kSqlite, kPostgres };

class ReportsOverHttp : public ServerFixture, public ::testing::WithParamInterface<Engine> {
 protected:
  void SetUp() override {
    if (GetParam() == Engine::kPostgres) {
      SKIP_WITHOUT_POSTGRES();
      postgres_ = std::make_unique<ScratchPostgres>();
    }
    ServerFixture::SetUp();
    makeFolder("uploads");
    if (postgres_) settings.extraYaml = "postgres: " + yamlQuoted(postgres_->conninfo()) + "\n";
    // A fatal failure inside startServer() returns only from that call; the wrapper ends SetUp as
    // well, and GoogleTest then leaves out the test body.
    ASSERT_NO_FATAL_FAILURE(startServer());
  }

  void TearDown() override {
    ServerFixture::TearDown();
    postgres_.reset();
  }

  // Writes to the database directly, beside the running server, for rows the test does not send
  // through a route.
  void sql(const std::string& text) {
    if (postgres_) {
      postgres_->query(text);
      return;
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path("possum.db").c_str(), &db), SQLITE_OK);
    // The server has the same file open, so a held lock is waited for, up to 5000 ms, instead of
    // failing at once with SQLITE_BUSY.
    sqlite3_busy_timeout(db, 5000);
    char* error = nullptr;
    // An EXPECT rather than an ASSERT, so a failed statement still reaches the free and close
    // below. SQLite allocates the message, and it stays null on success, which sqlite3_free
    // accepts.
    EXPECT_EQ(sqlite3_exec(db, text.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
  }

  std::unique_ptr<ScratchPostgres> postgres_;
};

TEST_P(ReportsOverHttp, SalesOfTheTillAreReportedAfterReplacementsAndDeletes) {
  const struct {
    const char* method;
    const char* target;
    const char* body;
    const char* answer;
  } sales[] = {
      {"POST", "/invoice",
       R"({"invoices":[)"
       R"({"id":1,"date":"2025-06-02 09:00","checkoutType":"cash","total":0.1,"tax":0.01,"givenCash":1,"returnedCash":0.9,"positions":[{"productId":"1","qty":1,"tax":0.01,"total":0.1,"taxIdent":"0"}]},)"
       R"({"id":2,"date":"2025-06-02 10:00","checkoutType":"cash","total":0.2,"tax":0.02,"givenCash":0.2,"positions":[{"productId":"2","qty":2,"tax":0.02,"total":0.2,"taxIdent":"0"}]},)"
       R"({"id":3,"date":"2025-06-02 11:00","checkoutType":"card","total":9,"tax":1,"positions":[{"productId":"3","qty":3,"tax":1,"total":9,"taxIdent":"0"}]},)"
       R"({"id":4,"date":"2025-06-02 12:00","checkoutType":"cash","total":-0.1,"tax":-0.01,"returnedCash":0.1,"positions":[{"productId":"1","qty":-1,"tax":-0.01,"total":-0.1,"taxIdent":"0"}]},)"
       R"({"id":5,"date":"later","checkoutType":"cash","total":50,"tax":5}]})",
       "true"},
      // Stored again under its number: the card sale moves to the next day.
      {"POST", "/invoice",
       R"({"invoices":[{"id":3,"date":"2025-06-03 08:00","checkoutType":"card","total":9,"tax":1}]})",
       "true"},
      {"DELETE", "/invoice/2", "", ""},
  };
  // Order matters: the second POST and the DELETE act on invoices stored by the first.
  for (const auto& s : sales) {
    HttpResponse answer = call(s.method, s.target, s.body);
    EXPECT_EQ(answer.status, 200) << s.method << " " << s.target;
    EXPECT_EQ(answer.body, s.answer) << s.method << " " << s.target;
  }
  // Invoice 4 was posted with just negative amounts; this row supplies the refundOf and reason
  // that the end-of-day report lists.
  sql("INSERT INTO refunds(id, refundOf, reason) VALUES (4, 1, 'cold')");

  HttpResponse takings = call("GET", "/api/v1/reports/takings?from=2025-06-01&to=2025-06-30");
  EXPECT_EQ(takings.status, 200);
  EXPECT_EQ(takings.value("Content-Type"), "application/json");
  // On 2 June invoices 1 and 4 cancel out: 0.1 - 0.1 = 0 over two sales. Invoice 3 counts on 3
  // June alone. The average is 9 / 3 = 3, and invoice 5, dated "later", adds to undated but not
  // its 50 to the total.
  EXPECT_EQ(takings.body,
            R"({"from":"2025-06-01","to":"2025-06-30","per":"day","periods":[)"
            R"({"period":"2025-06-02","first":"2025-06-02","last":"2025-06-02","sales":2,"gross":0,"tax":0,"net":0,"average":0},)"
            R"({"period":"2025-06-03","first":"2025-06-03","last":"2025-06-03","sales":1,"gross":9,"tax":1,"net":8,"average":9}],)"
            R"("total":{"sales":3,"gross":9,"tax":1,"net":8,"average":3},"undated":1})");

  HttpResponse best = call("GET", "/api/v1/reports/best-sellers?from=2025-06-01&to=2025-06-30");
  // Invoice 3 was stored again without positions, yet its three of product 3 still count. Product
  // 1 nets 1 - 1 = 0 but keeps its row with two lines, while product 2 went with invoice 2.
  EXPECT_EQ(best.body,
            R"({"from":"2025-06-01","to":"2025-06-30","by":"quantity","group":"product","items":[)"
            R"({"productId":"3","title":"Burger","lines":1,"qty":3,"revenue":9},)"
            R"({"productId":"1","title":"Cake","lines":2,"qty":0,"revenue":0}]})");

  HttpResponse endOfDay = call("GET", "/api/v1/reports/end-of-day?day=2025-06-02");
  // The refund is counted among the two sales and also listed apart. Cash returned is 0.9 change
  // plus 0.1 refunded, making 1.
  EXPECT_EQ(endOfDay.body,
            R"({"day":"2025-06-02","sales":2,"gross":0,"tax":0,"net":0,"types":[)"
            R"({"checkoutType":"cash","sales":2,"gross":0,"tax":0,"net":0}],)"
            R"("refunds":{"sales":1,"gross":-0.1,"tax":-0.01,"net":-0.09,"items":[)"
            R"({"number":4,"refundOf":1,"checkoutType":"cash","gross":-0.1,"tax":-0.01,"reason":"cold"}]},)"
            R"("cash":{"sales":0.1,"refunds":-0.1,"expected":0,"given":1,"returned":1}})");

  HttpResponse taxes = call("GET", "/api/v1/reports/taxes?from=2025-06-01&to=2025-06-30");
  // Tax is the sum stored on the positions, 0.01 + 1 - 0.01 = 1, not the rate applied to net,
  // which would give 0.2 * 8 = 1.6.
  EXPECT_EQ(taxes.body,
            R"({"from":"2025-06-01","to":"2025-06-30","rates":[)"
            R"({"taxIdent":"0","name":"VAT 20","percentage":0.2,"lines":3,"net":8,"tax":1,"gross":9}],)"
            R"("total":{"lines":3,"net":8,"tax":1,"gross":9}})");

  // June has 30 days, so a well-formed but impossible date must be refused, with the offending
  // parameter named.
  HttpResponse refused = call("GET", "/api/v1/reports/takings?from=2025-06-01&to=2025-06-31");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body,
            R"({"error":"not a day of the calendar written YYYY-MM-DD: 2025-06-31","field":"to"})");
}

TEST_P(ReportsOverHttp, CsvIsAnsweredToAClientThatAsksForIt) {
  ASSERT_EQ(call("POST", "/invoice",
                 R"({"invoices":[{"id":1,"date":"2025-06-02","checkoutType":"card, \"gold\"","total":2.5,"tax":0.5}]})")
                .body,
            "true");
  // Written out as a raw request to carry the Accept header that selects CSV.
  HttpResponse csv = send("GET /api/v1/reports/payment-types?from=2025-06-01&to=2025-06-30 "
                          "HTTP/1.1\r\nHost: x\r\nAccept: text/csv\r\n" +
                          authorization() + "Connection: close\r\n\r\n");
  EXPECT_EQ(csv.status, 200);
  EXPECT_EQ(csv.value("Content-Type"), "text/csv; charset=utf-8; header=present");
  // The checkout type holds a comma and quotes, so the field is quoted and its inner quotes
  // doubled. Net is 2.5 - 0.5 = 2.
  EXPECT_EQ(csv.body, "checkoutType,sales,gross,tax,net\r\n\"card, \"\"gold\"\"\",1,2.5,0.5,2\r\n");
}

INSTANTIATE_TEST_SUITE_P(BothEngines, ReportsOverHttp,
                         ::testing::Values(Engine::kSqlite, Engine::kPostgres),
                         [](const ::testing::TestParamInfo<Engine>& info) {
                           return info.param == Engine::kSqlite ? "Sqlite" : "Postgres";
                         });

}  // namespace
}  // namespace possum::testing
