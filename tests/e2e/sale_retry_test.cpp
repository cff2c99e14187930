// A till that got no answer sends its sale again. The sale is then stored and booked once,
// however often it comes and from however many tills, on both engines, also after the server
// was killed between the commit and the answer. On PostgreSQL, a relay between possum and the
// database cuts the connection at the sale's COMMIT: possum answers "true" only for a stored
// sale, "false" only for one that is not stored, and nothing at all when it cannot know.
#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "e2e/server_fixture.h"
#include "e2e/sql_file.h"
#include "support/eventually.h"
#include "support/postgres.h"
#include "support/postgres_relay.h"

namespace possum::testing {
namespace {

enum class Engine { kSqlite, kPostgres };

// Two tills' batches: the first two invoices in one POST, the third alone.
const std::string kBatchA =
    R"({"invoices":[{"id":101,"date":"2026-12-15 10:30","table":"7","total":5.5,)"
    R"("customer":{"name":"Walk-in"},"positions":[{"productId":"r1","productName":"Cake",)"
    R"("qty":2,"total":5},{"productId":"r2","qty":1,"total":0.5}]},)"
    R"({"id":102,"date":"2026-12-15 10:31","total":1,"positions":[{"productId":"r1","qty":1}]}]})";
const std::string kBatchB =
    R"({"invoices":[{"id":201,"date":"2026-12-15 10:32","checkoutType":"card",)"
    R"("positions":[{"productId":"r2","qty":3,"total":1.5}]}]})";

// What the database holds after each batch was stored once.
const std::string kStoredA =
    "invoices 101,102; positions 101:r1:2.000000,101:r2:1.000000,102:r1:1.000000; "
    "stock 97.000000,99.000000";
const std::string kStoredAB =
    "invoices 101,102,201; positions 101:r1:2.000000,101:r2:1.000000,102:r1:1.000000,"
    "201:r2:3.000000; stock 97.000000,96.000000";
const std::string kStoredNothing = "invoices ; positions ; stock 100.000000,100.000000";

const std::string kProducts =
    R"({"products":[{"id":"r1","title":"Cake","price":2.5,"stockqty":100},)"
    R"({"id":"r2","title":"Tea","price":0.5,"stockqty":100}]})";

std::string joined(const std::vector<std::string>& values) {
  std::string out;
  for (const std::string& value : values) out += (out.empty() ? "" : ",") + value;
  return out;
}

// The test server's port, from its connection string.
int testPostgresPort() {
  const std::string conninfo = testPostgres();
  const std::size_t at = conninfo.find("port=");
  return at == std::string::npos ? 5432 : std::stoi(conninfo.substr(at + 5));
}

// A server on either engine, with products r1 and r2 at a stock of 100 each.
class SaleFixture : public ServerFixture {
 protected:
  void startShop() {
    ASSERT_NO_FATAL_FAILURE(startServer());
    ASSERT_EQ(call("POST", "/stock", kProducts).status, 200);
  }

  HttpResponse call(const std::string& method, const std::string& target,
                    const std::string& body = "") const {
    return send(rawCall(method, target, body));
  }
  std::string rawCall(const std::string& method, const std::string& target,
                      const std::string& body) const {
    return method + " " + target + " HTTP/1.1\r\nHost: x\r\n" + authorization() +
           "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
           body;
  }
  std::string sell(const std::string& batch) const { return call("POST", "/invoice", batch).body; }

  // The first column of every row of `sql`, read beside the server.
  std::vector<std::string> column(const std::string& sql) {
    if (postgres_) return postgres_->query(sql);
    SqlFile file(path("possum.db"));
    std::vector<std::string> values;
    for (const auto& row : file.rows(sql)) values.push_back(row.empty() ? "" : row[0]);
    return values;
  }

