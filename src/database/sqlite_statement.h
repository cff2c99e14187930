// Prepared statements of a Db and the reader of their rows. Included through
// database/sqlite.h, which is the header to include.
#pragma once

#include <sqlite3.h>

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
class Db;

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

}  // namespace possum
