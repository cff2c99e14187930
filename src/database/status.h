// The outcome of one database call, shared by both engines' wrappers.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace possum {

// The access layer's text for a single-row query that found no row.
inline constexpr std::string_view kNoRowsError = "sql: no rows in result set";

// The outcome of one database call. `error` holds the database's message when `ok` is false.
struct [[nodiscard]] Status {
  bool ok = true;
  std::string error;

  static Status failure(std::string error) { return Status{false, std::move(error)}; }
};

}  // namespace possum
