/*
 * Checks how SqliteDatabase hands out sessions: writing sessions one at a time through a shared
 * turn, reading sessions without queueing, each with a connection of its own for as long as it
 * lasts. The end of a session gives back the turn and offers the connection for keeping; it is
 * kept if it opened, has no living statement and the bound leaves room. A kept connection then
 * serves the next session of either kind. The tests follow this from outside, through the number
 * of waiting writers, the kept handles and their cache size.
 */
#include "database/sqlite_database.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "database/sqlite.h"
#include "database/write_queue.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace possum {
namespace {

using testing::eventually;
using testing::TempDir;

TEST(SqliteDatabase, WritingSessionsOfOneProcessTakeTurns) {
  TempDir dir;
  SqliteDatabase database(dir.file("shop.db"));
  std::vector<std::string> order;  // written only while holding a writing session
  // Held in an optional so that reset() can end the session at a chosen point, before the scope
  // does.
  std::optional<Session> first = database.write();
  ASSERT_TRUE(first->sqlite().isOpen()) << first->sqlite().openError();
  std::thread second([&] {
    Session session = database.write();
    order.push_back(session.sqlite().isOpen() ? "second" : "second failed to open");
  });
  // Goes on only once the second writer is really queued; otherwise the order below could come out
  // right just because the thread started late.
  ASSERT_TRUE(eventually([] { return WriteTurn::waiting() == 1u; }));
  ASSERT_TRUE(first->sqlite().exec("CREATE TABLE t(x)").ok);
  order.push_back("first");
  first.reset();  // the end of the writing session gives the turn back
  second.join();
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(WriteTurn::waiting(), 0u);
}

TEST(SqliteDatabase, ReadingSessionsDoNotWaitForTheTurn) {
  TempDir dir;
  SqliteDatabase database(dir.file("shop.db"));
  Session writer = database.write();
  ASSERT_TRUE(writer.sqlite().isOpen());
  Session reader = database.read();  // would never return if reading sessions queued for the turn
  EXPECT_TRUE(reader.sqlite().isOpen());
  EXPECT_EQ(WriteTurn::waiting(), 0u);
}

// A session's waits for locks end kBusyTimeoutMs after it was asked for; busyTimeoutMs() says
// what was left when the handle was handed out.
TEST(SqliteDatabase, TheWaitForTheTurnCountsAgainstTheBusyTimeOut) {
  TempDir dir;
  SqliteDatabase database(dir.file("shop.db"));
  std::optional<Session> first = database.write();
  EXPECT_LE(first->sqlite().busyTimeoutMs(), Db::kBusyTimeoutMs);
  EXPECT_GT(first->sqlite().busyTimeoutMs(), Db::kBusyTimeoutMs - 250);
  int secondTimeout = -1;
  // The temporary session lives to the end of the statement, so the time-out is read while it
  // holds the turn, and the turn is given back directly after.
  std::thread second([&] { secondTimeout = database.write().sqlite().busyTimeoutMs(); });
  ASSERT_TRUE(eventually([] { return WriteTurn::waiting() == 1u; }));
  // The sleep begins when the second writer is already waiting, so its wait is at least 300 ms
  // however slow the machine is.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  first.reset();
  second.join();
  // At least the 300 ms it waited for its turn are gone from what it may wait inside SQLite.
  EXPECT_GE(secondTimeout, 0);
  EXPECT_LE(secondTimeout, Db::kBusyTimeoutMs - 300);
  // A reading session does not queue, so it still has nearly the whole time; the 250 ms are slack
  // for a slow machine.
  const int readTimeout = database.read().sqlite().busyTimeoutMs();
  EXPECT_LE(readTimeout, Db::kBusyTimeoutMs);
  EXPECT_GT(readTimeout, Db::kBusyTimeoutMs - 250);
}

TEST(SqliteDatabase, SessionsOnAFileThatCannotOpenCarryTheReason) {
  TempDir dir;
  // SQLite creates a missing file but not a missing folder, so opening fails here. The session is
  // handed out all the same, and its statements return the reason.
  SqliteDatabase database(dir.file("no-such-folder/shop.db"));
  auto expectUnopened = [](const Session& session, const char* kind) {
    EXPECT_FALSE(session.sqlite().isOpen()) << kind;
    EXPECT_EQ(session.sqlite().exec("SELECT 1").error, "unable to open database file") << kind;
  };
  expectUnopened(database.read(), "read");
  expectUnopened(database.write(), "write");
}

TEST(SqliteDatabase, AHandleIsKeptAndUsedAgainByTheNextSession) {
  TempDir dir;
  // This connection closes at the end of the statement, before the database object exists, so it
  // cannot be among the handles counted below.
  ASSERT_TRUE(Db(dir.file("shop.db")).exec("CREATE TABLE t(x)").ok);
  SqliteDatabase database(dir.file("shop.db"));
  const Db* first = nullptr;
  {
    Session session = database.write();
    ASSERT_TRUE(session.sqlite().exec("INSERT INTO t VALUES (1)").ok);
    // Only the address is compared later; the pointer is not followed once the session has ended.
    first = &session.sqlite();
  }
  EXPECT_EQ(database.keptHandles(), 1u);
  Session reading = database.read();
  // The handle that a writing session gave back now serves a reading one, so both kinds draw on
  // the same store. While in use it does not count as kept, hence 1 and then 0.
  EXPECT_EQ(&reading.sqlite(), first);
  EXPECT_EQ(database.keptHandles(), 0u);
}

TEST(SqliteDatabase, AHandleGivenBackInsideATransactionIsRolledBackBeforeItServesAgain) {
  TempDir dir;
  SqliteDatabase database(dir.file("shop.db"));
  ASSERT_TRUE(database.write().sqlite().exec("CREATE TABLE t(x)").ok);
  {
    Session session = database.write();
    ASSERT_TRUE(session.sqlite().begin().ok);
    ASSERT_TRUE(session.sqlite().exec("INSERT INTO t VALUES (1)").ok);
    Statement pending;  // ended while standing on a row
    ASSERT_TRUE(session.sqlite().prepare("SELECT x FROM t", pending).ok);
    ASSERT_EQ(pending.next(), Statement::Step::kRow);
    // The statement must end before the session does: a living statement would keep the handle
    // from being kept at all, and the test would miss the rollback.
    pending = Statement();
  }  // ends without COMMIT
  EXPECT_EQ(database.keptHandles(), 1u);
  Session session = database.write();
  EXPECT_FALSE(session.sqlite().inTransaction());
  // Starts at -1 so that a query without a row is not taken for a count of 0.
  int64_t rows = -1;
  ASSERT_TRUE(session.sqlite()
                  .forEachRow("SELECT count(*) FROM t", [&](RowReader& row) { row.integer(rows); })
                  .ok);
  EXPECT_EQ(rows, 0);
  // And no lock is left behind: another connection that will not wait can write at once.
  Db other(dir.file("shop.db"), 0);
  EXPECT_TRUE(other.exec("INSERT INTO t VALUES (2)").ok);
}

TEST(SqliteDatabase, AHandleWhoseStatementOutlivesTheSessionIsNotKept) {
  TempDir dir;
  SqliteDatabase database(dir.file("shop.db"));
  Statement outliving;
  {
    Session session = database.read();
    ASSERT_TRUE(session.sqlite().prepare("SELECT 1", outliving).ok);
  }
  // Kept, the connection could go to another session while this statement still used it.
  EXPECT_EQ(database.keptHandles(), 0u);
  EXPECT_TRUE(outliving.prepared());
  EXPECT_TRUE(outliving.run().ok);  // the handle closes only when its statement has ended
}

TEST(SqliteDatabase, NoMoreThanTheBoundOfHandlesIsKeptWhenManySessionsEnd) {
  TempDir dir;
  constexpr std::size_t kBound = 3;
  SqliteDatabase database(dir.file("shop.db"), kBound);
  std::vector<Session> sessions;
  std::vector<const Db*> handles;
  for (int i = 0; i < 10; ++i) {
    // Only the first session writes: a second writing session on this thread would wait for a turn
    // that the same thread holds.
    sessions.push_back(i == 0 ? database.write() : database.read());
    ASSERT_TRUE(sessions.back().sqlite().exec("SELECT 1").ok);
    handles.push_back(&sessions.back().sqlite());
  }
  // Sessions at the same time never share a handle.
  std::vector<const Db*> distinct = handles;
  std::sort(distinct.begin(), distinct.end());
  // After sorting, equal addresses stand side by side, and std::unique returns the end only if
  // there were none.
  EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end());
  sessions.clear();
  // Ten sessions end and three handles stay; the other seven are not kept.
  EXPECT_EQ(database.keptHandles(), kBound);
  // The five sessions take the three kept handles and need two new ones, which leaves none in the
  // store.
  for (int i = 0; i < 5; ++i) sessions.push_back(database.read());
  EXPECT_EQ(database.keptHandles(), 0u);
  sessions.clear();
  EXPECT_EQ(database.keptHandles(), kBound);
  EXPECT_GE(SqliteDatabase::defaultKeptHandles(), 3u);
}

