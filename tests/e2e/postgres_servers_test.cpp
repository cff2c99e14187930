// Several possum servers on one PostgreSQL database, as a chain of shops runs them: two
// servers start at the same moment on an empty database and make its tables once; four tills
// spread their sales of one product over both, and every sale answered "true" is stored whole
// with the stock exact, also when one server is killed with SIGKILL in the middle of the load.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "e2e/possum_server.h"
#include "support/postgres.h"

namespace possum::testing {
namespace {

constexpr int kTills = 4;
constexpr int kSalesPerTill = 25;

// Sale `id`: two positions of product "1", of 1 and 2 pieces.
std::string sale(int id) {
  return R"({"invoices":[{"id":)" + std::to_string(id) +
         R"(,"date":"2026-12-16","positions":[{"productId":"1","qty":1},{"productId":"1","qty":2}]}]})";
}

class SeveralServers : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_POSTGRES();
    database_ = std::make_unique<ScratchPostgres>();
    servers_[0] = std::make_unique<PossumServer>("server-a", database_->conninfo());
    servers_[1] = std::make_unique<PossumServer>("server-b", database_->conninfo());
    // Both at once on the empty database: the advisory lock lets one make the tables.
    ASSERT_TRUE(servers_[0]->spawn());
    ASSERT_TRUE(servers_[1]->spawn());
    ASSERT_TRUE(servers_[0]->ready()) << servers_[0]->log();
    ASSERT_TRUE(servers_[1]->ready()) << servers_[1]->log();
  }

  void TearDown() override {
    for (auto& server : servers_) server.reset();
    database_.reset();
  }

  // Every till sends its sales, the i-th of them to server i % 2, and records the answers;
  // `afterEach` runs after every answer with the count of answers so far.
  template <typename AfterEach>
  void runTills(std::map<int, std::string>& answers, AfterEach afterEach) {
    std::mutex mutex;
    std::atomic<int> done{0};
    std::vector<std::thread> tills;
    for (int till = 0; till < kTills; ++till) {
      tills.emplace_back([&, till] {
        for (int i = 0; i < kSalesPerTill; ++i) {
          const int id = till * 1000 + i + 1;
          HttpResponse answer = servers_[(till + i) % 2]->call("POST", "/invoice", sale(id));
          {
            std::lock_guard lock(mutex);
            answers[id] = answer.status == 200 ? answer.body : "cut off";
          }
          afterEach(++done);
        }
      });
    }
    for (auto& till : tills) till.join();
  }

  // Every stored invoice has both its positions, every "true" sale is stored, and the stock
  // of product "1" is its first 100 less exactly the stored quantities.
  void expectWholeSalesAndExactStock(const std::map<int, std::string>& answers) {
    std::set<int> stored;
    for (const std::string& id : database_->query("SELECT id FROM invoices"))
      stored.insert(std::stoi(id));
    for (const auto& [id, answer] : answers) {
      if (answer == "true") {
        EXPECT_TRUE(stored.count(id)) << "sale " << id << " answered true is lost";
      } else if (answer == "false") {
        EXPECT_FALSE(stored.count(id)) << "sale " << id << " answered false is stored";
      }
    }
    EXPECT_EQ(database_->query("SELECT count(*) FROM invoices i WHERE (SELECT count(*) FROM "
                               "invoicePositions p WHERE p.invoiceId = i.id) <> 2"),
              std::vector<std::string>{"0"})
        << "a sale is stored in part";
    EXPECT_EQ(database_->query("SELECT count(*) FROM invoicePositions p WHERE NOT EXISTS "
                               "(SELECT 1 FROM invoices i WHERE i.id = p.invoiceId)"),
              std::vector<std::string>{"0"});
    const std::string stock =
        (std::ostringstream() << 100 - 3 * static_cast<int>(stored.size())).str() + ".000000";
    EXPECT_EQ(database_->query("SELECT stockqty FROM products WHERE id = '1'"),
              std::vector<std::string>{stock});
  }

  std::unique_ptr<ScratchPostgres> database_;
  std::unique_ptr<PossumServer> servers_[2];
};

TEST_F(SeveralServers, StartingTogetherMakeTheTablesAndTheExampleDataOnce) {
  const std::string logs = servers_[0]->log() + servers_[1]->log();
  std::size_t creations = 0;
  for (std::size_t at = logs.find("No shop tables found"); at != std::string::npos;
       at = logs.find("No shop tables found", at + 1))
    ++creations;
  EXPECT_EQ(creations, 1u) << logs;
  for (auto& server : servers_) {
    EXPECT_EQ(server->call("GET", "/statistics").body,
              R"({"nrOfProducts":4,"nrOfInvoices":0,"nrOfTaxes":1,"nrOfDiscounts":1})");
  }
}

