/*
 * Runs prepared SQLite statements and converts the columns of their rows. A bind that fails leaves
 * its message in the statement, next() then refuses to step and lastError() hands the message out,
 * so a chain of binds is tested once, at its end. run() resets the statement itself, while
 * firstRow() leaves it standing on its row for queryRow to read and reset. Ownership of the
 * sqlite3_stmt moves with the object and ends in release().
 */
#include "database/sqlite_statement.h"

#include <charconv>
#include <cmath>
#include <string>
#include <utility>

#include "database/database_metrics.h"
#include "database/sqlite_statement_cache.h"

namespace possum {
namespace {

constexpr std::string_view kNotPrepared = "sql: statement not prepared";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// An optional sign and decimal digits that make up the whole text and fit 64 bits.
bool parseInteger(std::string_view text, int64_t& out) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // One sign at most has been taken off, and a digit must follow it: "", "-" and "+-5" all end
  // here.
  if (text.empty() || !isDigit(text.front())) return false;
  // Parsing the magnitude with its sign keeps the most negative value in range.
  std::string_view digits = text;
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (ec != std::errc() || end != digits.data() + digits.size()) return false;
  constexpr uint64_t kMaxPositive = static_cast<uint64_t>(INT64_MAX);
  if (negative) {
    // The magnitude of INT64_MIN is kMaxPositive + 1, which no positive int64_t can hold, so that
    // one value is assigned directly; -5 takes the other way, as magnitude 5 negated.
    if (magnitude > kMaxPositive + 1) return false;
    out = magnitude == kMaxPositive + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude);
  } else {
    if (magnitude > kMaxPositive) return false;
    out = static_cast<int64_t>(magnitude);
  }
  return true;
}

std::string_view columnText(sqlite3_stmt* stmt, int column) {
  // The text is asked for before its size: this call may convert the value, and
  // sqlite3_column_bytes then counts the converted bytes.
  const unsigned char* text = sqlite3_column_text(stmt, column);
  if (text == nullptr) return {};
  return {reinterpret_cast<const char*>(text),
          static_cast<std::size_t>(sqlite3_column_bytes(stmt, column))};
}

}  // namespace

// ---- RowReader ----

void RowReader::readForeignInteger(int64_t& out) {
  switch (sqlite3_column_type(stmt_, column_)) {
    case SQLITE_INTEGER: out = sqlite3_column_int64(stmt_, column_++); return;
    case SQLITE_NULL: stop_ = Stop::kNull; return;
    case SQLITE_FLOAT: {
      double value = sqlite3_column_double(stmt_, column_);
      // The range is tested before the cast, which is undefined for a double outside int64_t. 2^63
      // itself is excluded because INT64_MAX is one less. 3.0 gives 3, while 3.5 stops the
      // reading.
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
  // column_ stays on the refused column, which is how error() can name it.
  stop_ = Stop::kNotInteger;
}

std::string RowReader::error() const {
  std::string name;
  if (const char* declared = sqlite3_column_name(stmt_, column_))
    name = declared;
  else
    name = std::to_string(column_ + 1);
  return rowStopError(stop_, name, column_);
}

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)),
      keeper_(std::move(other.keeper_)),
      bindError_(std::move(other.bindError_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The statement held so far goes back first; overwriting stmt_ would lose it.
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
  // Only the first failure is kept, so a later bind in the chain cannot hide the cause.
  if (rc != SQLITE_OK && bindError_.empty()) {
    bindError_ = sqlite3_errmsg(sqlite3_db_handle(stmt_));
  }
}

Statement& Statement::bind(int position, std::string_view text) {
  if (stmt_ == nullptr) return *this;
  // A null pointer would bind NULL; an empty text must stay an empty text.
  const char* data = text.data() != nullptr ? text.data() : "";
  keepBindError(
      sqlite3_bind_text64(stmt_, position, data, text.size(), SQLITE_STATIC, SQLITE_UTF8));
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

// SQLite keeps bound values across a reset, so the statement can run again with them; only the
// kept bind error is forgotten.
void Statement::reset() {
  if (stmt_ != nullptr) sqlite3_reset(stmt_);
  bindError_.clear();
}

// Each call also counts one error in the metrics, so ask once per failure.
std::string Statement::lastError() const {
  if (!bindError_.empty() || stmt_ == nullptr) {
    countDatabaseError(DatabaseErrorKind::kOther);
    return stmt_ == nullptr ? std::string(kNotPrepared) : bindError_;
  }
  countDatabaseError(sqliteErrorKind(sqlite3_extended_errcode(sqlite3_db_handle(stmt_))));
  return sqlite3_errmsg(sqlite3_db_handle(stmt_));
}

Status Statement::run() {
  Step step = next();
  while (step == Step::kRow) step = next();
  // The error is read before reset(), which would clear a kept bind error.
  Status status = step == Step::kDone ? Status{} : Status::failure(lastError());
  reset();
  return status;
}

// An empty result fails with kNoRowsError but does not pass through lastError(), so it is not
// counted as a database error.
Status Statement::firstRow() {
  switch (next()) {
    case Step::kRow: return Status{};
    case Step::kDone: return Status::failure(std::string(kNoRowsError));
    case Step::kError: break;
  }
  return Status::failure(lastError());
}

}  // namespace possum
