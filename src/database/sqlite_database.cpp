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

std::unique_ptr<Db> SqliteDatabase::take(int busyTimeoutMs, bool reading) {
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
  if (db == nullptr) db = std::make_unique<Db>(path_, busyTimeoutMs);
  // Writers of this process take turns and follow each other closely, each handing its kept
  // handle on; a reader that waited with SQLite's growing pauses could wait for all of them.
  db->setBusyTimeout(busyTimeoutMs, reading);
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
  return Session(take(Db::kBusyTimeoutMs, true), this, nullptr);
}

Session SqliteDatabase::write() {
  // The turn comes first, so that not even the read of the schema at the open meets the commit
  // of another writer of this process. The time spent waiting for it counts against the busy
  // time-out: that is the whole wait a write may have, not the time-out twice over.
  const auto start = std::chrono::steady_clock::now();
  auto turn = std::make_unique<WriteTurn>();
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  const int left = std::max<int>(0, Db::kBusyTimeoutMs - static_cast<int>(waited.count()));
  return Session(take(left, false), this, std::move(turn));
}

}  // namespace possum
