// The sales of each day summed as they are stored, so that a report over a month reads a few
// hundred rows instead of every sale and line of the month. Triggers keep the sums in the same
// transaction as every change of an invoice or a position, whoever writes: the till's routes
// (its replacement of an invoice under a stored number included), the shop API, the sqlite3
// shell, a restore. Three tables, each keyed by the day (the YYYY-MM-DD a sale's date begins
// with, or '' for an undated sale) and amounts in micro-units:
//   reportSalesDays   (day, checkoutType): sales, gross (invoices' totalCash), tax
//   reportProductDays (day, productId):    lines, qty, revenue (the lines' total)
//   reportTaxDays     (day, taxIdent):     lines, tax, gross (the lines' tax and total)
// and reportProductMonths (month, productId) with the sums of reportProductDays per YYYY-MM,
// kept from it by triggers of its own, for ranges of whole months, and the sums per day and
// category kept from it as well (report_categories.h).
// A line counts under the day of its invoice and only while that invoice exists. On
// PostgreSQL the first and the last table spread each day over slots picked by the backend,
// so that servers recording sales at once never wait for each other's row.
#pragma once

#include "database/session.h"

namespace possum {

// What keepReportDays found or did.
enum class ReportDays {
  kPresent,  // the tables and their triggers were there
  kAdded,    // they were made now and filled from the stored sales
  kFailed,   // they could not be made (a read-only file, say): logged, nothing changed
};

// Gives the database the tables and triggers above, filled from the sales stored so far, once,
// and again whenever a trigger has gone missing (a table made anew by a restore drops its
// triggers). On SQLite it runs in a write transaction of its own on a session that is in none;
// on PostgreSQL inside the caller's transaction, under a savepoint.
[[nodiscard]] ReportDays keepReportDays(Session& session);

}  // namespace possum
