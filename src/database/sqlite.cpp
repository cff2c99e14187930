#include "database/sqlite.h"

#include <malloc.h>

#include <charconv>
#include <cmath>
#include <mutex>


namespace possum {
namespace {

constexpr std::string_view kNotPrepared = "sql: statement not prepared";

// Freed memory that glibc keeps in a heap instead of handing it back to the system.
constexpr int kKeptFreeMemory = 4 << 20;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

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
  switch (stop_) {
    case Stop::kNone: return {};
    case Stop::kNull: return "sql: column " + name + " holds NULL";
    case Stop::kNotInteger: return "sql: column " + name + " holds no integer";
    case Stop::kNoColumn: return "sql: the row has no column " + std::to_string(column_ + 1);
  }
  return {};
}

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), bindError_(std::move(other.bindError_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
    bindError_ = std::move(other.bindError_);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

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

Db::Db(const std::string& path, int busyTimeoutMs) : busyTimeoutMs_(busyTimeoutMs) {
  prepareSqliteLibrary();
  int rc = sqlite3_open_v2(path.c_str(), &db_, kOpenFlags, nullptr);
  if (rc != SQLITE_OK) {
    openError_ = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    close();
    return;
  }
  sqlite3_busy_timeout(db_, busyTimeoutMs_);
  if (Status status = exec(kPragmas); !status.ok) {
    openError_ = std::move(status.error);
    close();
  }
}

Db::Db(Db&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      openError_(std::move(other.openError_)),
      busyTimeoutMs_(other.busyTimeoutMs_) {}

Db& Db::operator=(Db&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    openError_ = std::move(other.openError_);
    busyTimeoutMs_ = other.busyTimeoutMs_;
  }
  return *this;
}

Db::~Db() { close(); }

void Db::close() {
  // The _v2 form defers the close until the last statement is finalized, should one outlive us.
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

Status Db::fail() const {
  if (db_ == nullptr) return Status::failure(openError_);
  return Status::failure(sqlite3_errmsg(db_));
}

Status Db::prepare(std::string_view sql, Statement& out) {
  if (db_ == nullptr) return fail();
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return fail();
  }
  out = Statement(stmt);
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
    if (Status status = Statement(stmt).run(); !status.ok) return status;
  }
  return Status{};
}

Status Db::begin() { return exec("BEGIN"); }
Status Db::commit() { return exec("COMMIT"); }
Status Db::rollback() { return exec("ROLLBACK"); }
bool Db::inTransaction() const { return db_ != nullptr && sqlite3_get_autocommit(db_) == 0; }

}  // namespace possum
