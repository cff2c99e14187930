// The outcome of one database call, shared by both engines' wrappers.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace possum {

// The access layer's text for a single-row query that found no row.
inline constexpr std::string_view kNoRowsError = "sql: no rows in result set";

// Why a row reader stopped before the last field it was asked for, and the text of that
// stop at `column` (0 for the first), whose name is `name`; empty while it has not stopped.
enum class RowStop { kNone, kNull, kNotInteger, kNoColumn };

inline std::string rowStopError(RowStop stop, const std::string& name, int column) {
  switch (stop) {
    case RowStop::kNone: return {};
    case RowStop::kNull: return "sql: column " + name + " holds NULL";
    case RowStop::kNotInteger: return "sql: column " + name + " holds no integer";
    case RowStop::kNoColumn: return "sql: the row has no column " + std::to_string(column + 1);
  }
  return {};
}

// The outcome of one database call. `error` holds the database's message when `ok` is false.
struct [[nodiscard]] Status {
  bool ok = true;
  std::string error;

  static Status failure(std::string error) { return Status{false, std::move(error)}; }
};

}  // namespace possum
