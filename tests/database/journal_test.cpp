// The journal on both engines: every change and its entry are stored together or not at all,
// the chain shows a changed, removed or reordered entry, and on PostgreSQL entries committed by
// several writers at once, in any order, some rolled back, are sealed into one unbroken chain.
#include "database/journal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "database/invoice_store.h"
#include "database/journal_check.h"
#include "database/journal_sealer.h"
#include "database/product_store.h"
#include "database/rate_store.h"
#include "support/engine_database.h"
#include "support/eventually.h"
#include "support/samples.h"

namespace possum {
namespace {

using testing::Engine;
using testing::LogCapture;

const Actor kClerk{"POST /test", "clerk", ""};

Invoices batch(std::vector<Invoice> invoices) {
  Invoices out;
  out.Invoices = std::move(invoices);
  return out;
}

class JournalTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    if (GetParam() == Engine::kPostgres) SKIP_WITHOUT_POSTGRES();
    ASSERT_NO_FATAL_FAILURE(shop_.open(GetParam()));
  }

  bool storeProduct(const std::string& id, const Actor& actor = kClerk) {
    LogCapture quiet;
    Session session = shop_.database().write();
    return insertProduct(session, id, "Tea " + id, "", "1.500000", "0.500000", 0, 0, "10", "", 0,
                         "", actor);
  }

  // Seals what is committed and not sealed yet (on SQLite every entry is sealed already).
  void seal() {
    Session session = shop_.database().write();
    int64_t sealed = 0;
    do {
      sealed = sealJournal(session);
      ASSERT_GE(sealed, 0);
    } while (sealed > 0);
  }

  JournalCheck check() {
    Session session = shop_.database().read();
    return checkJournal(session);
  }

  int64_t entries() { return std::stoll(shop_.value("SELECT count(*) FROM journal")); }

  testing::EngineDatabase shop_;
};

// Each change of the stores, made by an actor: what it leaves behind when it succeeds.
struct StoreChange {
  const char* name;
  std::function<bool(Session&)> change;
  const char* refusedTable;  // where a refused write makes it fail
  const char* proof;         // a query whose first value shows the change made ("1") or not
};

const StoreChange kStoreChanges[] = {
    {"product stored",
     [](Session& s) {
       return insertProduct(s, "new", "Cake", "", "2.000000", "1.000000", 0, 0, "5", "", 0, "",
                            kClerk);
     },
     "products", "SELECT count(*) FROM products WHERE id = 'new'"},
    {"product removed", [](Session& s) { return deleteProduct(s, "old", kClerk); }, "",
     "SELECT 1 - count(*) FROM products WHERE id = 'old'"},
    {"tax stored",
     [](Session& s) { return insertRate(s, RateKind::kTax, 7, "VAT 7", "0.070000", kClerk); },
     "taxes", "SELECT count(*) FROM taxes WHERE id = 7"},
    {"discount removed", [](Session& s) { return deleteRate(s, RateKind::kDiscount, 3, kClerk); },
     "", "SELECT 1 - count(*) FROM discounts WHERE id = 3"},
    {"sale stored",
     [](Session& s) {
       return insertInvoices(s, batch({testing::sampleSale(42, {"old"})}), kClerk);
     },
     "invoicePositions", "SELECT count(*) FROM invoices WHERE id = 42"},
    {"invoice removed", [](Session& s) { return deleteInvoice(s, 9, kClerk); }, "",
     "SELECT 1 - count(*) FROM invoices WHERE id = 9"},
};

TEST_P(JournalTest, EveryChangeAndItsEntryAreStoredTogetherOrNotAtAll) {
  for (const StoreChange& c : kStoreChanges) {
    SCOPED_TRACE(c.name);
    // A stage of its own for each change: the rows that the removals remove.
    ASSERT_NO_FATAL_FAILURE(shop_.sql(
        "DELETE FROM journal; DELETE FROM products WHERE id IN ('old', 'new'); "
        "DELETE FROM taxes WHERE id = 7; DELETE FROM discounts WHERE id = 3; "
        "DELETE FROM invoices WHERE id IN (9, 42); DELETE FROM invoicePositions;"
        "INSERT INTO products(id, title, description, price, costprice, tax, discount, stockqty, "
        "category, attr, image) VALUES ('old', 'Tea', '', '1', '1', 0, 0, '3', '', 0, '');"
        "INSERT INTO discounts(id, name, percentage) VALUES (3, 'Staff', '0.1');"
        "INSERT INTO invoices(id, date, checkoutStatus, checkoutType, costPrice, discount, "
        "givenCash, returnedCash, totalCash, tax, tableName, customerName, customerAddress, "
        "customerEmail) VALUES (9, 'd', 'paid', 'cash', '1', '0', '1', '0', '1', '0', '', '', "
        "'', '')"));
    LogCapture quiet;

    // The journal refuses the entry: the change is taken back with it.
    ASSERT_NO_FATAL_FAILURE(shop_.refuseInserts("journal"));
    {
      Session session = shop_.database().write();
      EXPECT_FALSE(c.change(session));
    }
    EXPECT_EQ(shop_.value(c.proof), "0");
    EXPECT_EQ(entries(), 0);
    ASSERT_NO_FATAL_FAILURE(
        shop_.sql("DROP TRIGGER refuse_journal" +
                  std::string(GetParam() == Engine::kPostgres ? " ON journal" : "")));

    // The change itself fails: no entry.
    if (*c.refusedTable != '\0') {
      ASSERT_NO_FATAL_FAILURE(shop_.refuseInserts(c.refusedTable));
      {
        Session session = shop_.database().write();
        EXPECT_FALSE(c.change(session));
      }
      EXPECT_EQ(shop_.value(c.proof), "0");
      EXPECT_EQ(entries(), 0);
      ASSERT_NO_FATAL_FAILURE(
          shop_.sql("DROP TRIGGER refuse_" + std::string(c.refusedTable) +
                    (GetParam() == Engine::kPostgres ? " ON " + std::string(c.refusedTable) : "")));
    }

    // Both stored: exactly one entry, naming the actor.
    {
      Session session = shop_.database().write();
      EXPECT_TRUE(c.change(session));
    }
    EXPECT_EQ(shop_.value(c.proof), "1");
    EXPECT_EQ(entries(), 1);
    EXPECT_EQ(shop_.value("SELECT route || ' ' || userName FROM journal"), "POST /test clerk");
  }
}

