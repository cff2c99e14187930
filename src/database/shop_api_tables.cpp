#include "database/shop_api_tables.h"

#include <string>

#include "core/log.h"
#include "database/engine.h"
#include "database/report_days.h"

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
    // Which line of the refunded sale each line of a refund gives back: line is the refund's
    // own line (its positions in stored order, from 0), ofLine the refunded sale's.
    {R"(CREATE TABLE IF NOT EXISTS refundLines (
  "refundId" integer NOT NULL,
  "line" integer NOT NULL,
  "ofLine" integer NOT NULL,
  PRIMARY KEY ("refundId", "line")
))",
     R"(CREATE TABLE IF NOT EXISTS refundLines (
  refundId bigint NOT NULL,
  line bigint NOT NULL,
  ofLine bigint NOT NULL,
  PRIMARY KEY (refundId, line)
))"},
    // Sales by day: a date that begins with YYYY-MM-DD sorts by its day as text.
    {"CREATE INDEX IF NOT EXISTS invoices_by_date ON invoices (date, id)",
     "CREATE INDEX IF NOT EXISTS invoices_by_date ON invoices (date, id)"},
    // Sales of one payment type by day, for a listing filtered by it.
    {"CREATE INDEX IF NOT EXISTS invoices_by_type ON invoices (checkoutType, date, id)",
     "CREATE INDEX IF NOT EXISTS invoices_by_type ON invoices (checkoutType, date, id)"},
    // The undated sales alone, newest number first: they follow the dated ones in a listing.
    // The condition is the listing's own text (sale_query.cpp), which the engine must find
    // in a query to use the index.
    {"CREATE INDEX IF NOT EXISTS invoices_undated ON invoices (id) WHERE NOT (date GLOB "
     "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]*')",
     "CREATE INDEX IF NOT EXISTS invoices_undated ON invoices (id) WHERE NOT (date ~ "
     "'^[0-9]{4}-[0-9]{2}-[0-9]{2}')"},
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
  // The reports' sums of each day, made once (and filled from the stored sales) when missing.
  const bool reports = status.ok && keepReportDays(session) != ReportDays::kFailed;
  return status.ok && reports;
}

}  // namespace possum