TEST_F(SeveralServers, FourTillsOnTwoServersBookEverySaleOfOneProduct) {
  std::map<int, std::string> answers;
  runTills(answers, [](int) {});
  for (const auto& [id, answer] : answers) EXPECT_EQ(answer, "true") << "sale " << id;
  expectWholeSalesAndExactStock(answers);
  EXPECT_EQ(database_->query("SELECT stockqty FROM products WHERE id = '1'"),
            std::vector<std::string>{"-200.000000"});
  // Both servers list what either stored.
  for (auto& server : servers_) {
    EXPECT_NE(server->call("GET", "/stock?pageSize=1").body.find(R"("stockqty":-200,)"),
              std::string::npos);
    EXPECT_NE(server->call("GET", "/statistics").body.find(R"("nrOfInvoices":100,)"),
              std::string::npos);
  }
}

TEST_F(SeveralServers, KillingOneServerMidLoadLosesNoConfirmedSaleAndStoresNoneInPart) {
  std::map<int, std::string> answers;
  runTills(answers, [&](int done) {
    if (done == kTills * kSalesPerTill / 3) servers_[0]->kill();
  });
  EXPECT_FALSE(servers_[0]->running());
  expectWholeSalesAndExactStock(answers);
  // The server that was left served on: every sale it got is stored.
  int trueAnswers = 0;
  for (const auto& [id, answer] : answers) trueAnswers += answer == "true";
  EXPECT_GE(trueAnswers, kTills * kSalesPerTill / 2);
  ASSERT_TRUE(servers_[1]->running());
  EXPECT_EQ(servers_[1]->call("POST", "/invoice", sale(99999)).body, "true");
  EXPECT_EQ(database_->query("SELECT count(*) FROM invoicePositions WHERE invoiceId = 99999"),
            std::vector<std::string>{"2"});
}

TEST_F(SeveralServers, AnIdempotencyKeyHoldsAcrossServers) {
  const std::string sale =
      R"({"number":10,"date":"2026-12-17 09:30","checkoutType":"card","total":6,"tax":0.54,)"
      R"("lines":[{"productId":"1","quantity":3,"subtotal":5.46,"total":6,"tax":0.54}]})";
  ASSERT_EQ(servers_[0]->call("POST", "/api/v1/sales", sale).status, 201);
  const std::string refund = R"({"reason":"burnt","lines":[{"line":0,"quantity":1}]})";
  const std::string key = "Idempotency-Key: refund-on-a\r\n";

  // Sent to one server, sent again to the other after the answer was lost.
  const HttpResponse first = servers_[0]->call("POST", "/api/v1/sales/10/refunds", refund, key);
  ASSERT_EQ(first.status, 201) << first.body;
  const HttpResponse again = servers_[1]->call("POST", "/api/v1/sales/10/refunds", refund, key);
  EXPECT_EQ(again.status, 201);
  EXPECT_EQ(again.body, first.body);
  EXPECT_EQ(again.value("Location"), first.value("Location"));
  EXPECT_EQ(again.value("Content-Type"), first.value("Content-Type"));
  // The key with another request, on either server.
  for (auto& server : servers_) {
    const HttpResponse other = server->call("POST", "/api/v1/sales/10/refunds",
                                            R"({"reason":"cold"})", key);
    EXPECT_EQ(other.status, 409) << other.body;
    EXPECT_NE(other.body.find(R"("field":"Idempotency-Key")"), std::string::npos) << other.body;
  }
  EXPECT_EQ(database_->query("SELECT count(*) FROM refunds"), std::vector<std::string>{"1"});

  // A user made through both servers at once with one key is made once.
  const std::string user = R"({"name":"tina","password":"tina-pass","role":"till"})";
  HttpResponse answers[2];
  {
    std::thread other([&] {
      answers[1] = servers_[1]->call("POST", "/api/v1/users", user, "Idempotency-Key: tina\r\n");
    });
    answers[0] = servers_[0]->call("POST", "/api/v1/users", user, "Idempotency-Key: tina\r\n");
    other.join();
  }
  for (const HttpResponse& answer : answers) {
    EXPECT_TRUE(answer.status == 201 || answer.status == 409) << answer.status << answer.body;
  }
  const HttpResponse kept = servers_[0]->call("POST", "/api/v1/users", user, "Idempotency-Key: tina\r\n");
  EXPECT_EQ(kept.status, 201) << kept.body;
  for (const HttpResponse& answer : answers) {
    if (answer.status == 201) {
      EXPECT_EQ(answer.body, kept.body);
    }
  }
  EXPECT_EQ(database_->query("SELECT count(*) FROM journal WHERE route = 'POST /api/v1/users'"),
            std::vector<std::string>{"1"});
}

}  // namespace
}  // namespace possum::testing
