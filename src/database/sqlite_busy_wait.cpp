/*
 * Sets a handle's lock waits to a span per wait or one shared deadline, resetting the BusyWait
 * state before installing SQLite's own handler or BusyWait::retry.
 */
#include "database/sqlite_busy_wait.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "database/sqlite.h"

namespace possum {

// How long a handle's statements wait for a lock another connection holds.

void Db::setBusyTimeout(int busyTimeoutMs, bool everyMillisecond) {
  busyTimeoutMs_ = busyTimeoutMs;
  if (db_ == nullptr || !busy_) return;
  *busy_ = BusyWait{};
  if (!everyMillisecond) {
    // A connection has one busy handler, so this replaces a retry installed earlier; zero or less
    // means no waiting.
    sqlite3_busy_timeout(db_, busyTimeoutMs);
    return;
  }
  busy_->timeoutMs = busyTimeoutMs;
  busy_->everyMillisecond = true;
  sqlite3_busy_handler(db_, &BusyWait::retry, busy_.get());
}

void Db::waitForLocksUntil(std::chrono::steady_clock::time_point deadline, bool everyMillisecond) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // A deadline already past gives 0, not a negative; 2.9 ms left is cut to 2.
  busyTimeoutMs_ = static_cast<int>(std::max<int64_t>(0, left.count()));
  if (db_ == nullptr || !busy_) return;
  *busy_ = BusyWait{};
  busy_->deadline = deadline;
  busy_->everyMillisecond = everyMillisecond;
  sqlite3_busy_handler(db_, &BusyWait::retry, busy_.get());
}

bool Db::gaveUpOnLock() const { return busy_ && busy_->gaveUp; }

}  // namespace possum
