// possum on a PostgreSQL primary with a synchronous streaming standby, when the primary dies:
// four tills sell through two possum servers configured with both hosts and
// target_session_attrs=read-write; the primary is killed with SIGKILL in the middle of the
// load and its standby promoted. Each till sends every sale again, as a real till does, until
// it is answered "true" or "false".
//
// The hard case is made certain rather than left to chance: just before the kill the standby's
// WAL receiver is held, so that the sale holding product "1"'s row lock sits inside its commit,
// written on the primary and sent on to the standby but not acknowledged (the other tills' sales
// wait for that lock); the receiver goes on after the kill and stores that commit, whose answer
// never reached possum. Afterwards, on the promoted standby: every sale answered "true" is
// stored exactly once and whole, none answered "false" is stored, the stock is the starting
// stock less exactly the stored sales, both servers serve again without a restart, and a sale
// that arrives while no writable server exists waits for the promotion rather than failing.
// The times from the kill and from the promotion to the first sale answered "true" are printed
// (the README quotes them).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "e2e/possum_server.h"
#include "support/postgres.h"
#include "support/replicated_postgres.h"

namespace possum::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTills = 4;
// Sales answered "true" before the kill, and after the promotion, before the load ends.
constexpr int kSalesBefore = 20;
constexpr int kSalesAfter = 20;
// How long the sales wait for the held standby before the kill.
constexpr std::chrono::milliseconds kCommitsPileUp{300};
// How long the failover takes to promote the standby after the kill, as a watchdog would.
constexpr std::chrono::milliseconds kPromotionDelay{300};
// A till gives up on a sale that gets no answer for this long; the test then fails.
constexpr std::chrono::seconds kSaleGiveUp{60};
// The pool's bound on a session's wait for a writable server, less a margin for connecting.
constexpr std::chrono::seconds kWaitForWritable{4};

// Sale `id`: two positions of product "1", of 1 and 2 pieces.
std::string sale(int id) {
  return R"({"invoices":[{"id":)" + std::to_string(id) +
         R"(,"date":"2026-12-16","positions":[{"productId":"1","qty":1},{"productId":"1","qty":2}]}]})";
}

// One sending of a sale and what came back: "true", "false", or "" when the connection
// ended without an answer.
struct Attempt {
  int id = 0;
  int server = 0;
  Clock::time_point sent;
  Clock::time_point answered;
  std::string answer;
};