TEST(SqliteDatabase, IdleHandlesFreeTheirPagesAndStillAnswer) {
  TempDir dir;
  {
    Db setup(dir.file("shop.db"));
    // 2000 rows of 200 characters make 400,000 bytes of text, which is where the lower bound for
    // the warm cache comes from.
    ASSERT_TRUE(setup.exec("CREATE TABLE t(x TEXT);"
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                           "INSERT INTO t SELECT printf('%0200d', i) FROM n").ok);
  }
  SqliteDatabase database(dir.file("shop.db"));
  auto count = [&] {
    Session session = database.read();
    int64_t rows = -1;
    // Comparing x makes the query read the stored text, so the table's pages come into the cache.
    Status status = session.sqlite().forEachRow("SELECT count(*) FROM t WHERE x <> ''",
                                                [&](RowReader& row) { row.integer(rows); });
    return status.ok ? rows : -1;
  };
  ASSERT_EQ(count(), 2000);
  const std::size_t warm = database.keptCacheBytes();
  EXPECT_GT(warm, 400'000u);  // the table's pages
  // No session is in use here, so the pages are freed without any call from the test other than
  // the measuring itself. The handle stays kept, and the next count reads the pages from the file
  // again.
  EXPECT_TRUE(eventually([&] { return database.keptCacheBytes() < warm / 10; }));
  EXPECT_EQ(database.keptHandles(), 1u);
  EXPECT_EQ(count(), 2000);
}

TEST(SqliteDatabase, AHandleThatCouldNotOpenIsNeverKept) {
  TempDir dir;
  SqliteDatabase database(dir.file("no-such-folder/shop.db"));
  (void)database.read();
  (void)database.write();
  // A kept handle of this kind would pass its old failure on to later sessions, even once the file
  // could be opened.
  EXPECT_EQ(database.keptHandles(), 0u);
}

}  // namespace
}  // namespace possum
