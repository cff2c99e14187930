// The pool behind the PostgreSQL access interface, on the test run's server: it stays within its
// bound, hands a connection on when its session ends, closes instead of handing on one that a
// session left inside a transaction or that the server ended, and gives sessions that carry
// the reason when the server cannot be reached; on a primary with a standby it waits, within
// its bound, for the standby to take the dead primary's place.
#include "database/postgres_database.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "database/postgres.h"
#include "support/postgres.h"
#include "support/replicated_postgres.h"

namespace possum::testing {
namespace {

// The server process behind the session's connection, or "" when the query fails.
std::string backend(Session& session) {
  std::string pid;
  Status status = session.postgres()->forEachRow("SELECT pg_backend_pid()",
                                                 [&](PgRowReader& row) { row.text(pid); });
  return status.ok ? pid : "";
}

class PostgresPool : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_POSTGRES();
    database_ = std::make_unique<ScratchPostgres>();
  }
  std::unique_ptr<ScratchPostgres> database_;
};

TEST_F(PostgresPool, AnEndedSessionsConnectionServesTheNext) {
  PostgresDatabase pool(database_->conninfo(), 4);
  std::string first;
  {
    Session session = pool.read();
    first = backend(session);
    ASSERT_FALSE(first.empty());
  }
  Session again = pool.write();
  EXPECT_EQ(backend(again), first);
  EXPECT_EQ(pool.openConnections(), 1u);
}

TEST_F(PostgresPool, StaysWithinItsBoundAndAWaitingSessionGetsTheNextFreeConnection) {
  PostgresDatabase pool(database_->conninfo(), 2);
  auto a = std::make_unique<Session>(pool.read());
  Session b = pool.read();
  const std::string pidA = backend(*a);
  ASSERT_FALSE(pidA.empty());
  ASSERT_FALSE(backend(b).empty());
  EXPECT_EQ(pool.openConnections(), 2u);

  std::atomic<bool> served{false};
  std::string pidC;
  std::thread third([&] {
    Session c = pool.read();
    pidC = backend(c);
    served = true;
  });
  // The third waits for a free connection (within the pool's wait); ending `a` frees one.
  EXPECT_FALSE(served.load());
  a.reset();
  third.join();
  EXPECT_TRUE(served.load());
  EXPECT_EQ(pidC, pidA);
  EXPECT_EQ(pool.openConnections(), 2u);
}

TEST_F(PostgresPool, AConnectionLeftInATransactionOrEndedByTheServerIsNotHandedOn) {
  PostgresDatabase pool(database_->conninfo(), 4);
  std::string left;
  {
    Session session = pool.write();
    left = backend(session);
    ASSERT_TRUE(session.postgres()->begin().ok);
    ASSERT_TRUE(session.postgres()->exec("CREATE TABLE half_made (id int)").ok);
  }  // ended inside its transaction
  EXPECT_EQ(pool.openConnections(), 0u);
  std::string ended;
  {
    Session session = pool.read();
    ended = backend(session);
    EXPECT_NE(ended, left);
    EXPECT_EQ(database_->query("SELECT to_regclass('half_made') IS NULL"),
              std::vector<std::string>{"t"});
  }
  // The server ends the idle connection; its process goes a moment later.
  postgresQuery(testPostgres(), "SELECT pg_terminate_backend(" + ended + ")");
  const std::string alive = "SELECT count(*) FROM pg_stat_activity WHERE pid = " + ended;
  for (int i = 0; i < 200 && postgresQuery(testPostgres(), alive) != std::vector<std::string>{"0"};
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  Session next = pool.read();
  const std::string fresh = backend(next);
  EXPECT_FALSE(fresh.empty()) << "the ended connection was handed on";
  EXPECT_NE(fresh, ended);
  EXPECT_EQ(pool.openConnections(), 1u);
}

TEST_F(PostgresPool, AnUnreachableServerGivesSessionsThatFailWithTheReason) {
  PostgresDatabase pool("host=127.0.0.1 port=" + std::to_string(unusedLoopbackPort()), 2);
  for (int i = 0; i < 3; ++i) {  // more than the bound: failed connections hold no place
    Session session = pool.write();
    ASSERT_NE(session.postgres(), nullptr);
    EXPECT_FALSE(session.postgres()->isOpen());
    PgStatement statement;
    Status status = session.postgres()->prepare("SELECT 1", statement);
    EXPECT_FALSE(status.ok);
    EXPECT_NE(status.error.find("Connection refused"), std::string::npos) << status.error;
  }
  EXPECT_EQ(pool.openConnections(), 0u);
}

TEST(PostgresPoolFailover, ASessionWaitsWithinItsBoundForTheStandbyPromotedInTheDeadPrimarysPlace) {
  SKIP_WITHOUT_POSTGRES();
  ReplicatedPostgres servers;
  ASSERT_EQ(servers.start(), "");
  PostgresDatabase pool(servers.conninfo("postgres"), 4);
  ASSERT_TRUE(pool.waitsForWritableServer());
  {
    Session session = pool.write();
    ASSERT_FALSE(backend(session).empty()) << session.postgres()->openError();
  }
  ASSERT_EQ(pool.openConnections(), 1u);
  servers.killPrimary();

  // No writable server: a session tries until its bound and then fails with libpq's reason.
  PostgresDatabase impatient(servers.conninfo("postgres"), 4, std::chrono::milliseconds(300));
  const auto asked = std::chrono::steady_clock::now();
  {
    Session session = impatient.write();
    EXPECT_FALSE(session.postgres()->isOpen());
    EXPECT_NE(session.postgres()->openError().find("read-only"), std::string::npos)
        << session.postgres()->openError();
  }
  EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(250));
  EXPECT_EQ(impatient.openConnections(), 0u);

  // The standby is promoted while a session waits: the session gets it, and the dead
  // primary's connection, idle in the pool, is not handed out.
  std::string promoted = "not yet";
  std::thread promotion([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    promoted = servers.promoteStandby();
  });
  {
    Session session = pool.write();
    std::string recovery;
    Status status = session.postgres()->forEachRow("SELECT pg_is_in_recovery()",
                                                   [&](PgRowReader& row) { row.text(recovery); });
    EXPECT_TRUE(status.ok) << status.error;
    EXPECT_EQ(recovery, "f");
  }
  promotion.join();
  EXPECT_EQ(promoted, "");
  EXPECT_EQ(pool.openConnections(), 1u);
}

TEST(PostgresPoolFailover, OnlyAStringThatAsksForAWritableServerMakesSessionsWait) {
  const std::string refused = "host=127.0.0.1 port=" + std::to_string(unusedLoopbackPort());
  PostgresDatabase plain(refused, 2, std::chrono::milliseconds(10000));
  EXPECT_FALSE(plain.waitsForWritableServer());
  const auto asked = std::chrono::steady_clock::now();
  {
    Session session = plain.write();
    EXPECT_FALSE(session.postgres()->isOpen());
  }
  // Without failover, an unreachable server fails the session at once, as before.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(5000));
}

}  // namespace
}  // namespace possum::testing
