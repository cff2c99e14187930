#include "database/group_commit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/waiting.h"
#include "database/invoice_store.h"
#include "database/product_store.h"
#include "database/sqlite_database.h"
#include "support/database_fixture.h"
#include "support/eventually.h"

namespace possum {
namespace {

using testing::DatabaseTest;
using testing::eventually;
using testing::LogCapture;

Invoices oneSale(int64_t id, const std::string& product = "p1", double qty = 1,
                 const std::string& productName = "") {
  Position position;
  position.ProductID = product;
  position.ProductName = productName;
  position.Qty = qty;
  Invoice invoice;
  invoice.ID = id;
  invoice.Date = "2024-05-01";
  invoice.Table = "T1";
  invoice.Customer.Name = "Alice";
  invoice.Positions = std::vector<Position>{position};
  Invoices invoices;
  invoices.Invoices = std::vector<Invoice>{invoice};
  return invoices;
}

// Holds a sale inside its statements until opened, so that the sales that come meanwhile
// queue up behind its commit as they would behind a slow disk.
class Gate {
 public:
  void waitUntilOpen() {
    std::unique_lock lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  void waitUntilEntered() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return entered_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
};

bool answered(std::future<bool>& sale) {
  return sale.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

class GroupCommitTest : public DatabaseTest {
 protected:
  GroupCommitTest() { withShopApiTables_ = false; }
  void SetUp() override {
    DatabaseTest::SetUp();
    LogCapture quiet;
    ASSERT_TRUE(
        insertProduct(session_, "p1", "T", "", "1.000000", "1.000000", 0, 0, "100", "", 0, ""));
  }

  // A sale that leads a group of its own and waits inside its statements until the gate opens;
  // with `store`, it records invoice 1 first.
  std::future<bool> leadHeldAt(Gate& gate, bool store = true) {
    std::future<bool> sale = std::async(std::launch::async, [this, &gate, store] {
      return database_.recordSale([&, store](Session& session) {
        const bool ok = !store || storeSale(session, oneSale(1));
        gate.waitUntilOpen();
        return ok;
      }) == SaleOutcome::kStored;
    });
    gate.waitUntilEntered();
    return sale;
  }

  // Starts a sale and returns once it waits in the queue, behind those started before it.
  std::future<bool> queue(SaleStatements statements) {
    const std::size_t before = database_.sales().queued();
    std::future<bool> sale = std::async(std::launch::async, [this, statements] {
      return database_.recordSale(statements) == SaleOutcome::kStored;
    });
    EXPECT_TRUE(eventually([&] { return database_.sales().queued() == before + 1; }));
    return sale;
  }

  std::future<bool> queue(const Invoices& invoices) {
    return queue([invoices](Session& session) { return storeSale(session, invoices); });
  }

  std::string stock() { return value("SELECT stockqty FROM products WHERE id = 'p1'"); }
  std::string storedIds() {
    return value("SELECT group_concat(id) FROM (SELECT id FROM invoices ORDER BY id)");
  }

  SqliteDatabase database_{path_};
};

TEST_F(GroupCommitTest, SalesThatQueueBehindACommitShareTheNextOneUpToTheBound) {
  constexpr int kQueued = static_cast<int>(GroupCommit::kMaxGroup) + 6;
  LogCapture log;
  Gate gate;
  std::future<bool> first = leadHeldAt(gate);
  std::vector<std::future<bool>> queued;
  for (int id = 2; id < 2 + kQueued; ++id) queued.push_back(queue(oneSale(id)));
  gate.open();

  EXPECT_TRUE(first.get());
  for (std::future<bool>& sale : queued) EXPECT_TRUE(sale.get());
  const GroupCommit::Counts counts = database_.sales().counts();
  EXPECT_EQ(counts.sales, 1u + kQueued);
  EXPECT_EQ(counts.groups, 3u);  // the first alone, then a full group, then the rest
  EXPECT_EQ(counts.commits, 3u);
  EXPECT_EQ(counts.largest, GroupCommit::kMaxGroup);
  EXPECT_EQ(stock(), std::to_string(100 - 1 - kQueued) + ".000000");
  EXPECT_EQ(value("SELECT COUNT(*) FROM invoices"), std::to_string(1 + kQueued));
  EXPECT_EQ(value("SELECT COUNT(*) FROM invoicePositions"), std::to_string(1 + kQueued));

  // Every sale logs its own transaction lines, as a sale alone does.
  int starting = 0;
  int committing = 0;
  for (const std::string& line : log.lines()) {
    starting += line == "Starting transaction for inserting invoices records ...";
    committing += line == "Committing transaction";
  }
  EXPECT_EQ(starting, 1 + kQueued);
  EXPECT_EQ(committing, 1 + kQueued);
}

TEST_F(GroupCommitTest, AFailingSaleRollsBackAloneWhileTheOthersOfItsGroupAreStored) {
  sql("CREATE TRIGGER refuse BEFORE INSERT ON invoicePositions WHEN NEW.invoiceId = 666 "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  LogCapture log;
  Gate gate;
  std::future<bool> first = leadHeldAt(gate);
  std::future<bool> before = queue(oneSale(2));
  std::future<bool> failing = queue(oneSale(666, "p1", 5));
  std::future<bool> after = queue(oneSale(3));
  gate.open();

  EXPECT_TRUE(first.get());
  EXPECT_TRUE(before.get());
  EXPECT_FALSE(failing.get());
  EXPECT_TRUE(after.get());
  EXPECT_EQ(storedIds(), "1,2,3");
  EXPECT_EQ(value("SELECT COUNT(*) FROM invoicePositions WHERE invoiceId = 666"), "0");
  EXPECT_EQ(stock(), "97.000000");  // the refused sale's invoice row and booking went with it
  const GroupCommit::Counts counts = database_.sales().counts();
  EXPECT_EQ(counts.groups, 2u);
  EXPECT_EQ(counts.commits, 2u);
  const std::vector<std::string> lines = log.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "refused"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Something failed, rolling back transaction"),
            1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Committing transaction"), 3);
}

TEST_F(GroupCommitTest, ACommitThatFailsFailsEverySaleOfItsGroupAndStoresNone) {
  Gate gate;
  LogCapture log;
  // The first sale writes nothing, so that its own commit needs no lock.
  std::future<bool> first = leadHeldAt(gate, /*store=*/false);
  std::future<bool> one = queue(oneSale(2));
  std::future<bool> two = queue([](Session& session) {
    // Shortens the wait for the reader's lock at the commit to keep the test quick.
    return storeSale(session, oneSale(3)) && session.sqlite().exec("PRAGMA busy_timeout = 50").ok;
  });
  // Another handle in the middle of a read keeps the group's commit from writing the file.
  Db reader(path_);
  Statement hold;
  ASSERT_TRUE(reader.prepare("SELECT * FROM products", hold).ok);
  ASSERT_EQ(hold.next(), Statement::Step::kRow);
  gate.open();

  EXPECT_TRUE(first.get());
  EXPECT_FALSE(one.get());
  EXPECT_FALSE(two.get());
  hold.reset();
  const std::vector<std::string> lines = log.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "Committing transaction");
  EXPECT_EQ(lines.back(), "database is locked");
  EXPECT_EQ(value("SELECT COUNT(*) FROM invoices"), "0");
  EXPECT_EQ(stock(), "100");
  EXPECT_EQ(database_.sales().counts().commits, 1u);
}

TEST_F(GroupCommitTest, WhenTheDatabaseEndsTheTransactionNoSaleInItIsStored) {
  Gate gate;
  LogCapture quiet;
  std::future<bool> first = leadHeldAt(gate);
  std::future<bool> earlier = queue(oneSale(2));
  // A disk that fills up in the middle of this sale: SQLite rolls back the whole transaction.
  std::future<bool> full = queue([](Session& session) {
    Db& db = session.sqlite();
    std::string limit;
    EXPECT_TRUE(
        db.forEachRow("PRAGMA max_page_count", [&](RowReader& row) { row.text(limit); }).ok);
    std::string pages;
    EXPECT_TRUE(db.forEachRow("PRAGMA page_count", [&](RowReader& row) { row.text(pages); }).ok);
    EXPECT_TRUE(db.exec("PRAGMA max_page_count = " + pages).ok);
    const bool ok = storeSale(session, oneSale(4, "p1", 1, std::string(256 * 1024, 'x')));
    EXPECT_TRUE(db.exec("PRAGMA max_page_count = " + limit).ok);
    return ok;
  });
  std::future<bool> later = queue(oneSale(3));
  gate.open();

  EXPECT_TRUE(first.get());
  EXPECT_FALSE(earlier.get()) << "its savepoint was released, but the transaction was lost";
  EXPECT_FALSE(full.get());
  EXPECT_TRUE(later.get()) << "a sale after the loss starts a transaction of its own";
  EXPECT_EQ(storedIds(), "1,3");
  EXPECT_EQ(stock(), "98.000000");
  EXPECT_EQ(value("SELECT COUNT(*) FROM invoicePositions"), "2");
}

TEST_F(GroupCommitTest, NoSaleOfAGroupAnswersBeforeItsCommitHasSucceeded) {
  Gate gate;
  LogCapture quiet;
  std::future<bool> first = leadHeldAt(gate, /*store=*/false);
  std::atomic<bool> statementsDone{false};
  std::future<bool> one = queue(oneSale(2));
  std::future<bool> two = queue([&](Session& session) {
    const bool ok = storeSale(session, oneSale(3));
    statementsDone = true;
    return ok;
  });
  Db reader(path_);
  Statement hold;
  ASSERT_TRUE(reader.prepare("SELECT * FROM products", hold).ok);
  ASSERT_EQ(hold.next(), Statement::Step::kRow);
  gate.open();
  EXPECT_TRUE(first.get());

  // Both sales have run their statements; the commit waits for the reader to finish.
  ASSERT_TRUE(eventually([&] { return statementsDone.load(); }));
  EXPECT_FALSE(answered(one));
  EXPECT_FALSE(answered(two));
  // The reader, still inside its read, sees none of the group's rows.
  std::string seen;
  EXPECT_TRUE(
      reader.forEachRow("SELECT COUNT(*) FROM invoices", [&](RowReader& row) { row.text(seen); })
          .ok);
  EXPECT_EQ(seen, "0");
  hold.reset();

  EXPECT_TRUE(one.get());
  EXPECT_TRUE(two.get());
  EXPECT_EQ(storedIds(), "2,3");
}

// A sale's whole wait, for the group before it and then for locks, stays within the busy
// time-out: what it waited in the queue is taken off the time its group may wait for a lock.
TEST_F(GroupCommitTest, TheWaitForTheGroupBeforeCountsAgainstTheBusyTimeOut) {
  constexpr int kHeldMs = 300;
  LogCapture quiet;
  Gate gate;
  std::future<bool> first = leadHeldAt(gate);
  int64_t timeoutMs = -1;
  std::future<bool> queued = queue([&](Session& session) {
    timeoutMs = session.sqlite().busyTimeoutMs();  // what was left of its wait at the hand-out
    return storeSale(session, oneSale(2));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(kHeldMs));
  gate.open();
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(queued.get());
  EXPECT_GE(timeoutMs, 0);
  EXPECT_LE(timeoutMs, Db::kBusyTimeoutMs - kHeldMs);
  EXPECT_EQ(storedIds(), "1,2");
}

// Both the wait for a group and the leading of one, commit included, are waits for others, so
// that the thread's runner can hand its other connections on.
TEST_F(GroupCommitTest, SalesWaitingForTheirGroupAndTheLeaderSayTheyWaitForOthers) {
  struct Counter {
    std::atomic<int> now{0};
    std::atomic<int> begun{0};
  } counter;
  const WaitHooks hooks{[](void* c) {
                          ++static_cast<Counter*>(c)->now;
                          ++static_cast<Counter*>(c)->begun;
                        },
                        [](void* c) { --static_cast<Counter*>(c)->now; }, &counter};
  LogCapture quiet;
  Gate gate;
  std::future<bool> first = std::async(std::launch::async, [&] {
    setWaitHooks(&hooks);
    const bool stored = database_.recordSale([&](Session& session) {
      gate.waitUntilOpen();
      return storeSale(session, oneSale(1));
    }) == SaleOutcome::kStored;
    setWaitHooks(nullptr);
    return stored;
  });
  gate.waitUntilEntered();
  EXPECT_EQ(counter.now, 1) << "the leader of a group";
  std::vector<std::future<bool>> queued;
  for (int id = 2; id <= 3; ++id) {
    queued.push_back(std::async(std::launch::async, [&, id] {
      setWaitHooks(&hooks);
      const bool stored = recordInvoices(database_, oneSale(id)) == SaleOutcome::kStored;
      setWaitHooks(nullptr);
      return stored;
    }));
  }
  ASSERT_TRUE(eventually([&] { return database_.sales().queued() == 2u; }));
  ASSERT_TRUE(eventually([&] { return counter.now == 3; })) << counter.now;
  gate.open();
  EXPECT_TRUE(first.get());
  for (std::future<bool>& sale : queued) EXPECT_TRUE(sale.get());
  EXPECT_EQ(counter.now, 0);
  // Three sales, one of the two that waited then led the second group: four waits.
  EXPECT_EQ(counter.begun, 4);
}

TEST_F(GroupCommitTest, SalesFromManyThreadsAreAllStoredAndBookedExactly) {
  constexpr int kThreads = 8;
  constexpr int kSalesPerThread = 12;
  sql("UPDATE products SET stockqty = '1000' WHERE id = 'p1'");
  std::vector<int> refused(kThreads, 0);
  {
    LogCapture quiet;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kSalesPerThread; ++i) {
          if (recordInvoices(database_, oneSale(t * 1000 + i, "p1", 1.5)) != SaleOutcome::kStored)
            ++refused[t];
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  EXPECT_EQ(refused, std::vector<int>(kThreads, 0));
  EXPECT_EQ(stock(), "856.000000");  // 1000 - 96 sales x 1.5
  EXPECT_EQ(value("SELECT COUNT(*) FROM invoices"), "96");
  const GroupCommit::Counts counts = database_.sales().counts();
  EXPECT_EQ(counts.sales, 96u);
  EXPECT_EQ(counts.commits, counts.groups);
  EXPECT_LE(counts.largest, static_cast<std::size_t>(kThreads));
  EXPECT_EQ(database_.sales().queued(), 0u);
}

}  // namespace
}  // namespace possum
