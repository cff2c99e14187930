#include "database/sqlite_database.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

#include "database/sqlite.h"
#include "database/write_queue.h"

namespace possum {
namespace {

static_assert(Database::kWriteWait.count() == Db::kBusyTimeoutMs);

// What is left until `deadline`, for the open of a fresh handle; 0 once it has passed.
int msUntil(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<int64_t>(0, left.count()));
}

}  // namespace

SqliteDatabase::SqliteDatabase(std::string path, std::size_t keptHandles)
    : path_(std::move(path)), maxKept_(keptHandles) {}

SqliteDatabase::~SqliteDatabase() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  stop_.notify_all();
  if (trimmer_.joinable()) trimmer_.join();
}

void SqliteDatabase::trimWhileIdle() {
  std::unique_lock<std::mutex> lock(mutex_);
  uint64_t seen = activity_;
  bool trimmed = false;
  while (!stop_.wait_for(lock, kIdleBeforeTrim, [&] { return stopping_; })) {
    if (activity_ != seen) {
      seen = activity_;
      trimmed = false;
    } else if (!trimmed) {
      for (const std::unique_ptr<Db>& db : idle_) db->releaseMemory();
      ::malloc_trim(0);
      trimmed = true;
    }
  }
}

std::size_t SqliteDatabase::defaultKeptHandles() {
  return std::max(1u, std::thread::hardware_concurrency()) + 2;
}

std::size_t SqliteDatabase::keptHandles() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return idle_.size();
}

std::size_t SqliteDatabase::keptCacheBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::size_t bytes = 0;
  for (const std::unique_ptr<Db>& db : idle_) bytes += db->cacheBytes();
  return bytes;
}

std::unique_ptr<Db> SqliteDatabase::take(std::chrono::steady_clock::time_point deadline,
                                         bool reading) {
  std::vector<std::unique_ptr<Db>> stale;  // closed outside the lock
  std::unique_ptr<Db> db;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++activity_;
    if (!trimmer_.joinable()) {
      // Without a thread to spare the handles keep their pages; nothing else changes.
      try {
        trimmer_ = std::thread([this] { trimWhileIdle(); });
      } catch (const std::system_error&) {
      }
    }
    if (!idle_.empty()) {
      db = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  if (db != nullptr && !db->stillCurrent()) {
    // The file is gone from the path or its schema changed: every other idle handle, which
    // looked at it earlier, is out of date as well.
    std::lock_guard<std::mutex> lock(mutex_);
    stale.swap(idle_);
    db.reset();
  }
  if (db == nullptr) db = std::make_unique<Db>(path_, msUntil(deadline));
  // Writers of this process take turns and follow each other closely, each handing its kept
  // handle on; a reader that waited with SQLite's growing pauses could wait for all of them.
  db->waitForLocksUntil(deadline, reading);
  return db;
}

void SqliteDatabase::giveBack(std::unique_ptr<Db> db) {
  // A handle that never opened, or that cannot be made clean, closes here.
  if (!db->cleanForReuse()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  ++activity_;
  if (idle_.size() < maxKept_) idle_.push_back(std::move(db));
  // A handle beyond the bound closes when `db` goes, after the lock is released.
}

Session SqliteDatabase::read() {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(Db::kBusyTimeoutMs);
  return Session(take(deadline, true), this, nullptr);
}

Session SqliteDatabase::writeUntil(std::chrono::steady_clock::time_point deadline) {
  // The turn comes first, so that not even the read of the schema at the open meets the commit
  // of another writer of this process. Its wait and every wait for a lock end at the one
  // deadline: that is the whole wait a write may have, not a time-out for each statement.
  auto turn = std::make_unique<WriteTurn>(deadline);
  return Session(take(deadline, false), this, std::move(turn));
}

}  // namespace possum
