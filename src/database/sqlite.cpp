#include "database/sqlite.h"

#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace possum {
namespace {

constexpr std::string_view kNotPrepared = "sql: statement not prepared";

// Freed memory that glibc keeps in a heap instead of handing it back to the system.
constexpr int kKeptFreeMemory = 4 << 20;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Whether a statement prepared from `sql` may be kept for another run: not when it changes the
// schema, since running it again would not fail as preparing it again would.
bool keepable(std::string_view sql) {
  std::size_t start = sql.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return false;
  sql.remove_prefix(start);
  for (std::string_view word : {"CREATE", "DROP", "ALTER"}) {
    if (sql.size() >= word.size() &&
        std::equal(word.begin(), word.end(), sql.begin(),
                   [](char a, char b) { return a == (b & ~0x20); })) {
      return false;
    }
  }
  return true;
}

// An optional sign and decimal digits that make up the whole text and fit 64 bits.
bool parseInteger(std::string_view text, int64_t& out) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || !isDigit(text.front())) return false;
  // Parsing the magnitude with its sign keeps the most negative value in range.
  std::string_view digits = text;
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (ec != std::errc() || end != digits.data() + digits.size()) return false;
  constexpr uint64_t kMaxPositive = static_cast<uint64_t>(INT64_MAX);
  if (negative) {
    if (magnitude > kMaxPositive + 1) return false;
    out = magnitude == kMaxPositive + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude);
  } else {
    if (magnitude > kMaxPositive) return false;
    out = static_cast<int64_t>(magnitude);
  }
  return true;
}

std::string_view columnText(sqlite3_stmt* stmt, int column) {
  const unsigned char* text = sqlite3_column_text(stmt, column);
  if (text == nullptr) return {};
  return {reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(stmt, column))};
}

}  // namespace

// ---- RowReader ----

void RowReader::readForeignInteger(int64_t& out) {
  switch (sqlite3_column_type(stmt_, column_)) {
    case SQLITE_INTEGER:
      out = sqlite3_column_int64(stmt_, column_++);
      return;
    case SQLITE_NULL:
      stop_ = Stop::kNull;
      return;
    case SQLITE_FLOAT: {
      double value = sqlite3_column_double(stmt_, column_);
      if (std::trunc(value) == value && value >= -0x1p63 && value < 0x1p63) {
        out = static_cast<int64_t>(value);
        ++column_;
        return;
      }
      break;
    }
    default:  // text, or a blob read as its bytes
      if (parseInteger(columnText(stmt_, column_), out)) {
        ++column_;
        return;
      }
      break;
  }
  stop_ = Stop::kNotInteger;
}

std::string RowReader::error() const {
  std::string name;
  if (const char* declared = sqlite3_column_name(stmt_, column_)) name = declared;
  else name = std::to_string(column_ + 1);
  return rowStopError(stop_, name, column_);
}

// ---- BusyWait ----

// How long statements wait for a lock another connection holds: each wait on its own up to
// `timeoutMs`, or every wait until one `deadline`.
struct BusyWait {
  int timeoutMs = Db::kBusyTimeoutMs;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  bool everyMillisecond = false;
  bool gaveUp = false;  // a wait ended without the lock
  std::chrono::steady_clock::time_point start;

  // SQLite's busy handler: `tries` counts the calls for this one wait, 0 on the first.
  static int retry(void* self, int tries) {
    auto& wait = *static_cast<BusyWait*>(self);
    const auto now = std::chrono::steady_clock::now();
    if (tries == 0) wait.start = now;
    const auto end = wait.deadline ? *wait.deadline
                                   : wait.start + std::chrono::milliseconds(wait.timeoutMs);
    const auto left = end - now;
    if (left <= std::chrono::steady_clock::duration::zero()) {
      wait.gaveUp = true;
      return 0;
    }
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, pause(wait, tries)));
    return 1;
  }

  // Every millisecond, or the library's own pauses, which grow to 100 ms.
  static std::chrono::milliseconds pause(const BusyWait& wait, int tries) {
    static constexpr int kPausesMs[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    constexpr int kCount = static_cast<int>(std::size(kPausesMs));
    if (wait.everyMillisecond) return std::chrono::milliseconds(1);
    return std::chrono::milliseconds(kPausesMs[std::min(tries, kCount - 1)]);
  }
};

// ---- StatementCache ----