class PostgresFailover : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_POSTGRES();
    ASSERT_EQ(servers_.start(), "");
    postgresQuery(servers_.primary(), "CREATE DATABASE shop");
    for (int i = 0; i < 2; ++i) {
      possums_[i] = std::make_unique<PossumServer>(i == 0 ? "failover-a" : "failover-b",
                                                   servers_.conninfo("shop"));
      ASSERT_TRUE(possums_[i]->spawn());
    }
    for (auto& possum : possums_) ASSERT_TRUE(possum->ready()) << possum->log();
  }

  void TearDown() override {
    for (auto& possum : possums_) possum.reset();
  }

  // Sells sale after sale until `stop`, each to the next server, sending a sale again after
  // a pause until it gets "true" or "false".
  void till(int number, const std::atomic<bool>& stop) {
    int sent = 0;
    for (int i = 1; !stop; ++i) {
      const int id = number * 100000 + i;
      const Clock::time_point first = Clock::now();
      std::string answer;
      while (answer != "true" && answer != "false" && Clock::now() - first < kSaleGiveUp) {
        Attempt attempt{id, sent++ % 2, Clock::now(), {}, {}};
        HttpResponse response = possums_[attempt.server]->call("POST", "/invoice", sale(id));
        attempt.answered = Clock::now();
        if (response.status == 200) attempt.answer = response.body;
        answer = attempt.answer;
        record(attempt);
        if (answer.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      std::lock_guard lock(mutex_);
      finalAnswers_.emplace_back(id, answer);
    }
  }

  void record(const Attempt& attempt) {
    std::lock_guard lock(mutex_);
    attempts_.push_back(attempt);
    if (attempt.answer == "true") ++trueAnswers_;
  }

  // Waits, within a minute, until `count` more sales than now have been answered "true".
  bool waitForTrueAnswers(int count) {
    int target = 0;
    {
      std::lock_guard lock(mutex_);
      target = trueAnswers_ + count;
    }
    for (int i = 0; i < 6000; ++i) {
      {
        std::lock_guard lock(mutex_);
        if (trueAnswers_ >= target) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  ReplicatedPostgres servers_;
  std::unique_ptr<PossumServer> possums_[2];
  std::mutex mutex_;
  std::vector<Attempt> attempts_;
  std::vector<std::pair<int, std::string>> finalAnswers_;  // sale id, its last answer
  int trueAnswers_ = 0;
};

TEST_F(PostgresFailover, KillingThePrimaryMidLoadLosesNoSaleBooksNoneTwiceAndServiceReturns) {
  const std::string shop = servers_.conninfo("shop");
  const std::vector<std::string> startingStock =
      postgresQuery(shop, "SELECT stockqty FROM products WHERE id = '1'");
  ASSERT_EQ(startingStock.size(), 1u);

  std::atomic<bool> stop{false};
  std::vector<std::thread> tills;
  for (int number = 1; number <= kTills; ++number)
    tills.emplace_back([this, number, &stop] { till(number, stop); });

  const bool soldBefore = waitForTrueAnswers(kSalesBefore);
  const bool held = servers_.holdStandbyReceiver();
  std::this_thread::sleep_for(kCommitsPileUp);
  const Clock::time_point killed = Clock::now();
  servers_.killPrimary();
  const Clock::time_point dead = Clock::now();
  const bool drained = servers_.releaseStandbyReceiver();
  std::this_thread::sleep_for(kPromotionDelay -
                              std::min<Clock::duration>(Clock::now() - dead, kPromotionDelay));
  const Clock::time_point promoting = Clock::now();
  const std::string promotion = servers_.promoteStandby();
  const Clock::time_point promoted = Clock::now();
  const bool soldAfter = promotion.empty() && waitForTrueAnswers(kSalesAfter);
  stop = true;
  for (auto& t : tills) t.join();
  ASSERT_TRUE(soldBefore) << possums_[0]->log();
  ASSERT_TRUE(held) << servers_.log("standby.log");
  ASSERT_TRUE(drained) << servers_.log("standby.log");
  ASSERT_EQ(promotion, "");
  ASSERT_TRUE(soldAfter) << possums_[0]->log() << possums_[1]->log();

  // Service returned: the first sale sent after the kill and answered "true", and each
  // server answered "true" after the promotion without being restarted.
  Clock::time_point firstTrue = Clock::time_point::max();
  bool servedAgain[2] = {false, false};
  for (const Attempt& a : attempts_) {
    if (a.answer != "true" || a.sent < dead) continue;
    firstTrue = std::min(firstTrue, a.answered);
    if (a.sent > promoted) servedAgain[a.server] = true;
  }
  ASSERT_NE(firstTrue, Clock::time_point::max());
  auto ms = [](Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  };
  std::cout << "failover: first sale answered \"true\" " << ms(firstTrue - killed)
            << " ms after the kill, " << ms(firstTrue - promoting)
            << " ms after the promotion began (the promotion took " << ms(promoted - promoting)
            << " ms)\n";
  EXPECT_LT(firstTrue - promoted, std::chrono::seconds(30)) << "service did not return";
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(servedAgain[i]) << "server " << i << " did not serve again\n" << possums_[i]->log();
    EXPECT_TRUE(possums_[i]->running());
  }

  // A sale sent once the primary was dead waited for the promoted standby instead of failing:
  // the promotion ended within the pool's bound on the wait for a writable server.
  for (const Attempt& a : attempts_) {
    if (a.sent > dead && promoted - a.sent < kWaitForWritable) {
      EXPECT_NE(a.answer, "false")
          << "sale " << a.id << " sent " << ms(a.sent - dead) << " ms after the primary died";
    }
  }

  // Exactly once: the stored sales are those answered "true", each whole; the stock is exact.
  std::set<int> stored;
  for (const std::string& id : postgresQuery(shop, "SELECT id FROM invoices"))
    stored.insert(std::stoi(id));
  std::set<int> confirmed;
  for (const auto& [id, answer] : finalAnswers_) {
    if (answer == "true") {
      confirmed.insert(id);
      EXPECT_TRUE(stored.count(id)) << "sale " << id << " answered \"true\" is lost";
    } else if (answer == "false") {
      EXPECT_FALSE(stored.count(id)) << "sale " << id << " answered \"false\" is stored";
    } else {
      ADD_FAILURE() << "sale " << id << " got no answer within " << kSaleGiveUp.count() << " s";
    }
  }
  for (int id : stored)
    EXPECT_TRUE(confirmed.count(id)) << "sale " << id << " is stored but was not confirmed";
  // The kill met a commit under way, which the standby then stored: the case to be proven.
  int inDoubt = 0;
  for (const Attempt& a : attempts_)
    inDoubt += a.sent < killed && a.answered > killed && stored.count(a.id);
  EXPECT_GE(inDoubt, 1) << "no sale was inside its commit when the primary died";
  EXPECT_EQ(postgresQuery(shop,
                          "SELECT count(*) FROM invoices i WHERE (SELECT count(*) FROM "
                          "invoicePositions p WHERE p.invoiceId = i.id) <> 2"),
            std::vector<std::string>{"0"})
      << "a sale is stored in part or booked twice";
  EXPECT_EQ(postgresQuery(shop,
                          "SELECT count(*) FROM invoicePositions p WHERE NOT EXISTS "
                          "(SELECT 1 FROM invoices i WHERE i.id = p.invoiceId)"),
            std::vector<std::string>{"0"});
  const double expected = std::stod(startingStock[0]) - 3.0 * static_cast<double>(stored.size());
  const std::vector<std::string> stock =
      postgresQuery(shop, "SELECT stockqty FROM products WHERE id = '1'");
  ASSERT_EQ(stock.size(), 1u);
  EXPECT_EQ(std::stod(stock[0]), expected) << stored.size() << " sales stored";
}

}  // namespace
}  // namespace possum::testing