  // The invoices, their positions in the order stored and the stock of r1 and r2.
  std::string stored() {
    return "invoices " + joined(column("SELECT id FROM invoices ORDER BY id")) + "; positions " +
           joined(column("SELECT invoiceId || ':' || productId || ':' || qty "
                         "FROM invoicePositions ORDER BY invoiceId, id")) +
           "; stock " +
           joined(column("SELECT stockqty FROM products WHERE id IN ('r1', 'r2') "
                         "ORDER BY id"));
  }

  void TearDown() override {
    ServerFixture::TearDown();
    postgres_.reset();  // after the server has gone
  }

  std::unique_ptr<ScratchPostgres> postgres_;
};

class SalesSentAgain : public SaleFixture, public ::testing::WithParamInterface<Engine> {
 protected:
  void SetUp() override {
    if (GetParam() == Engine::kPostgres) {
      SKIP_WITHOUT_POSTGRES();
      postgres_ = std::make_unique<ScratchPostgres>();
    }
    ServerFixture::SetUp();
    makeFolder("uploads");
    if (postgres_) settings.extraYaml = "postgres: " + yamlQuoted(postgres_->conninfo()) + "\n";
    ASSERT_NO_FATAL_FAILURE(startShop());
  }
};

TEST_P(SalesSentAgain, TwiceOrThreeTimesAreStoredAndBookedOnce) {
  for (int sendings = 1; sendings <= 3; ++sendings) {
    EXPECT_EQ(sell(kBatchA), "true") << "sending " << sendings;
    EXPECT_EQ(stored(), kStoredA) << "after sending " << sendings;
  }
}

TEST_P(SalesSentAgain, FromTwoTillsInterleavedAreStoredAndBookedOnce) {
  // Each till sends both batches three times, in opposite orders, at the same time.
  std::vector<std::string> answers[2];
  std::vector<std::thread> tills;
  for (int till = 0; till < 2; ++till) {
    tills.emplace_back([&, till] {
      for (int round = 0; round < 3; ++round) {
        answers[till].push_back(sell(till == 0 ? kBatchA : kBatchB));
        answers[till].push_back(sell(till == 0 ? kBatchB : kBatchA));
      }
    });
  }
  for (std::thread& till : tills) till.join();
  for (const auto& tillAnswers : answers) {
    EXPECT_EQ(tillAnswers, std::vector<std::string>(6, "true"));
  }
  EXPECT_EQ(stored(), kStoredAB);
}

TEST_P(SalesSentAgain, AfterTheServerWasKilledOnceTheSaleWasCommittedItIsStoredOnce) {
  // The server is killed once the sale is in the database, whether or not its answer left.
  std::thread till([&] { (void)request(rawCall("POST", "/invoice", kBatchA)); });
  ASSERT_TRUE(eventually([&] { return stored() == kStoredA; })) << stored();
  stopServer();
  till.join();
  ASSERT_NO_FATAL_FAILURE(startServer());
  EXPECT_EQ(sell(kBatchA), "true");
  EXPECT_EQ(stored(), kStoredA);
}

TEST_P(SalesSentAgain, OtherContentUnderAStoredNumberIsStoredBesideAsBefore) {
  ASSERT_EQ(sell(kBatchB), "true");
  std::string changed = kBatchB;
  changed.replace(changed.find("\"qty\":3"), 7, "\"qty\":4");
  EXPECT_EQ(sell(changed), "true");
  EXPECT_EQ(joined(column("SELECT qty FROM invoicePositions ORDER BY id")), "3.000000,4.000000");
  EXPECT_EQ(joined(column("SELECT stockqty FROM products WHERE id = 'r2'")), "93.000000");
}

INSTANTIATE_TEST_SUITE_P(BothEngines, SalesSentAgain,
                         ::testing::Values(Engine::kSqlite, Engine::kPostgres),
                         [](const ::testing::TestParamInfo<Engine>& info) {
                           return std::string(info.param == Engine::kSqlite ? "Sqlite"
                                                                            : "Postgres");
                         });

// The body of a raw answer; empty for no answer at all.
std::string bodyOf(const std::string& answer) {
  const std::size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? "" : answer.substr(end + 4);
}

// possum on PostgreSQL through a relay that cuts the connection at a sale's COMMIT.
class ThroughARelay : public SaleFixture {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_POSTGRES();
    postgres_ = std::make_unique<ScratchPostgres>();
    relay_ = std::make_unique<PostgresRelay>(testPostgresPort());
    ASSERT_NE(relay_->port(), 0);
    ServerFixture::SetUp();
    makeFolder("uploads");
    const std::string conninfo = postgres_->conninfo() + " port=" + std::to_string(relay_->port());
    settings.extraYaml = "postgres: " + yamlQuoted(conninfo) + "\n";
    ASSERT_NO_FATAL_FAILURE(startShop());
  }
  void TearDown() override {
    SaleFixture::TearDown();
    relay_.reset();
  }

