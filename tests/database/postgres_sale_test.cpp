// How a sale's transaction ended, asked of the test run's server on a connection of its own,
// and the time-out that ends a sale's transaction left idle by a client that went away.
#include "database/postgres_sale.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "database/postgres.h"
#include "database/postgres_database.h"
#include "support/postgres.h"

namespace possum::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Begins a transaction on `db` and returns its id.
int64_t begin(PgDb& db) {
  int64_t id = 0;
  EXPECT_TRUE(db.exec("BEGIN").ok);
  EXPECT_TRUE(
      db.forEachRow("SELECT txid_current()", [&](PgRowReader& row) { row.integer(id); }).ok);
  return id;
}

class PostgresSale : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_POSTGRES();
    database_ = std::make_unique<ScratchPostgres>();
  }
  std::unique_ptr<ScratchPostgres> database_;
};

TEST_F(PostgresSale, TellsCommittedFromRolledBack) {
  PgDb db(database_->conninfo());
  const int64_t committed = begin(db);
  ASSERT_TRUE(db.commit().ok);
  const int64_t rolledBack = begin(db);
  ASSERT_TRUE(db.rollback().ok);

  const auto deadline = Clock::now() + std::chrono::seconds(30);
  EXPECT_EQ(transactionFate(database_->conninfo(), committed, deadline),
            TransactionFate::kCommitted);
  EXPECT_EQ(transactionFate(database_->conninfo(), rolledBack, deadline),
            TransactionFate::kAborted);
}

TEST_F(PostgresSale, ATransactionWhoseConnectionWentIsRolledBack) {
  int64_t id = 0;
  {
    PgDb db(database_->conninfo());
    id = begin(db);
    ASSERT_TRUE(db.exec("CREATE TABLE t (x integer)").ok);
  }
  EXPECT_EQ(transactionFate(database_->conninfo(), id, Clock::now() + std::chrono::seconds(30)),
            TransactionFate::kAborted);
}

TEST_F(PostgresSale, UnknownWhileStillOpenAtTheDeadlineOrOutOfReach) {
  PgDb db(database_->conninfo());
  const int64_t open = begin(db);
  const auto start = Clock::now();
  EXPECT_EQ(transactionFate(database_->conninfo(), open, start + std::chrono::milliseconds(200)),
            TransactionFate::kUnknown);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(150)) << "asked again until then";
  ASSERT_TRUE(db.rollback().ok);

  const std::string nowhere = "host=127.0.0.1 port=" + std::to_string(unusedLoopbackPort());
  EXPECT_EQ(transactionFate(nowhere, open, Clock::now() + std::chrono::milliseconds(200)),
            TransactionFate::kUnknown);
}

TEST_F(PostgresSale, ASaleLeftIdleIsEndedByTheServerAndAnsweredNotStored) {
  database_->query("CREATE TABLE t (x integer)");
  PostgresDatabase pool(database_->conninfo(), 2);
  // The statements outlast the idle time-out, as a possum that stopped mid-sale would: the
  // server ends the transaction with the connection, and the COMMIT finds it gone.
  const SaleOutcome outcome = pool.recordSale([&](Session& session) {
    const bool written = session.postgres()->exec("INSERT INTO t VALUES (1)").ok;
    std::this_thread::sleep_for(kIdleSaleTimeout + std::chrono::milliseconds(500));
    return written;
  });
  EXPECT_EQ(outcome, SaleOutcome::kNotStored);
  EXPECT_EQ(database_->query("SELECT count(*) FROM t"), std::vector<std::string>{"0"});
}

TEST_F(PostgresSale, ASaleIsStoredOnlyWhenItsStatementsSucceed) {
  database_->query("CREATE TABLE t (x integer)");
  PostgresDatabase pool(database_->conninfo(), 2);
  EXPECT_EQ(pool.recordSale([&](Session& session) {
    return session.postgres()->exec("INSERT INTO t VALUES (1)").ok;
  }),
            SaleOutcome::kStored);
  EXPECT_EQ(pool.recordSale([](Session&) { return false; }), SaleOutcome::kNotStored);
  EXPECT_EQ(database_->query("SELECT count(*) FROM t"), std::vector<std::string>{"1"});
}

}  // namespace
}  // namespace possum::testing
