// The counts kept in the database stay equal to COUNT(*) whoever changes the rows and however:
// plain SQL as the sqlite3 shell or a restore sends it (REPLACE, INSERT OR IGNORE, upserts,
// keys moved onto others, with SQLite's recursive triggers off and on), concurrent writers in
// other processes, and a writer killed in the middle of its transaction. A database without
// the shop's tables is left as it is; one that cannot take the counts is counted row by row.
#include "database/kept_counts.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "database/invoice_store.h"
#include "database/postgres.h"
#include "database/postgres_database.h"
#include "database/schema.h"
#include "database/statistics.h"
#include "support/database_fixture.h"
#include "support/postgres.h"

namespace possum::testing {
namespace {

// Pairs by index with the names below: entry i of one stands for the same table as entry i of the
// other, so both must change together.
constexpr CountedTable kAllTables[] = {CountedTable::kProducts, CountedTable::kTaxes,
                                       CountedTable::kDiscounts, CountedTable::kInvoices};
constexpr const char* kTableNames[] = {"products", "taxes", "discounts", "invoices"};

// What other programs send: each change is run as it stands, and a change that SQLite refuses
// (a duplicate key without OR) must leave the counts as they were, too.
struct Change {
  // Names the change in a failure message.
  const char* what;
  const char* sql;
  // True where SQLite must reject the statement; runChanges() then expects exec() to fail and the
  // counts to stay as they were.
  bool refused = false;
};

// The order matters, as each change works on the rows the earlier ones left. Among these product
// ids, a, b and c make 3, d makes 4 and e makes 5. Moving e to f keeps 5, moving f onto a removes
// the old a and leaves 4, and deleting b leaves 3. DELETE without WHERE is listed because SQLite
// can clear a whole table without visiting its rows.
const Change kChanges[] = {
    {"rows inserted", "INSERT INTO products(id, title) VALUES ('a', 'A'), ('b', 'B'), ('c', 'C')"},
    {"a row replaced", "REPLACE INTO products(id, title) VALUES ('a', 'A again')"},
    {"a new row by INSERT OR REPLACE", "INSERT OR REPLACE INTO products(id, title) VALUES ('d', 'D')"},
    {"an existing row ignored", "INSERT OR IGNORE INTO products(id, title) VALUES ('a', 'A3')"},
    {"a new row after the ignored one", "INSERT INTO products(id, title) VALUES ('e', 'E')"},
    {"a duplicate refused", "INSERT INTO products(id, title) VALUES ('e', 'E2')", true},
    {"an upsert of an existing row",
     "INSERT INTO products(id, title) VALUES ('e', 'E3') ON CONFLICT(id) DO UPDATE SET title = "
     "excluded.title"},
    {"a key moved to a free one", "UPDATE products SET id = 'f' WHERE id = 'e'"},
    {"a key moved onto another row", "UPDATE OR REPLACE products SET id = 'a' WHERE id = 'f'"},
    {"a key moved onto another row refused", "UPDATE products SET id = 'a' WHERE id = 'b'", true},
    {"a row deleted", "DELETE FROM products WHERE id = 'b'"},
    {"a tax with the id -1", "INSERT INTO taxes VALUES (-1, 'minus', '0.1')"},
    {"a tax whose id SQLite picks", "INSERT INTO taxes(name, percentage) VALUES ('auto', '0.2')"},
    {"the tax -1 replaced", "REPLACE INTO taxes VALUES (-1, 'minus again', '0.1')"},
    {"invoices", "INSERT INTO invoices(id, date) VALUES (1, 'd'), (2, 'd'), (3, 'd')"},
    {"an invoice replaced", "REPLACE INTO invoices(id, date) VALUES (2, 'e')"},
    {"discounts added and all deleted",
     "INSERT INTO discounts VALUES (1, 'x', '0.1'), (2, 'y', '0.2'); DELETE FROM discounts"},
    {"a discount after that", "INSERT INTO discounts VALUES (3, 'z', '0.3')"},
    {"a transaction rolled back",
     "BEGIN; INSERT INTO invoices(id, date) VALUES (10, 'd'); DELETE FROM products; ROLLBACK"},
};

class KeptCountsTest : public DatabaseTest {
 protected:
  // The fixture's database must come with the shop's tables but without counts, otherwise
  // keepCounts() would not answer kAdded. Every test of this class therefore starts with counts in
  // place.
  void SetUp() override {
    DatabaseTest::SetUp();
    LogCapture log;
    ASSERT_EQ(keepCounts(session_), KeptCounts::kAdded);
    const std::string text = log.text();
    EXPECT_NE(text.find("Keep the counts of the shop's tables"), std::string::npos) << text;
  }

