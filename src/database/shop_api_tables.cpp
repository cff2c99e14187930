#include "database/shop_api_tables.h"

#include <string>

#include "core/log.h"
#include "database/engine.h"

namespace possum {
namespace {

struct TableStep {
  const char* sqlite;
  const char* postgres;
};

// Each step may run again at every start: it makes only what is missing.
constexpr TableStep kSteps[] = {
    // A refund is a sale of its own, with negative quantities; this row says which sale it
    // refunds and why. The refunded sale is never changed.
    {R"(CREATE TABLE IF NOT EXISTS refunds (
  "id" integer NOT NULL PRIMARY KEY,
  "refundOf" integer NOT NULL,
  "reason" TEXT NOT NULL
))",
     R"(CREATE TABLE IF NOT EXISTS refunds (
  id bigint NOT NULL PRIMARY KEY,
  refundOf bigint NOT NULL,
  reason TEXT NOT NULL
))"},
    {"CREATE INDEX IF NOT EXISTS refunds_by_original ON refunds (refundOf)",
     "CREATE INDEX IF NOT EXISTS refunds_by_original ON refunds (refundOf)"},
    // Sales by day: a date that begins with YYYY-MM-DD sorts by its day as text.
    {"CREATE INDEX IF NOT EXISTS invoices_by_date ON invoices (date, id)",
     "CREATE INDEX IF NOT EXISTS invoices_by_date ON invoices (date, id)"},
    // The people who may use the shop besides the configured owner, with their roles and
    // their passwords' hashes; a user who leaves is disabled, never removed.
    {R"(CREATE TABLE IF NOT EXISTS users (
  "name" TEXT NOT NULL PRIMARY KEY,
  "role" TEXT NOT NULL,
  "passwordHash" TEXT NOT NULL,
  "disabled" integer NOT NULL DEFAULT 0
))",
     R"(CREATE TABLE IF NOT EXISTS users (
  name TEXT NOT NULL PRIMARY KEY,
  role TEXT NOT NULL,
  passwordHash TEXT NOT NULL,
  disabled bigint NOT NULL DEFAULT 0
))"},
    // Browsers' sign-ins: the hash of the cookie's token, whose session it is, and when it was
    // last used (seconds since 1970), so that every server of a shop knows them.
    {R"(CREATE TABLE IF NOT EXISTS sessions (
  "id" TEXT NOT NULL PRIMARY KEY,
  "name" TEXT NOT NULL,
  "lastSeen" integer NOT NULL
))",
     R"(CREATE TABLE IF NOT EXISTS sessions (
  id TEXT NOT NULL PRIMARY KEY,
  name TEXT NOT NULL,
  lastSeen bigint NOT NULL
))"},
    {"CREATE INDEX IF NOT EXISTS sessions_by_name ON sessions (name)",
     "CREATE INDEX IF NOT EXISTS sessions_by_name ON sessions (name)"},
    {"CREATE INDEX IF NOT EXISTS sessions_by_last_seen ON sessions (lastSeen)",
     "CREATE INDEX IF NOT EXISTS sessions_by_last_seen ON sessions (lastSeen)"},
};

std::string allSteps(bool postgres) {
  std::string sql = postgres ? "SET LOCAL client_min_messages = warning;\n" : "";
  for (const TableStep& step : kSteps) {
    sql += postgres ? step.postgres : step.sqlite;
    sql += ";\n";
  }
  return sql;
}

}  // namespace

bool prepareShopApiTables(Session& session) {
  Status status;
  if (PgDb* pg = session.postgres()) {
    status = pg->exec("SAVEPOINT shop_api_tables");
    if (status.ok) status = pg->exec(allSteps(true));
    if (status.ok) {
      status = pg->exec("RELEASE SAVEPOINT shop_api_tables");
    } else {
      (void)pg->exec("ROLLBACK TO SAVEPOINT shop_api_tables");
    }
  } else {
    Db& db = session.sqlite();
    status = db.exec("BEGIN IMMEDIATE");
    if (status.ok) status = db.exec(allSteps(false));
    if (status.ok) status = db.commit();
    if (!status.ok && db.inTransaction()) (void)db.rollback();
  }
  if (!status.ok) log("Cannot make the shop API's tables: ", status.error);
  return status.ok;
}

}  // namespace possum
