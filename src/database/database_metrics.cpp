/*
 * Registers the database's histograms and error counter, and sorts SQLite and PostgreSQL error
 * codes into the kinds that split the counter. The enum value a classifier returns is also the
 * series index countDatabaseError adds to. Neither classifier returns kPool, since no engine code
 * stands for it here.
 */
#include "database/database_metrics.h"

#include <sqlite3.h>

namespace possum {
namespace {

// Upper bounds in microseconds: 100 us to 10 s, beyond the longest wait the database allows.
const std::vector<uint64_t> kWaitBounds = {100,     500,       1'000,     2'500,     5'000,
                                           10'000,  25'000,    50'000,    100'000,   250'000,
                                           500'000, 1'000'000, 2'500'000, 5'000'000, 10'000'000};

}  // namespace

const DatabaseMetrics& databaseMetrics() {
  metrics::Registry& registry = metrics::global();
  // Built once, on the first call, even when threads race to it. The kind labels must keep the
  // order of DatabaseErrorKind, whose value picks the series: kConnection is 2, so it counts under
  // "connection".
  static const DatabaseMetrics kept{
      registry.histogram("possum_db_write_turn_wait_seconds",
                         "Time an SQLite write waited for this process's write turn.", {},
                         kWaitBounds, 1e6),
      registry.histogram("possum_db_pool_wait_seconds",
                         "Time a PostgreSQL session waited for a free place in the pool.", {},
                         kWaitBounds, 1e6),
      registry.histogram("possum_db_commit_group_sales",
                         "Sales that shared one SQLite commit (group commit).", {},
                         {1, 2, 4, 8, 16, 32, 64}, 1),
      registry.counter("possum_db_errors_total", "Failed database calls, by what went wrong.",
                       {{"kind", {"busy", "constraint", "connection", "pool", "other"}}},
                       /*listAll=*/true),
  };
  return kept;
}

DatabaseErrorKind sqliteErrorKind(int code) {
  // The low byte of an extended code is its primary code: SQLITE_CONSTRAINT_UNIQUE, 2067, is 8 *
  // 256 + 19, and 19 is SQLITE_CONSTRAINT.
  switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return DatabaseErrorKind::kBusy;
    case SQLITE_CONSTRAINT: return DatabaseErrorKind::kConstraint;
    default: return DatabaseErrorKind::kOther;
  }
}

DatabaseErrorKind sqlstateErrorKind(std::string_view sqlstate) {
  if (sqlstate.empty()) return DatabaseErrorKind::kConnection;
  // The first two characters are the SQLSTATE's class: 23505, a unique violation, matches here.
  if (sqlstate.starts_with("23")) return DatabaseErrorKind::kConstraint;
  // connection exceptions; admin or crash shutdown, cannot connect now
  if (sqlstate.starts_with("08") || sqlstate == "57P01" || sqlstate == "57P02" ||
      sqlstate == "57P03")
    return DatabaseErrorKind::kConnection;
  // serialization failure, deadlock, lock not available, a cancelled statement (lock timeout)
  if (sqlstate == "40001" || sqlstate == "40P01" || sqlstate == "55P03" || sqlstate == "57014")
    return DatabaseErrorKind::kBusy;
  return DatabaseErrorKind::kOther;
}

}  // namespace possum