  // Every kept count against COUNT(*), read on a fresh handle as a request would.
  void expectExact(const std::string& after) {
    Session reader = openSession(path_);
    for (size_t i = 0; i < std::size(kAllTables); ++i) {
      // No table can have -1 rows, so a read that fails without setting the count cannot pass for
      // a match.
      int64_t kept = -1;
      EXPECT_TRUE(readKeptCount(reader, kAllTables[i], kept)) << after;
      EXPECT_EQ(std::to_string(kept), value(std::string("SELECT COUNT(*) FROM ") + kTableNames[i]))
          << kTableNames[i] << " after " << after;
    }
  }

  void runChanges() {
    for (const Change& change : kChanges) {
      Status status = db_.exec(change.sql);
      EXPECT_EQ(status.ok, !change.refused) << change.what << ": " << status.error;
      // A change that fails halfway could leave its BEGIN open. Ending it here keeps the next
      // change out of that transaction.
      if (db_.inTransaction()) (void)db_.rollback();
      // Compared after each change, not once at the end, so that two errors cannot cancel out and
      // the message names the change at fault.
      expectExact(change.what);
    }
  }
};

TEST_F(KeptCountsTest, StayExactThroughEveryKindOfChange) {
  runChanges();
  // The counts were kept, not counted: the table holds them.
  EXPECT_EQ(value("SELECT n FROM keptCounts WHERE tableName = 'products'"),
            value("SELECT COUNT(*) FROM products"));
}

TEST_F(KeptCountsTest, StayExactWithRecursiveTriggersOn) {
  // SQLite fires delete triggers for the rows REPLACE removes only while this is on. The same
  // changes must give the same counts both ways, neither missing the removed row nor subtracting
  // it twice.
  sql("PRAGMA recursive_triggers = ON");
  runChanges();
}

TEST_F(KeptCountsTest, AreAddedOnceAndFoundAfterwards) {
  // Rows added between the two starts: the second must go on from the current counts.
  sql("INSERT INTO invoices(id, date) VALUES (1, 'd'), (2, 'd')");
  LogCapture log;
  Session again = openSession(path_);
  EXPECT_EQ(keepCounts(again), KeptCounts::kPresent);
  EXPECT_EQ(log.text(), "");
  expectExact("a second start");
  // Index names are unique within a database, so 2 means that both exist.
  EXPECT_EQ(value("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN "
                  "('invoicePositions_by_invoice', 'invoices_by_id')"),
            "2");
}

// Every window of the invoices, read through the index of ids, against the ids in order.
void expectPagesOfIds(Session& session, const std::vector<int64_t>& idsDescending) {
  // The caller must pass exactly the ids in the table, largest first, since the expected pages and
  // the total are both cut from this list.
  const int64_t total = static_cast<int64_t>(idsDescending.size());
  // A negative limit means no limit: the page runs to the last row.
  for (int64_t limit : {int64_t{1}, int64_t{3}, int64_t{-1}}) {
    // Starts before the first row and ends past the last, so offsets outside the list are covered
    // too.
    for (int64_t offset = -1; offset <= total + 1; ++offset) {
      Invoices page;
      ASSERT_TRUE(loadInvoices(session, page, limit, offset));
      std::vector<int64_t> got;
      // A page without a list counts as an empty one, as expected when the offset is at or past
      // the total.
      if (page.Invoices) {
        for (const Invoice& invoice : *page.Invoices) got.push_back(invoice.ID);
      }
      // With 7 ids, limit 3 and offset 5, from is 5 and to is min(7, 8) = 7, which gives the last
      // two ids. Offset -1 reads from the first row, and offset 8 is clamped to 7 and gives an
      // empty page.
      const int64_t from = std::clamp<int64_t>(offset, 0, total);
      const int64_t to = limit < 0 ? total : std::min(total, from + limit);
      EXPECT_EQ(got, std::vector<int64_t>(idsDescending.begin() + from, idsDescending.begin() + to))
          << "limit " << limit << " offset " << offset;
      // The total covers the whole table, whatever the window, even when the page is empty.
      EXPECT_EQ(page.TotalNrInvoices, total);
    }
  }
}

TEST_F(KeptCountsTest, PagesFurtherDownHoldTheSameRowsInTheSameOrder) {
  // Inserted out of order, with a negative id, zero and one too large for 32 bits, so neither
  // insertion order nor a narrowed id can give the expected pages.
  sql("INSERT INTO invoices(id, date) VALUES (7, 'd'), (-3, 'd'), (12, 'd'), (0, 'd'), "
      "(9000000000, 'd'), (5, 'd'), (6, 'd')");
  expectPagesOfIds(session_, {9000000000, 12, 7, 6, 5, 0, -3});
}

TEST_F(KeptCountsTest, ATableMadeAnewIsCountedRowByRowUntilTheNextStartKeepsItAgain) {
  sql("INSERT INTO taxes VALUES (1, 'a', '0.1'), (2, 'b', '0.2')");
  // A restore that drops the table and makes it anew takes its triggers with it.
  sql("DROP TABLE taxes; CREATE TABLE taxes (id integer NOT NULL PRIMARY KEY, name TEXT NOT "
      "NULL, percentage TEXT NOT NULL); INSERT INTO taxes VALUES (5, 'c', '0.3')");
  int64_t kept = -1;
  // The read must report failure here; a number left from the old table would be wrong.
  EXPECT_FALSE(readKeptCount(session_, CountedTable::kTaxes, kept));
  Statistic statistic;
  EXPECT_TRUE(loadStatistic(session_, statistic));
  // Two taxes were there before the drop and one is there now, so 1 can only come from the rows
  // themselves.
  EXPECT_EQ(statistic.NrOfTaxes, 1);

  LogCapture quiet;
  // One table without its triggers is enough for kAdded instead of kPresent, though the other
  // three were left alone.
  EXPECT_EQ(keepCounts(session_), KeptCounts::kAdded);
  expectExact("the next start");
}

TEST_F(KeptCountsTest, AWriterKilledInTheMiddleOfItsTransactionLeavesThemExact) {
  sql("INSERT INTO invoices(id, date) VALUES (1, 'd')");
  // Another process begins a large change and is killed before its commit; its journal is
  // rolled back by the next reader, counts and rows alike.
  int ready[2];
  // The pipe tells the parent when the child's changes are made but not committed.
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child opens a handle of its own, because an SQLite connection must not be carried across
    // a fork.
    sqlite3* db = nullptr;
    sqlite3_open(path_.c_str(), &db);
    // With so small a cache SQLite has to write changed pages to the file before the commit, so
    // the kill leaves a file that really needs its journal. The statement adds ids 100 to 20000,
    // which is 19901 rows, and deletes invoice 1.
    sqlite3_exec(db,
                 "PRAGMA cache_size = 1; BEGIN; WITH RECURSIVE n(i) AS (SELECT 100 UNION ALL "
                 "SELECT i + 1 FROM n WHERE i < 20000) INSERT INTO invoices(id, date) "
                 "SELECT i, 'd' FROM n; DELETE FROM invoices WHERE id = 1",
                 nullptr, nullptr, nullptr);
    (void)!::write(ready[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  char byte = 0;
  // Blocks until the child has run its SQL, so that the kill falls inside the open transaction.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  expectExact("a writer killed in its transaction");
  // Invoice 1 is back and none of the 19901 new rows remain.
  EXPECT_EQ(value("SELECT COUNT(*) FROM invoices"), "1");
}

TEST_F(KeptCountsTest, ConcurrentWritersInSeveralProcessesLeaveThemExact) {
  // Four processes insert, replace and delete invoices at once, each through its own handle;
  // SQLite's file locks take them in turns.
  std::vector<pid_t> children;
  for (int p = 0; p < 4; ++p) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      sqlite3* db = nullptr;
      sqlite3_open(path_.c_str(), &db);
      // Waits up to ten seconds for another writer's lock instead of failing at once with
      // SQLITE_BUSY.
      sqlite3_busy_timeout(db, 10000);
      // A failed expectation in a child would not reach the parent's test result, so the child
      // counts its errors and reports them through its exit status.
      int failures = 0;
      for (int i = 0; i < 200; ++i) {
        // Ids stay within 0 to 59, so the processes keep meeting on the same rows. Process 1 at i
        // = 2 gets (14 + 13) % 60 = 27 and deletes it. As 60 is a multiple of 3, the ids a process
        // deletes are never ones it inserts itself: its deletes hit rows written by the others, or
        // none.
        const int id = (i * 7 + p * 13) % 60;
        const std::string sql =
            i % 3 == 2 ? "DELETE FROM invoices WHERE id = " + std::to_string(id)
                       : "REPLACE INTO invoices(id, date) VALUES (" + std::to_string(id) + ", 'p')";
        // Deleting an id that is not there still returns SQLITE_OK, so only real errors are
        // counted.
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) ++failures;
      }
      sqlite3_close(db);
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(child);
  }
  // All writers must have ended before the counts are compared with the rows.
  for (pid_t child : children) {
    int status = -1;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed";
  }
  expectExact("concurrent writers");
}

TEST(KeptCountsFile, AFileWithoutTheShopsTablesIsLeftExactlyAsItIs) {
  TempDir dir("db");
  const std::string path = dir.file("empty.db");
  { std::ofstream(path, std::ios::binary); }
  {
    Session session = openSession(path);
    LogCapture log;
    EXPECT_EQ(keepCounts(session), KeptCounts::kNoShop);
    EXPECT_EQ(log.text(), "");
  }
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  // SQLite writes nothing to an empty file until the first change, so a size of 0 shows that not
  // even a header was written.
  EXPECT_EQ(after.st_size, 0);
}

TEST(KeptCountsFile, AFileThatCannotTakeThemIsCountedRowByRow) {
  TempDir dir("db");
  const std::string path = dir.file("shop.db");
  {
    // This handle is closed before the read-only one opens, and keepCounts() is not called on it,
    // so the file has tables and a row but no counts.
    Session session = openSession(path);
    LogCapture quiet;
    ASSERT_TRUE(createTables(session));
    ASSERT_TRUE(session.sqlite().exec("INSERT INTO invoices(id, date) VALUES (1, 'd')").ok);
  }
  // Read-only as far as this handle goes, whoever runs the test.
  Session session(std::make_unique<Db>("file:" + path + "?mode=ro"));
  ASSERT_TRUE(session.sqlite().isOpen()) << session.sqlite().openError();
  LogCapture log;
  EXPECT_EQ(keepCounts(session), KeptCounts::kFailed);
  const std::string text = log.text();
  EXPECT_NE(text.find("counting rows instead"), std::string::npos) << text;
  Statistic statistic;
  EXPECT_TRUE(loadStatistic(session, statistic));
  // A failed keepCounts() costs only the shortcut: the statistic is still right.
  EXPECT_EQ(statistic.NrOfInvoices, 1);
}

// ---- PostgreSQL ----

class KeptCountsPostgres : public ::testing::Test {
 protected:
  // A skip here also keeps the test's body from running. The invoice goes in before keepCounts(),
  // so the first count has to come from rows already there, and the tables, row and counts are
  // committed together.
  void SetUp() override {
    SKIP_WITHOUT_POSTGRES();
    scratch_ = std::make_unique<ScratchPostgres>();
    database_ = std::make_unique<PostgresDatabase>(scratch_->conninfo(), 8);
    Session session = database_->write();
    LogCapture quiet;
    ASSERT_TRUE(session.postgres()->begin().ok);
    ASSERT_TRUE(createTables(session));
    ASSERT_TRUE(session.postgres()->exec("INSERT INTO invoices(id, date) VALUES (1, 'd')").ok);
    ASSERT_EQ(keepCounts(session), KeptCounts::kAdded);
    ASSERT_TRUE(session.postgres()->commit().ok);
  }