TEST_P(JournalTest, ChangesMadeOutsideTheRoutesAreNotJournaled) {
  ASSERT_TRUE(storeProduct("1", Actor{}));
  EXPECT_EQ(entries(), 0);
}

// What a change of the stored journal looks like to the check: the place of the first broken
// entry, in a chain of five.
TEST_P(JournalTest, AChangedRemovedOrReorderedEntryIsFoundWhereItIs) {
  // Given a hash that fits its new content after the entry before it, a changed entry passes
  // itself, and the next one no longer follows it.
  const auto rehashed = [&] {
    const std::string previous = shop_.value("SELECT hash FROM journal WHERE seq = 2");
    return "UPDATE journal SET at = '', route = '', userName = '', change = '{}', hash = '" +
           journalEntryHash(3, "", "", "", "{}", previous) + "' WHERE seq = 3";
  };
  const struct {
    const char* name;
    std::function<std::string()> sql;
    int64_t broken;
  } cases[] = {
      {"untouched", [] { return ""; }, 0},
      {"changed content",
       [] { return "UPDATE journal SET change = replace(change, 'Tea 3', 'Tea 9') WHERE seq = 3"; },
       3},
      {"changed user", [] { return "UPDATE journal SET userName = 'owner' WHERE seq = 2"; }, 2},
      {"removed", [] { return "DELETE FROM journal WHERE seq = 3"; }, 3},
      {"first removed", [] { return "DELETE FROM journal WHERE seq = 1"; }, 1},
      {"reordered",
       [] {
         return "UPDATE journal SET seq = -2 WHERE seq = 2; UPDATE journal SET seq = 2 WHERE "
                "seq = 3; UPDATE journal SET seq = 3 WHERE seq = -2";
       },
       2},
      {"changed and rehashed", rehashed, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(shop_.sql("DELETE FROM journal"));
    for (int i = 1; i <= 5; ++i) ASSERT_TRUE(storeProduct(std::to_string(i)));
    ASSERT_NO_FATAL_FAILURE(seal());
    if (const std::string sql = c.sql(); !sql.empty()) {
      ASSERT_NO_FATAL_FAILURE(shop_.sql(sql));
    }
    const JournalCheck result = check();
    EXPECT_TRUE(result.read) << result.problem;
    EXPECT_EQ(result.broken, c.broken) << result.problem;
    EXPECT_EQ(result.intact, c.broken == 0);
    EXPECT_EQ(result.sealed, c.broken == 0 ? 5 : c.broken - 1);
  }
}

TEST_P(JournalTest, TheCheckCountsEntriesNotSealedYetAndOnlyReads) {
  ASSERT_TRUE(storeProduct("1"));
  ASSERT_TRUE(storeProduct("2"));
  const JournalCheck before = check();
  EXPECT_TRUE(before.intact);
  // SQLite seals each entry as it is written; PostgreSQL leaves that to the sealer.
  const int64_t unsealed = GetParam() == Engine::kPostgres ? 2 : 0;
  EXPECT_EQ(before.pending, unsealed);
  EXPECT_EQ(before.sealed, 2 - unsealed);
  EXPECT_EQ(check().pending, unsealed);  // the check sealed nothing
  ASSERT_NO_FATAL_FAILURE(seal());
  const JournalCheck after = check();
  EXPECT_TRUE(after.intact);
  EXPECT_EQ(after.pending, 0);
  EXPECT_EQ(after.sealed, 2);
}

// The length /metrics shows: the sealed entries, not those waiting for the sealer, and no
// number at all (-1, logged) where the journal cannot be read.
TEST_P(JournalTest, TheLengthIsThePlaceOfTheLastSealedEntry) {
  auto length = [&] {
    Session session = shop_.database().read();
    return journalLength(session);
  };
  EXPECT_EQ(length(), 0);
  for (const char* id : {"1", "2", "3"}) ASSERT_TRUE(storeProduct(id));
  EXPECT_EQ(length(), GetParam() == Engine::kPostgres ? 0 : 3);
  ASSERT_NO_FATAL_FAILURE(seal());
  EXPECT_EQ(length(), 3);
  // Entries that are not the chain's end leave it as it is.
  ASSERT_NO_FATAL_FAILURE(shop_.sql("DELETE FROM journal WHERE seq = 2"));
  EXPECT_EQ(length(), 3);

  ASSERT_NO_FATAL_FAILURE(shop_.sql("ALTER TABLE journal RENAME TO journal_gone"));
  LogCapture log;
  EXPECT_EQ(length(), -1);
  EXPECT_NE(log.text().find("Cannot read the journal's length:"), std::string::npos) << log.text();
}

INSTANTIATE_TEST_SUITE_P(BothEngines, JournalTest,
                         ::testing::Values(Engine::kSqlite, Engine::kPostgres),
                         testing::engineName);

class PostgresJournalTest : public JournalTest {};

// Entries commit in another order than their numbers, and a rolled-back one leaves a number
// never used: the sealer seals what it finds committed, and the chain has no gap to wait for.
TEST_P(PostgresJournalTest, EntriesAreSealedAsTheyCommitWhateverTheirNumbers) {
  Session first = shop_.database().write();
  Session rolledBack = shop_.database().write();
  ASSERT_TRUE(first.postgres()->begin().ok);
  ASSERT_TRUE(rolledBack.postgres()->begin().ok);
  ASSERT_TRUE(insertProduct(first, "a", "A", "", "1", "1", 0, 0, "1", "", 0, "", kClerk));
  ASSERT_TRUE(insertProduct(rolledBack, "b", "B", "", "1", "1", 0, 0, "1", "", 0, "", kClerk));
  ASSERT_TRUE(storeProduct("c"));  // the highest number, committed first
  ASSERT_NO_FATAL_FAILURE(seal());
  EXPECT_EQ(check().sealed, 1);

  ASSERT_TRUE(rolledBack.postgres()->rollback().ok);
  ASSERT_TRUE(storeProduct("d"));
  ASSERT_NO_FATAL_FAILURE(seal());
  EXPECT_EQ(check().sealed, 2);  // the rolled-back number holds nothing up
  ASSERT_TRUE(first.postgres()->commit().ok);
  ASSERT_NO_FATAL_FAILURE(seal());

  const JournalCheck result = check();
  EXPECT_TRUE(result.intact) << result.problem;
  EXPECT_EQ(result.sealed, 3);
  EXPECT_EQ(result.pending, 0);
  EXPECT_EQ(shop_.column("SELECT change::json->'stored'->'product'->>'id' FROM journal "
                         "ORDER BY seq"),
            (std::vector<std::string>{"c", "d", "a"}));
}

// Two servers, each with its own pool and sealer, take sales and products at once.
TEST_P(PostgresJournalTest, TwoServersWritingAtOnceKeepOneUnbrokenChain) {
  std::unique_ptr<Database> other = shop_.openAnother();
  Database* servers[] = {&shop_.database(), other.get()};
  constexpr int kThreads = 4;
  constexpr int kWrites = 25;
  std::atomic<int> failures{0};
  {
    LogCapture quiet;
    JournalSealer sealerOne(*servers[0], std::chrono::milliseconds(1));
    JournalSealer sealerTwo(*servers[1], std::chrono::milliseconds(1));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        Database& server = *servers[t % 2];
        for (int i = 0; i < kWrites; ++i) {
          const std::string id = std::to_string(t * 1000 + i);
          bool ok = false;
          if (i % 2 == 0) {
            Session session = server.write();
            ok = insertProduct(session, id, "P", "", "1", "1", 0, 0, "1", "", 0, "", kClerk);
          } else {
            ok = recordInvoices(server, batch({testing::sampleSale(t * 1000 + i, {"1"})}),
                                kClerk) == SaleOutcome::kStored;
          }
          if (!ok) ++failures;
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_TRUE(testing::eventually([&] { return check().pending == 0; }));
  }
  EXPECT_EQ(failures.load(), 0);
  const JournalCheck result = check();
  EXPECT_TRUE(result.intact) << result.problem;
  EXPECT_EQ(result.sealed, kThreads * kWrites);
  EXPECT_EQ(shop_.value("SELECT count(DISTINCT seq) FROM journal"),
            std::to_string(kThreads * kWrites));
}

INSTANTIATE_TEST_SUITE_P(OnPostgres, PostgresJournalTest, ::testing::Values(Engine::kPostgres),
                         testing::engineName);

}  // namespace
}  // namespace possum