  std::unique_ptr<PostgresRelay> relay_;
};

struct CommitCut {
  const char* name;
  PostgresRelay::Cut cut;
  bool thenUnreachable;     // possum cannot reach the database to ask how the sale ended
  const char* firstAnswer;  // "" for no answer at all: the connection closes without a byte
  const std::string* storedAfterFirst;
};

void PrintTo(const CommitCut& c, std::ostream* out) { *out << c.name; }

class CommitCuts : public ThroughARelay, public ::testing::WithParamInterface<CommitCut> {};

TEST_P(CommitCuts, AnswerSaysWhatIsStoredAndASaleSentAgainIsStoredOnce) {
  const CommitCut& c = GetParam();
  relay_->cutAtNextCommit(c.cut, c.thenUnreachable);
  const std::string answer = request(rawCall("POST", "/invoice", kBatchA));
  // After the answer went through, the relay cuts a moment later, maybe after possum answered.
  ASSERT_TRUE(eventually([&] { return relay_->cutDone(); }));
  if (*c.firstAnswer == '\0') {
    EXPECT_EQ(answer, "");
  } else {
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
    EXPECT_EQ(bodyOf(answer), c.firstAnswer) << answer;
  }
  EXPECT_EQ(stored(), *c.storedAfterFirst);

  relay_->setReachable(true);
  EXPECT_EQ(sell(kBatchA), "true");
  EXPECT_EQ(stored(), kStoredA);
}

const CommitCut kCommitCuts[] = {
    {"BeforeCommit", PostgresRelay::Cut::kBeforeCommit, false, "false", &kStoredNothing},
    {"BeforeAnswer", PostgresRelay::Cut::kBeforeAnswer, false, "true", &kStoredA},
    {"AfterAnswer", PostgresRelay::Cut::kAfterAnswer, false, "true", &kStoredA},
    {"BeforeCommitUnreachable", PostgresRelay::Cut::kBeforeCommit, true, "", &kStoredNothing},
    {"BeforeAnswerUnreachable", PostgresRelay::Cut::kBeforeAnswer, true, "", &kStoredA},
};

INSTANTIATE_TEST_SUITE_P(AtTheCommit, CommitCuts, ::testing::ValuesIn(kCommitCuts),
                         [](const ::testing::TestParamInfo<CommitCut>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(ThroughARelay, ServerKilledBetweenTheCommitAndTheAnswerStoresTheSaleOnce) {
  relay_->cutAtNextCommit(PostgresRelay::Cut::kHoldAnswer);
  std::string answer = "unset";
  std::thread till([&] { answer = request(rawCall("POST", "/invoice", kBatchA)); });
  ASSERT_TRUE(eventually([&] { return relay_->cutDone(); }));
  stopServer();
  till.join();
  EXPECT_EQ(answer, "");
  EXPECT_EQ(stored(), kStoredA);

  ASSERT_NO_FATAL_FAILURE(startServer());
  EXPECT_EQ(sell(kBatchA), "true");
  EXPECT_EQ(stored(), kStoredA);
}

}  // namespace
}  // namespace possum::testing
