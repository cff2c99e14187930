// The database's figures that /metrics shows, on the process's registry (metrics::global()),
// registered by the first call: the waits for this process's write turn and for a pooled
// PostgreSQL connection, the size of each group of sales that shared a commit, and the failed
// database calls by what went wrong.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/metrics.h"

namespace possum {

// What went wrong in a failed database call, as far as the engine's code tells.
enum class DatabaseErrorKind {
  kBusy,        // a lock held elsewhere was not given in time (busy, locked, deadlock, timeout)
  kConstraint,  // the data broke a constraint (unique, not null, check, foreign key)
  kConnection,  // PostgreSQL: no connection, or it broke, or the server is shutting down
  kPool,        // PostgreSQL: no pooled connection came free in time
  kOther,
};

struct DatabaseMetrics {
  const metrics::Histogram& writeTurnWait;  // microseconds
  const metrics::Histogram& poolWait;       // microseconds
  const metrics::Histogram& commitGroupSize;
  const metrics::Counter& errors;  // one series per DatabaseErrorKind
};

const DatabaseMetrics& databaseMetrics();

inline void countDatabaseError(DatabaseErrorKind kind) {
  databaseMetrics().errors.add(static_cast<std::size_t>(kind));
}

// The kind of an SQLite result code (primary or extended).
DatabaseErrorKind sqliteErrorKind(int code);
// The kind of a PostgreSQL SQLSTATE; an empty one (no result from the server) is a broken
// connection.
DatabaseErrorKind sqlstateErrorKind(std::string_view sqlstate);

}  // namespace possum