// The statements one handle keeps, each with the SQL text it was prepared from, lent to one
// Statement at a time. Used by the handle's one thread only; shared with the Statements it
// lends, so that one that outlives its handle still has somewhere to go.
class StatementCache {
 public:
  StatementCache() = default;
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  ~StatementCache() {
    for (Entry& entry : entries_) sqlite3_finalize(entry.stmt);
  }

  // An idle statement prepared from `sql`, now lent; null when there is none.
  sqlite3_stmt* take(std::string_view sql) {
    for (Entry& entry : entries_) {
      if (!entry.lent && entry.sql == sql) {
        entry.lent = true;
        ++lent_;
        return entry.stmt;
      }
    }
    return nullptr;
  }

  // Keeps a statement just prepared from `sql`, lent from now on, making room by finalizing
  // the idle statement used longest ago. False when there is no room: every kept statement is
  // lent, or the handle has closed.
  bool add(std::string_view sql, sqlite3_stmt* stmt) {
    if (closed_) return false;
    if (entries_.size() >= Db::kKeptStatements) {
      auto oldest = entries_.end();
      for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (!it->lent && (oldest == entries_.end() || it->lastUse < oldest->lastUse)) oldest = it;
      }
      if (oldest == entries_.end()) return false;
      sqlite3_finalize(oldest->stmt);
      *oldest = std::move(entries_.back());
      entries_.pop_back();
    }
    entries_.push_back(Entry{std::string(sql), stmt, true, 0});
    ++lent_;
    return true;
  }

  // Takes a lent statement back, reset and with its parameters cleared, so that it holds no
  // lock and points at no text of its last user.
  void giveBack(sqlite3_stmt* stmt) {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->stmt != stmt) continue;
      it->lent = false;
      it->lastUse = ++uses_;
      --lent_;
      if (closed_) {
        sqlite3_finalize(stmt);
        *it = std::move(entries_.back());
        entries_.pop_back();
      }
      return;
    }
    sqlite3_finalize(stmt);
  }

  // The handle closes: idle statements are finalized now, lent ones when they come back.
  void close() {
    closed_ = true;
    std::erase_if(entries_, [](const Entry& entry) {
      if (entry.lent) return false;
      sqlite3_finalize(entry.stmt);
      return true;
    });
  }

  std::size_t lent() const { return lent_; }
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::string sql;
    sqlite3_stmt* stmt;
    bool lent;
    uint64_t lastUse;
  };

  std::vector<Entry> entries_;
  std::size_t lent_ = 0;
  uint64_t uses_ = 0;
  bool closed_ = false;
};

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)),
      keeper_(std::move(other.keeper_)),
      bindError_(std::move(other.bindError_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    release();
    stmt_ = std::exchange(other.stmt_, nullptr);
    keeper_ = std::move(other.keeper_);
    bindError_ = std::move(other.bindError_);
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() {
  if (stmt_ != nullptr) {
    if (keeper_) {
      keeper_->giveBack(stmt_);
    } else {
      sqlite3_finalize(stmt_);
    }
  }
  stmt_ = nullptr;
  keeper_.reset();
}

void Statement::keepBindError(int rc) {
  if (rc != SQLITE_OK && bindError_.empty()) {
    bindError_ = sqlite3_errmsg(sqlite3_db_handle(stmt_));
  }
}

Statement& Statement::bind(int position, std::string_view text) {
  if (stmt_ == nullptr) return *this;
  // A null pointer would bind NULL; an empty text must stay an empty text.
  const char* data = text.data() != nullptr ? text.data() : "";
  keepBindError(sqlite3_bind_text64(stmt_, position, data, text.size(), SQLITE_STATIC, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind(int position, int64_t value) {
  if (stmt_ == nullptr) return *this;
  keepBindError(sqlite3_bind_int64(stmt_, position, value));
  return *this;
}

Statement::Step Statement::next() {
  if (stmt_ == nullptr || !bindError_.empty()) return Step::kError;
  switch (sqlite3_step(stmt_)) {
    case SQLITE_ROW: return Step::kRow;
    case SQLITE_DONE: return Step::kDone;
    default: return Step::kError;
  }
}

void Statement::reset() {
  if (stmt_ != nullptr) sqlite3_reset(stmt_);
  bindError_.clear();
}

std::string Statement::lastError() const {
  if (!bindError_.empty()) return bindError_;
  if (stmt_ == nullptr) return std::string(kNotPrepared);
  return sqlite3_errmsg(sqlite3_db_handle(stmt_));
}

Status Statement::run() {
  Step step = next();
  while (step == Step::kRow) step = next();
  Status status = step == Step::kDone ? Status{} : Status::failure(lastError());
  reset();
  return status;
}

Status Statement::firstRow() {
  switch (next()) {
    case Step::kRow: return Status{};
    case Step::kDone: return Status::failure(std::string(kNoRowsError));
    case Step::kError: break;
  }
  return Status::failure(lastError());
}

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

bool Db::statPath(const std::string& path, FileIdentity& identity) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return false;
  identity = FileIdentity{st.st_dev, st.st_ino, st.st_mode, st.st_uid, st.st_gid};
  return true;
}

void Db::recordFileIdentity() {
  // The path is looked at before and after asking the library whether the file it has open is
  // still the one the path leads to (it compares inodes). Only when both looks agree and the
  // library says yes is the identity taken as the open file's: a file swapped in between
  // leaves the handle unidentified, and so never kept.
  FileIdentity before, after;
  if (!statPath(path_, before)) return;
  int moved = 1;
  if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK) return;
  if (moved != 0 || !statPath(path_, after) || !(before == after)) return;
  file_ = before;
  identified_ = readSchemaCookie(schemaCookie_);
}

bool Db::readSchemaCookie(uint32_t& out) const {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
      file == nullptr || file->pMethods == nullptr) {
    return false;
  }
  // Offset 40 of the header holds the schema cookie, big-endian. A short read fills zeros.
  unsigned char bytes[4] = {};
  const int rc = file->pMethods->xRead(file, bytes, sizeof bytes, 40);
  if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) return false;
  out = uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
  return true;
}

bool Db::stillCurrent() {
  if (db_ == nullptr || !identified_) return false;
  // The handle keeps its file open, so no other file can be given its inode meanwhile. A file
  // whose permissions or owner changed would open differently now, read-only for one.
  FileIdentity now;
  if (!statPath(path_, now) || !(now == file_)) return false;
  // A schema changed by another connection would show in a kept statement only when it runs,
  // where a fresh handle reports it when preparing. The header is read without a lock: a value
  // torn by a writer's commit only costs a fresh handle, and a change committed just after the
  // look is one a fresh handle prepared a moment earlier would meet in the same way.
  uint32_t cookie = 0;
  if (!readSchemaCookie(cookie)) return false;
  const bool unchanged = cookie == schemaCookie_;
  schemaCookie_ = cookie;
  return unchanged;
}

void Db::setBusyTimeout(int busyTimeoutMs, bool everyMillisecond) {
  busyTimeoutMs_ = busyTimeoutMs;
  if (db_ == nullptr || !busy_) return;
  *busy_ = BusyWait{};
  if (!everyMillisecond) {
    sqlite3_busy_timeout(db_, busyTimeoutMs);
    return;
  }
  busy_->timeoutMs = busyTimeoutMs;
  busy_->everyMillisecond = true;
  sqlite3_busy_handler(db_, &BusyWait::retry, busy_.get());
}

void Db::waitForLocksUntil(std::chrono::steady_clock::time_point deadline,
                           bool everyMillisecond) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  busyTimeoutMs_ = static_cast<int>(std::max<int64_t>(0, left.count()));
  if (db_ == nullptr || !busy_) return;
  *busy_ = BusyWait{};
  busy_->deadline = deadline;
  busy_->everyMillisecond = everyMillisecond;
  sqlite3_busy_handler(db_, &BusyWait::retry, busy_.get());
}

bool Db::gaveUpOnLock() const { return busy_ && busy_->gaveUp; }

bool Db::cleanForReuse() {
  if (db_ == nullptr || !statements_ || statements_->lent() > 0) return false;
  // A file that could only be opened for reading may be writable by the next session's time.
  if (sqlite3_db_readonly(db_, "main") != 0) return false;
  for (sqlite3_stmt* stmt = sqlite3_next_stmt(db_, nullptr); stmt != nullptr;
       stmt = sqlite3_next_stmt(db_, stmt)) {
    if (sqlite3_stmt_busy(stmt)) sqlite3_reset(stmt);
  }
  if (inTransaction() && !rollback().ok) return false;
  return !inTransaction();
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
  if (db_ == nullptr) return Status::failure(openError_);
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
