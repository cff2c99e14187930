#include "database/write_queue.h"

#include "core/waiting.h"
#include "database/database_metrics.h"
#include "database/sqlite.h"

namespace possum {

bool FairLock::lock(std::chrono::milliseconds patience) {
  std::unique_lock guard(mutex_);
  if (!held_ && queue_.empty()) {
    held_ = true;
    return true;
  }
  Waiter self;
  auto place = queue_.insert(queue_.end(), &self);
  // unlock() hands the lock over under the mutex, so a waiter granted at the moment its
  // patience ends still sees the grant here.
  if (self.turn.wait_for(guard, patience, [&] { return self.granted; })) return true;
  queue_.erase(place);
  return false;
}

bool FairLock::tryLock() {
  std::lock_guard guard(mutex_);
  if (held_ || !queue_.empty()) return false;
  held_ = true;
  return true;
}

void FairLock::unlock() {
  std::lock_guard guard(mutex_);
  if (queue_.empty()) {
    held_ = false;
    return;
  }
  Waiter* next = queue_.front();
  queue_.pop_front();
  next->granted = true;  // the lock stays held: it passes straight to the next waiter
  next->turn.notify_one();
}

std::size_t FairLock::waiting() const {
  std::lock_guard guard(mutex_);
  return queue_.size();
}

namespace {

FairLock& writeLock() {
  static FairLock lock;
  return lock;
}

}  // namespace

WriteTurn::WriteTurn()
    : WriteTurn(std::chrono::steady_clock::now() + std::chrono::milliseconds(Db::kBusyTimeoutMs)) {}

WriteTurn::WriteTurn(std::chrono::steady_clock::time_point deadline)
    : held_(writeLock().tryLock()) {
  if (held_) {
    databaseMetrics().writeTurnWait.observe(0);
    return;
  }
  const auto began = std::chrono::steady_clock::now();
  const auto patience = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - began);
  if (patience > std::chrono::milliseconds::zero()) {
    // Outside the lock's own mutex, so that the hooks of the wait may take locks of their own.
    WaitingForOthers waiting;
    held_ = writeLock().lock(patience);
  }
  const auto waited = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - began);
  databaseMetrics().writeTurnWait.observe(static_cast<uint64_t>(waited.count()));
}

WriteTurn::~WriteTurn() {
  if (held_) writeLock().unlock();
}

std::size_t WriteTurn::waiting() { return writeLock().waiting(); }

}  // namespace possum
