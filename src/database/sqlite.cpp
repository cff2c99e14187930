#include "database/sqlite.h"

#include <malloc.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "database/database_metrics.h"
#include "database/sqlite_busy_wait.h"
#include "database/sqlite_statement_cache.h"

namespace possum {
namespace {

// Freed memory that glibc keeps in a heap instead of handing it back to the system.
constexpr int kKeptFreeMemory = 4 << 20;

// Whether a statement prepared from `sql` may be kept for another run: not when it changes the
// schema, since running it again would not fail as preparing it again would.
bool keepable(std::string_view sql) {
  std::size_t start = sql.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return false;
  sql.remove_prefix(start);
  for (std::string_view word : {"CREATE", "DROP", "ALTER"}) {
    if (sql.size() >= word.size() && std::equal(word.begin(), word.end(), sql.begin(),
                                                [](char a, char b) { return a == (b & ~0x20); })) {
      return false;
    }
  }
  return true;
}

}  // namespace

// ---- Db ----

void prepareSqliteLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Memory statistics make the library take a process-wide lock around every allocation;
    // the server never reads them. The setting only takes before the library starts.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    // Every handle fills an empty page cache of up to 2 MiB and frees it at close. By default
    // glibc hands such a freed top of a thread's heap straight back to the system, and the next
    // handle takes page faults for all of it again: ten times the cost of a count over the
    // invoices. A few MiB kept per heap end that; the idle process stays small.
    mallopt(M_TRIM_THRESHOLD, kKeptFreeMemory);
  });
}

Db::Db(const std::string& path, int busyTimeoutMs) : path_(path), busyTimeoutMs_(busyTimeoutMs) {
  prepareSqliteLibrary();
  int rc = sqlite3_open_v2(path.c_str(), &db_, kOpenFlags, nullptr);
  if (rc != SQLITE_OK) {
    openError_ = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    close();
    return;
  }
  statements_ = std::make_shared<StatementCache>();
  busy_ = std::make_unique<BusyWait>();
  setBusyTimeout(busyTimeoutMs_);
  if (Status status = exec(kPragmas); !status.ok) {
    openError_ = std::move(status.error);
    close();
    return;
  }
  recordFileIdentity();
}

Db::Db(Db&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      statements_(std::move(other.statements_)),
      busy_(std::move(other.busy_)),
      openError_(std::move(other.openError_)),
      path_(std::move(other.path_)),
      file_(other.file_),
      identified_(std::exchange(other.identified_, false)),
      schemaCookie_(other.schemaCookie_),
      busyTimeoutMs_(other.busyTimeoutMs_) {}

Db& Db::operator=(Db&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    statements_ = std::move(other.statements_);
    busy_ = std::move(other.busy_);
    openError_ = std::move(other.openError_);
    path_ = std::move(other.path_);
    file_ = other.file_;
    identified_ = std::exchange(other.identified_, false);
    schemaCookie_ = other.schemaCookie_;
    busyTimeoutMs_ = other.busyTimeoutMs_;
  }
  return *this;
}

Db::~Db() { close(); }

void Db::close() {
  if (statements_) statements_->close();
  statements_.reset();
  // The _v2 form defers the close until the last statement is finalized, should one outlive us.
  sqlite3_close_v2(db_);
  db_ = nullptr;
  identified_ = false;
}

void Db::releaseMemory() {
  if (db_ == nullptr) return;
  sqlite3_db_release_memory(db_);
}

std::size_t Db::cacheBytes() const {
  int current = 0, highest = 0;
  if (db_ == nullptr ||
      sqlite3_db_status(db_, SQLITE_DBSTATUS_CACHE_USED, &current, &highest, 0) != SQLITE_OK) {
    return 0;
  }
  return static_cast<std::size_t>(current);
}

std::size_t Db::keptStatements() const { return statements_ ? statements_->size() : 0; }

Status Db::fail() const {
  if (db_ == nullptr) {
    countDatabaseError(DatabaseErrorKind::kOther);
    return Status::failure(openError_);
  }
  countDatabaseError(sqliteErrorKind(sqlite3_extended_errcode(db_)));
  return Status::failure(sqlite3_errmsg(db_));
}

Status Db::prepare(std::string_view sql, Statement& out) {
  if (db_ == nullptr) return fail();
  if (sqlite3_stmt* kept = statements_->take(sql)) {
    out = Statement(kept, statements_);
    return Status{};
  }
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                              SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return fail();
  }
  // A text of only blanks or comments gives no statement, and nothing to keep.
  if (stmt != nullptr && keepable(sql) && statements_->add(sql, stmt)) {
    out = Statement(stmt, statements_);
  } else {
    out = Statement(stmt, nullptr);
  }
  return Status{};
}

Status Db::exec(std::string_view sql) {
  if (db_ == nullptr) return fail();
  const char* rest = sql.data();
  const char* end = sql.data() + sql.size();
  while (rest < end) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, rest, static_cast<int>(end - rest), &stmt, &tail);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(stmt);
      return fail();
    }
    if (stmt == nullptr) break;  // only blanks or comments were left
    rest = tail;
    if (Status status = Statement(stmt, nullptr).run(); !status.ok) return status;
  }
  return Status{};
}

Status Db::runKept(std::string_view sql) {
  Statement stmt;
  if (Status status = prepare(sql, stmt); !status.ok) return status;
  return stmt.run();
}

Status Db::begin() { return runKept("BEGIN"); }
Status Db::commit() { return runKept("COMMIT"); }
Status Db::rollback() { return runKept("ROLLBACK"); }
bool Db::inTransaction() const { return db_ != nullptr && sqlite3_get_autocommit(db_) == 0; }

}  // namespace possum
