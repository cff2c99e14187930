// The access interface over one SQLite file. Sessions work on handles kept open across
// requests, each with the statements it prepared and the pages it has read: a session takes a
// kept handle, or opens one when none is free, and gives it back when it ends. Before a kept
// handle is handed out, the configured path must still lead to the file it has open and the
// schema must be the one it saw; once the file was removed, replaced or renamed away, or
// another program changed its tables, the handle is closed and a fresh one opened, which
// creates a missing file as every open does. Whatever else changes under a kept handle (rows,
// locks of other programs) SQLite notices by itself at the start of each read.
//
// Kept handles cost memory: each keeps up to SQLite's page cache of pages read. Once no session
// has started or ended for kIdleBeforeTrim, the idle handles free their pages and the heap
// hands freed memory back to the system, so an idle server stays small; the next requests
// read their pages again, as fresh handles would.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "database/access.h"
#include "database/group_commit.h"

namespace possum {

class SqliteDatabase final : public Database, private HandleKeeper {
 public:
  static constexpr std::chrono::milliseconds kIdleBeforeTrim{250};

  // Keeps at most `keptHandles` idle handles; handles beyond that close when given back.
  SqliteDatabase(std::string path, std::size_t keptHandles);
  explicit SqliteDatabase(std::string path) : SqliteDatabase(std::move(path), defaultKeptHandles()) {}
  // Every session handed out must have ended.
  ~SqliteDatabase();

  Session read() override;
  Session writeUntil(std::chrono::steady_clock::time_point deadline) override;
  // Sales that arrive while another sale's commit is in progress are committed together.
  // SQLite answers every COMMIT itself, so the outcome is always known: a COMMIT that fails
  // has not taken effect (the transaction stays open, and is rolled back, or the library
  // rolled it back), and none that succeeded is reported as failed.
  SaleOutcome recordSale(const SaleStatements& statements) override {
    return sales_.record(*this, statements) ? SaleOutcome::kStored : SaleOutcome::kNotStored;
  }

  const GroupCommit& sales() const { return sales_; }

  const std::string& path() const { return path_; }

  // How many idle handles are kept now, and the bytes their page caches hold.
  std::size_t keptHandles() const;
  std::size_t keptCacheBytes() const;

  // One handle for each session that can run at once on a busy server, where about one worker
  // per core runs handlers, and two more: one for the writer that holds the turn while the
  // workers read, one for the session that starts as another ends. Workers beyond those wait
  // on slow clients, not on the database, and open a handle of their own when they need one.
  static std::size_t defaultKeptHandles();

 private:
  // A handle for a session, kept or fresh, whose statements wait for locks until `deadline`
  // at the latest, all of them together, trying every millisecond when `reading`.
  std::unique_ptr<Db> take(std::chrono::steady_clock::time_point deadline, bool reading);
  void giveBack(std::unique_ptr<Db> db) override;
  // The trimmer's loop: frees the idle handles' pages once the database has been idle.
  void trimWhileIdle();

  std::string path_;
  std::size_t maxKept_;
  mutable std::mutex mutex_;
  // The most recently given back last: its pages are the likeliest still warm.
  std::vector<std::unique_ptr<Db>> idle_;
  // Sessions started and ended so far, which tells the trimmer whether the database was idle.
  uint64_t activity_ = 0;
  bool stopping_ = false;
  std::condition_variable stop_;
  // Started with the first session.
  std::thread trimmer_;
  GroupCommit sales_;
};

}  // namespace possum
