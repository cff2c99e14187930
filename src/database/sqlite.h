// A thin layer over the SQLite C library: a connection handle, prepared statements with
// positional "?" parameters bound as text or 64-bit integers, and a row reader that fills
// fields column by column. Failures are values carrying SQLite's own message.
//
// A handle and its statements belong to one thread at a time, so the library's own
// per-connection mutex is left out. A handle keeps the statements it prepared, so that a handle
// kept across requests prepares each SQL text once.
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

#include "database/decimal_text.h"
#include "database/status.h"

namespace possum {

// Reads the current row of a statement into fields, one column after the other, starting at
// the first column. The first column that holds NULL, or that cannot be read as an integer
// where an integer is asked for, stops the reading: that field and every later one keep the
// values they had. A text of decimal digits, or an integral real, counts as an integer.
class RowReader {
 public:
  explicit RowReader(sqlite3_stmt* stmt) : stmt_(stmt), columnCount_(sqlite3_data_count(stmt)) {}

  RowReader& text(std::string& out) {
    if (const unsigned char* text = nextText()) {
      out.assign(reinterpret_cast<const char*>(text), lastBytes());
    }
    return *this;
  }

  RowReader& integer(int64_t& out) {
    if (!nextColumn()) return *this;
    // The common case stays inline; every other kind of value takes the careful way.
    // One look at the column serves both the type and the value.
    sqlite3_value* value = sqlite3_column_value(stmt_, column_);
    if (sqlite3_value_type(value) == SQLITE_INTEGER) {
      out = sqlite3_value_int64(value);
      ++column_;
    } else {
      readForeignInteger(out);
    }
    return *this;
  }

  // A text column converted by parseDecimal: a text that is no number gives 0.
  RowReader& decimal(double& out) {
    if (const unsigned char* text = nextText()) {
      out = parseDecimal({reinterpret_cast<const char*>(text), lastBytes()});
    }
    return *this;
  }

  bool complete() const { return stop_ == Stop::kNone; }
  // Why the reading stopped; empty while it has not.
  std::string error() const;

 private:
  using Stop = RowStop;

  // True when a column is left to read; the reader then stands on it.
  bool nextColumn() {
    if (stop_ != Stop::kNone) return false;
    if (column_ < columnCount_) return true;
    stop_ = Stop::kNoColumn;
    return false;
  }

  // The text of the next column, or null after stopping there. The text of a NULL column is a
  // null pointer, which spares asking for the type of every column; the library also answers
  // a null pointer when it runs out of memory converting.
  const unsigned char* nextText() {
    if (!nextColumn()) return nullptr;
    const unsigned char* text = sqlite3_column_text(stmt_, column_);
    if (text == nullptr) {
      stop_ = Stop::kNull;
      return nullptr;
    }
    ++column_;
    return text;
  }

  // The size of the text that nextText gave last.
  std::size_t lastBytes() const {
    return static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column_ - 1));
  }

  // A NULL, a real, a text or a blob where an integer is asked for.
  void readForeignInteger(int64_t& out);

  sqlite3_stmt* stmt_;
  int column_ = 0;
  int columnCount_;
  Stop stop_ = Stop::kNone;
};

class StatementCache;
struct BusyWait;

// A prepared statement. Movable, not copyable. When it goes out of scope it is given back to
// the handle that keeps it, reset and with its parameters cleared, or finalized when the handle
// does not keep it. It must end before the session it was prepared in.
class Statement {
 public:
  enum class Step { kRow, kDone, kError };

  Statement() = default;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  bool prepared() const { return stmt_ != nullptr; }
  // How many parameters the statement has: the position of the last "?".
  int parameterCount() const { return stmt_ != nullptr ? sqlite3_bind_parameter_count(stmt_) : 0; }

  // Binds the value to the parameter at `position` (1 for the first "?"). The text is not
  // copied: it must stay alive and unchanged until the statement has run. A failure to bind
  // is kept and reported by the next run, so a row of binds needs no test after each one.
  Statement& bind(int position, std::string_view text);
  Statement& bind(int position, int64_t value);

  // Runs the statement to its end, passing over any rows, and resets it for the next run.
  Status run();

  // Runs the statement and lets `read` take the columns of its first row through a RowReader.
  // Fails with kNoRowsError when there is no row, and with the reader's text when the row
  // could not be read whole. The statement is reset afterwards, so no read lock outlives it.
  template <typename Read>
  Status queryRow(Read&& read) {
    Status status = firstRow();
    if (status.ok) {
      RowReader row(stmt_);
      read(row);
      if (!row.complete()) status = Status::failure(row.error());
    }
    reset();
    return status;
  }

  // Runs the statement and hands every row to `read` as a RowReader, in the order the
  // database delivers them. Fails only when the first step fails; an error after that ends
  // the rows early, as their end would. The statement is reset afterwards.
  template <typename Read>
  Status forEachRow(Read&& read) {
    Step step = next();
    if (step == Step::kError) {
      Status status = Status::failure(lastError());
      reset();
      return status;
    }
    while (step == Step::kRow) {
      RowReader row(stmt_);
      read(row);
      step = next();
    }
    reset();
    return Status{};
  }

  // Low-level stepping for callers that need it; prefer run, queryRow and forEachRow.
  Step next();
  void reset();
  std::string lastError() const;

 private:
  friend class Db;
  Statement(sqlite3_stmt* stmt, std::shared_ptr<StatementCache> keeper)
      : stmt_(stmt), keeper_(std::move(keeper)) {}
  Status firstRow();
  void keepBindError(int rc);
  // Gives the statement back to its keeper, or finalizes it; leaves this one empty.
  void release();

  sqlite3_stmt* stmt_ = nullptr;
  // The handle's statements, which take this one back; null for a statement nobody keeps.
  std::shared_ptr<StatementCache> keeper_;
  std::string bindError_;
};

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
  static constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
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
