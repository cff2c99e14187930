#include "database/write_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "database/sqlite.h"
#include "test_support.h"

namespace possum {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

constexpr auto kPatience = std::chrono::milliseconds(60'000);

// Waits, in steps, until `done` holds; false when it never did within a minute.
bool eventually(const std::function<bool()>& done) {
  for (int step = 0; step < 60'000; ++step) {
    if (done()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return done();
}

TEST(FairLock, FreeLockIsTakenAtOnceAndFreeAgainAfterUnlock) {
  FairLock lock;
  ASSERT_TRUE(lock.lock(0ms));
  lock.unlock();
  ASSERT_TRUE(lock.lock(0ms));
  lock.unlock();
  EXPECT_EQ(lock.waiting(), 0u);
}

// Each waiter joins the queue only after the one before it is in it, so the order of arrival
// is known; the lock must then pass from waiter to waiter in exactly that order.
TEST(FairLock, WaitersGetTheLockInTheOrderTheyAsked) {
  FairLock lock;
  ASSERT_TRUE(lock.lock(kPatience));
  std::vector<int> served;  // written only by the holder of the lock
  std::vector<std::thread> waiters;
  constexpr int kWaiters = 6;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&, i] {
      if (!lock.lock(kPatience)) return;
      served.push_back(i);
      lock.unlock();
    });
    ASSERT_TRUE(eventually([&] { return lock.waiting() == static_cast<size_t>(i + 1); }))
        << "waiter " << i << " never queued";
  }
  served.push_back(-1);  // the first holder, before it lets go
  lock.unlock();
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(served, (std::vector<int>{-1, 0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(lock.waiting(), 0u);
}

TEST(FairLock, WaiterOutOfPatienceLeavesTheQueueWithoutTheLock) {
  FairLock lock;
  ASSERT_TRUE(lock.lock(kPatience));
  bool gotIt = true;
  std::thread impatient([&] { gotIt = lock.lock(0ms); });
  impatient.join();
  EXPECT_FALSE(gotIt);
  EXPECT_EQ(lock.waiting(), 0u);
  // The holder still holds it, and whoever comes next gets it once it is released.
  bool later = false;
  std::thread next([&] {
    later = lock.lock(kPatience);
    if (later) lock.unlock();
  });
  ASSERT_TRUE(eventually([&] { return lock.waiting() == 1u; }));
  lock.unlock();
  next.join();
  EXPECT_TRUE(later);
}

TEST(WriteTurn, WritingHandlesOfOneProcessAreOpenOneAfterTheOther) {
  TempDir dir;
  const std::string path = dir.file("shop.db");
  std::vector<std::string> order;  // written only while holding a writing handle
  Db first = Db::forWriting(path);
  ASSERT_TRUE(first.isOpen()) << first.openError();
  std::thread second([&] {
    Db db = Db::forWriting(path);
    order.push_back(db.isOpen() ? "second" : "second failed to open");
  });
  ASSERT_TRUE(eventually([] { return WriteTurn::waiting() == 1u; }));
  ASSERT_TRUE(first.exec("CREATE TABLE t(x)").ok);
  order.push_back("first");
  first = Db(path);  // a plain handle in place of the writing one gives the turn back
  second.join();
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(WriteTurn::waiting(), 0u);
}

TEST(WriteTurn, ReadingHandlesDoNotWaitForTheTurn) {
  TempDir dir;
  const std::string path = dir.file("shop.db");
  Db writer = Db::forWriting(path);
  ASSERT_TRUE(writer.isOpen());
  Db reader(path);  // would never return if reading handles queued for the turn
  EXPECT_TRUE(reader.isOpen());
  EXPECT_EQ(WriteTurn::waiting(), 0u);
}

}  // namespace
}  // namespace possum
