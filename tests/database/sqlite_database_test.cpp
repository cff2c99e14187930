#include "database/sqlite_database.h"

#include <gtest/gtest.h>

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
  std::optional<Session> first = database.write();
  ASSERT_TRUE(first->sqlite().isOpen()) << first->sqlite().openError();
  std::thread second([&] {
    Session session = database.write();
    order.push_back(session.sqlite().isOpen() ? "second" : "second failed to open");
  });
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

TEST(SqliteDatabase, TheWaitForTheTurnCountsAgainstTheBusyTimeOut) {
  TempDir dir;
  SqliteDatabase database(dir.file("shop.db"));
  std::optional<Session> first = database.write();
  EXPECT_EQ(first->sqlite().busyTimeoutMs(), Db::kBusyTimeoutMs);
  int secondTimeout = -1;
  std::thread second([&] { secondTimeout = database.write().sqlite().busyTimeoutMs(); });
  ASSERT_TRUE(eventually([] { return WriteTurn::waiting() == 1u; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  first.reset();
  second.join();
  // At least the 300 ms it waited for its turn are gone from what it may wait inside SQLite.
  EXPECT_GE(secondTimeout, 0);
  EXPECT_LE(secondTimeout, Db::kBusyTimeoutMs - 300);
  EXPECT_EQ(database.read().sqlite().busyTimeoutMs(), Db::kBusyTimeoutMs);
}

TEST(SqliteDatabase, SessionsOnAFileThatCannotOpenCarryTheReason) {
  TempDir dir;
  SqliteDatabase database(dir.file("no-such-folder/shop.db"));
  auto expectUnopened = [](const Session& session, const char* kind) {
    EXPECT_FALSE(session.sqlite().isOpen()) << kind;
    EXPECT_EQ(session.sqlite().exec("SELECT 1").error, "unable to open database file") << kind;
  };
  expectUnopened(database.read(), "read");
  expectUnopened(database.write(), "write");
}

}  // namespace
}  // namespace possum