  void expectExact(const std::string& after) {
    Session reader = database_->read();
    for (size_t i = 0; i < std::size(kAllTables); ++i) {
      int64_t kept = -1;
      EXPECT_TRUE(readKeptCount(reader, kAllTables[i], kept)) << after;
      const std::vector<std::string> counted =
          scratch_->query(std::string("SELECT COUNT(*) FROM ") + kTableNames[i]);
      // Stops before counted[0] is read if the query gave no row.
      ASSERT_EQ(counted.size(), 1u);
      EXPECT_EQ(std::to_string(kept), counted[0]) << kTableNames[i] << " after " << after;
    }
  }

  // Declared before database_ and so destroyed after it: the connections go before the database
  // they lead to.
  std::unique_ptr<ScratchPostgres> scratch_;
  std::unique_ptr<PostgresDatabase> database_;
};

TEST_F(KeptCountsPostgres, StayExactThroughEveryKindOfChange) {
  expectExact("the start");
  // Run in order: the products a, b and c make 3, the upsert keeps 3, the next insert adds only d,
  // and the delete finds a and b but no zz, leaving c and e. TRUNCATE is a case of its own because
  // PostgreSQL fires no row-level delete triggers for it.
  const char* changes[] = {
      "INSERT INTO products(id, title) VALUES ('a', 'A'), ('b', 'B'), ('c', 'C')",
      "INSERT INTO products(id, title) VALUES ('a', 'A2') ON CONFLICT (id) DO UPDATE SET title "
      "= EXCLUDED.title",
      "INSERT INTO products(id, title) VALUES ('a', 'A3'), ('d', 'D') ON CONFLICT DO NOTHING",
      "UPDATE products SET id = 'e' WHERE id = 'd'",
      "DELETE FROM products WHERE id IN ('a', 'b', 'zz')",
      "INSERT INTO taxes VALUES (1, 't', '0.1'), (2, 'u', '0.2')",
      "TRUNCATE taxes",
      "INSERT INTO discounts VALUES (1, 'd', '0.1')",
      "BEGIN; INSERT INTO invoices(id, date) VALUES (2, 'd'); ROLLBACK",
  };
  for (const char* change : changes) {
    scratch_->query(change);
    expectExact(change);
  }
}

TEST_F(KeptCountsPostgres, PagesFurtherDownHoldTheSameRowsInTheSameOrder) {
  scratch_->query("INSERT INTO invoices(id, date) VALUES (7, 'd'), (-3, 'd'), (12, 'd'), "
                  "(9000000000, 'd'), (5, 'd')");
  Session session = database_->read();
  // Invoice 1 comes from SetUp() and belongs in the list.
  expectPagesOfIds(session, {9000000000, 12, 7, 5, 1, -3});
}

TEST_F(KeptCountsPostgres, ConcurrentWritersLeaveThemExactAndAreFoundOnTheNextStart) {
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 50; ++i) {
        // Each writer has its own range, 100 to 149 for the first and 3100 to 3149 for the last,
        // so no insert meets a duplicate key or invoice 1.
        const std::string id = std::to_string(100 + w * 1000 + i);
        scratch_->query("INSERT INTO invoices(id, date) VALUES (" + id + ", 'w')");
        // Every second invoice is deleted again: 25 remain per writer, 101 in all with the one
        // from SetUp().
        if (i % 2 == 0) scratch_->query("DELETE FROM invoices WHERE id = " + id);
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  expectExact("concurrent writers");

  Session session = database_->write();
  LogCapture log;
  ASSERT_TRUE(session.postgres()->begin().ok);
  // The next start must find the counts and, as the empty log below shows, do so silently.
  EXPECT_EQ(keepCounts(session), KeptCounts::kPresent);
  ASSERT_TRUE(session.postgres()->commit().ok);
  EXPECT_EQ(log.text(), "");
}

}  // namespace
}  // namespace possum::testing
