// A thin layer over the SQLite C library: a connection handle, prepared statements with
// positional "?" parameters bound as text or 64-bit integers, and a row reader that fills
// fields column by column. Failures are values carrying SQLite's own message.
//
// A handle and its statements belong to one thread at a time, so the library's own
// per-connection mutex is left out. A handle keeps the statements it prepared, so that a handle
// kept across requests prepares each SQL text once.
//
// This header is the one to include: the statements and the row reader are declared in
// sqlite_statement.h, which it includes. The handle's parts are spread over sqlite.cpp (open,
// close, prepare, exec, transactions), sqlite_statement.cpp, sqlite_busy_wait.cpp and
// sqlite_identity.cpp (whether a kept handle may serve another session).
#pragma once

#include <sqlite3.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "database/sqlite_statement.h"
#include "database/status.h"

namespace possum {

struct BusyWait;

// Sets up the library and the process's allocator for many short-lived handles: memory
// statistics off, freed memory kept. Runs once, before the first handle opens; a Db calls it
// itself, and a program that opens handles with bare library calls calls it first.
void prepareSqliteLibrary();

// A connection to one database file, opened for reading and writing and created if missing,
// with a busy time-out of 5000 ms and the pragmas locking_mode=NORMAL and synchronous=NORMAL;
// journal mode and foreign keys stay at SQLite's defaults. Movable, not copyable; closed when
// it goes out of scope.
//
// The statements it prepares are kept with it, up to kKeptStatements SQL texts, the least
// recently used going first, and handed out again for the same text: a statement in use is
// never handed out twice. Statements that change the schema are not kept, so that running one
// again fails where preparing it would.
//
// Opening never fails outright: a handle that could not be opened keeps the reason, and
// every statement on it fails with that text, so the first store that uses it reports it.
class Db {
 public:
  static constexpr int kBusyTimeoutMs = 5000;
  // A handle is only ever used by one thread at a time, so the library's own mutex is left out.
  static constexpr int kOpenFlags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  // Run on every handle right after it is opened.
  static constexpr std::string_view kPragmas =
      "PRAGMA locking_mode=NORMAL;PRAGMA synchronous=NORMAL";
  // Room for every fixed SQL text of the stores, with some to spare.
  static constexpr std::size_t kKeptStatements = 48;

  explicit Db(const std::string& path) : Db(path, kBusyTimeoutMs) {}
  // A handle whose writes wait at most `busyTimeoutMs` for a lock another connection holds:
  // what is left of a writer's whole wait once it had to wait for its turn.
  Db(const std::string& path, int busyTimeoutMs);
  Db(Db&& other) noexcept;
  Db& operator=(Db&& other) noexcept;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  ~Db();

  bool isOpen() const { return db_ != nullptr; }
  int busyTimeoutMs() const { return busyTimeoutMs_; }
  // Why the handle could not be opened; empty when it is open.
  const std::string& openError() const { return openError_; }

  // Sets how long each statement waits for a lock another connection holds, each wait on its
  // own. The wait tries again after pauses that grow to 100 ms, as SQLite's own does;
  // `everyMillisecond` tries every millisecond instead, for readers: one that tries that seldom
  // can miss every gap between the commits of writers that follow each other closely, as the
  // writers of this process do.
  void setBusyTimeout(int busyTimeoutMs, bool everyMillisecond = false);
  // From now on every wait for a lock another connection holds ends at `deadline`: however
  // many statements meet a lock, together they wait no longer, and one that meets a lock once
  // the deadline has passed fails at once. busyTimeoutMs() then says what was left at the call.
  void waitForLocksUntil(std::chrono::steady_clock::time_point deadline,
                         bool everyMillisecond = false);
  // True once a wait for a lock ended without it ("database is locked") since the last call of
  // waitForLocksUntil, after which every later statement that meets a lock fails at once too.
  // Waits set by setBusyTimeout are not followed: false after one of those.
  bool gaveUpOnLock() const;

  // True while the handle can serve a new session as a fresh handle would: the path it was
  // opened on still leads to the file it has open (not removed, renamed away or replaced) with
  // the same permissions and owner, and the schema in the file is the one seen at the last look
  // (or at the open). False for a
  // handle whose file could not be told apart (not open, or not a file). Takes a new look.
  [[nodiscard]] bool stillCurrent();

  // Makes the handle ready for another session: resets every statement and rolls back an open
  // transaction. False when that leaves it unfit for reuse: a statement of the session is still
  // alive, the rollback failed, the file could only be opened for reading, or the handle is
  // not open.
  [[nodiscard]] bool cleanForReuse();

  // Frees the pages the handle's cache holds, for a handle that sits idle.
  void releaseMemory();
  // The bytes the handle's page cache holds now.
  std::size_t cacheBytes() const;

  // How many statements the handle keeps now, lent or idle.
  std::size_t keptStatements() const;

  // Prepares one statement with positional "?" parameters into `out`.
  Status prepare(std::string_view sql, Statement& out);

  // Runs every statement of `sql` once, without parameters, passing over their rows.
  Status exec(std::string_view sql);

  // Prepares `sql` and hands each of its rows to `read`; see Statement::forEachRow.
  template <typename Read>
  Status forEachRow(std::string_view sql, Read&& read) {
    Statement stmt;
    if (Status status = prepare(sql, stmt); !status.ok) return status;
    return stmt.forEachRow(std::forward<Read>(read));
  }

  // A plain deferred BEGIN, COMMIT and ROLLBACK, each a kept statement.
  Status begin();
  Status commit();
  Status rollback();
  // False outside BEGIN ... COMMIT, also after the database ended a transaction on its own
  // because a statement met a full disk, an I/O error or a lack of memory.
  bool inTransaction() const;

 private:
  Status fail() const;
  void close();
  // Runs one kept statement without parameters.
  Status runKept(std::string_view sql);
  // Notes which file the path leads to, once sure that it is the file the handle has open.
  void recordFileIdentity();
  // The schema cookie in the file's header, read through the handle's own file without a
  // lock; 0 for a file too short to have a header. False when it cannot be read.
  bool readSchemaCookie(uint32_t& out) const;

  sqlite3* db_ = nullptr;
  std::shared_ptr<StatementCache> statements_;
  // The busy handler's state, at an address that stays when the handle moves.
  std::unique_ptr<BusyWait> busy_;
  std::string openError_;
  std::string path_;
  // The open file as the path showed it; meaningful only when `identified_`.
  struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    bool operator==(const FileIdentity&) const = default;
  };
  static bool statPath(const std::string& path, FileIdentity& identity);
  FileIdentity file_;
  bool identified_ = false;
  uint32_t schemaCookie_ = 0;
  int busyTimeoutMs_ = kBusyTimeoutMs;
};

}  // namespace possum
