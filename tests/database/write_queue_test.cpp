#include "database/write_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/waiting.h"
#include "support/eventually.h"

namespace possum {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

constexpr auto kPatience = std::chrono::milliseconds(60'000);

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

// A writer that finds the turn taken says it waits for others, so that its thread's runner can
// hand its other work on; one that takes a free turn says nothing.
TEST(WriteTurn, OnlyAWriterThatMustWaitSaysSo) {
  struct Counter {
    std::atomic<int> begun{0};
    std::atomic<int> ended{0};
  } counter;
  const WaitHooks hooks{[](void* c) { ++static_cast<Counter*>(c)->begun; },
                        [](void* c) { ++static_cast<Counter*>(c)->ended; }, &counter};
  auto first = std::make_unique<WriteTurn>();
  std::thread second([&] {
    setWaitHooks(&hooks);
    { WriteTurn turn; }
    setWaitHooks(nullptr);
  });
  ASSERT_TRUE(eventually([&] { return WriteTurn::waiting() == 1u; }));
  EXPECT_EQ(counter.begun, 1);
  EXPECT_EQ(counter.ended, 0);
  first.reset();
  second.join();
  EXPECT_EQ(counter.ended, 1);

  setWaitHooks(&hooks);
  { WriteTurn free; }
  setWaitHooks(nullptr);
  EXPECT_EQ(counter.begun, 1);
}

}  // namespace
}  // namespace possum
