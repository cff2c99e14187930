#include "database/report_days.h"

#include <string>
#include <string_view>

#include "core/log.h"
#include "database/engine.h"
#include "database/product_locks.h"
#include "database/report_categories.h"

namespace possum {
namespace {

// ---- SQLite ----
//
// Plain SQL only: a trigger that called a function of ours would fail in every other program
// that writes the file.
//
// An amount is the stored decimal text in micro-units: the digits after the point padded or cut
// to six, so that "16.080000", "2.99" and "3" all read exactly. A text that is no such number
// (an exponent, blanks, a plus sign, more than twelve digits before the point) reads as 0, as
// it does on PostgreSQL; so one amount lies below 10^18 in magnitude.
//
// SQLite's integers turn into floating point when a sum overflows them, so every sum of amounts
// is kept as two columns, High and Low, standing for High * 10^9 + Low. A row adds an amount to
// Low whole (the amount is worked out once, as a sale's triggers run it for every line), and
// each update carries what Low holds beyond 10^9 over into High: neither column comes near
// overflowing. A sum over many rows sums High, Low / 10^9 and Low % 10^9 each on its own;
// the reports join them in 128 bits.

std::string sqliteMicros(const std::string& c) {
  // The form PostgreSQL's report_micros takes: an optional minus, one to twelve digits, an
  // optional point with digits. Each test is one cheap call.
  const std::string valid = "(" + c + " GLOB '[0-9]*' OR " + c + " GLOB '-[0-9]*') AND " + c +
                            " NOT GLOB '?*[^0-9.]*' AND " + c + " NOT GLOB '*.*.*' AND instr(" +
                            c + " || '.', '.') <= 13 + (" + c + " < '0')";
  return "(CASE WHEN " + valid + " THEN CASE WHEN instr(" + c +
         ", '.') > 0 THEN CAST(replace(substr(" + c + " || '000000', 1, instr(" + c +
         ", '.') + 6), '.', '') AS INTEGER) ELSE CAST(" + c +
         " AS INTEGER) * 1000000 END ELSE 0 END)";
}

// `sign` times the amount of `column`, as the two columns of a sum.
std::string sqliteSigned(const std::string& sign, const std::string& column) {
  return "0, " + sign + " * " + sqliteMicros(column);
}

// `sign` times the sum of the amounts of `column` over a group, as the two columns of a sum.
std::string sqliteSignedSum(const std::string& sign, const std::string& column) {
  const std::string micros = sqliteMicros(column);
  return sign + " * sum(" + micros + " / 1000000000), " + sign + " * sum(" + micros +
         " % 1000000000)";
}

std::string sqliteDay(const std::string& column) {
  return "(CASE WHEN " + column +
         " GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]*' THEN substr(" + column +
         ", 1, 10) ELSE '' END)";
}

constexpr std::string_view kSqliteSalesColumns =
    "reportSalesDays(day, checkoutType, sales, grossHigh, grossLow, taxHigh, taxLow)";
constexpr std::string_view kSqliteProductColumns =
    "reportProductDays(day, productId, lines, qtyHigh, qtyLow, revenueHigh, revenueLow)";
constexpr std::string_view kSqliteTaxColumns =
    "reportTaxDays(day, taxIdent, lines, taxHigh, taxLow, grossHigh, grossLow)";

const std::string kSqliteAddSales = " ON CONFLICT (day, checkoutType) DO UPDATE SET sales = "
                                    "sales + excluded.sales, " +
                                    sqliteAddSums({"gross", "tax"}) + ";\n";
const std::string kSqliteAddProducts = " ON CONFLICT (day, productId) DO UPDATE SET lines = "
                                       "lines + excluded.lines, " +
                                       sqliteAddSums({"qty", "revenue"}) + ";\n";
const std::string kSqliteAddTaxes = " ON CONFLICT (day, taxIdent) DO UPDATE SET lines = "
                                    "lines + excluded.lines, " +
                                    sqliteAddSums({"tax", "gross"}) + ";\n";

std::string insertInto(std::string_view columns) { return "INSERT INTO " + std::string(columns); }

// Adds (sign "1") or takes away (sign "-1") the invoice row `row` (NEW or OLD).
std::string sqliteInvoiceFigures(const std::string& sign, const std::string& row) {
  return insertInto(kSqliteSalesColumns) + " VALUES (" + sqliteDay(row + ".date") +
         ", coalesce(" + row + ".checkoutType, ''), " + sign + ", " +
         sqliteSigned(sign, row + ".totalCash") + ", " + sqliteSigned(sign, row + ".tax") + ")" +
         std::string(kSqliteAddSales);
}

// Adds or takes away every stored line of the invoice `id` under the day `day`; `from` and
// `where` may bring further tables and conditions (the noted replaced row).
std::string sqliteInvoiceLines(const std::string& sign, const std::string& id,
                               const std::string& day, const std::string& from = "",
                               const std::string& where = "") {
  const std::string source = " FROM invoicePositions p" + from + " WHERE p.invoiceId = " + id +
                             where;
  return insertInto(kSqliteProductColumns) + " SELECT " + day + ", coalesce(p.productId, ''), " +
         sign + " * count(*), " + sqliteSignedSum(sign, "p.qty") + ", " +
         sqliteSignedSum(sign, "p.total") + source + " GROUP BY 2" +
         std::string(kSqliteAddProducts) + insertInto(kSqliteTaxColumns) + " SELECT " + day +
         ", coalesce(p.taxIdent, ''), " + sign + " * count(*), " +
         sqliteSignedSum(sign, "p.tax") + ", " + sqliteSignedSum(sign, "p.total") + source +
         " GROUP BY 2" + std::string(kSqliteAddTaxes);
}

// Adds or takes away the one line `row` under the day of its invoice, while that exists.
std::string sqliteLine(const std::string& sign, const std::string& row) {
  const std::string source = " FROM invoices i WHERE i.id = " + row + ".invoiceId";
  return insertInto(kSqliteProductColumns) + " SELECT " + sqliteDay("i.date") + ", coalesce(" +
         row + ".productId, ''), " + sign + ", " + sqliteSigned(sign, row + ".qty") + ", " +
         sqliteSigned(sign, row + ".total") + source + std::string(kSqliteAddProducts) +
         insertInto(kSqliteTaxColumns) + " SELECT " + sqliteDay("i.date") + ", coalesce(" + row +
         ".taxIdent, ''), " + sign + ", " + sqliteSigned(sign, row + ".tax") + ", " +
         sqliteSigned(sign, row + ".total") + source + std::string(kSqliteAddTaxes);
}

constexpr int kSqliteTriggers = 9 + kSqliteCategoryTriggers;
constexpr int kSqliteTables = 5 + kSqliteCategoryTables;

// The triggers and tables, and whether the sums are kept in two parts: a file of an earlier
// version kept them whole, and gets them anew.
constexpr std::string_view kSqliteState =
    "SELECT (SELECT count(*) FROM sqlite_master WHERE type = 'trigger' "
    "AND name LIKE 'reportDays\\_%' ESCAPE '\\'), "
    "(SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN "
    "('reportSalesDays', 'reportProductDays', 'reportTaxDays', 'reportReplacing', "
    "'reportProductMonths', 'reportCategoryOf', 'reportCategoryDays')), "
    "(SELECT count(*) FROM pragma_table_info('reportCategoryDays') WHERE name = 'revenueLow') + "
    "(SELECT count(*) FROM pragma_table_info('reportSalesDays') WHERE name = 'grossLow')";

// SQLite's REPLACE removes the row it replaces without running delete triggers (unless
// recursive triggers are on), and the till replaces an invoice stored again under its number.
// So the trigger before every insert notes the row that holds the number, and the trigger
// after it takes that row's figures away when the row it inserted got the noted number. An
// insert that did nothing (ON CONFLICT DO NOTHING, as the till claims a number) runs no
// trigger after it, and the next insert notes afresh. With recursive triggers on, the delete
// trigger takes the replaced row away and clears the note, and the sums are the same.
std::string sqliteInstall() {
  const std::string replacedDay = "r.day";
  std::string sql =
      "DROP TRIGGER IF EXISTS reportDays_invoice_before_insert;\n"
      "DROP TRIGGER IF EXISTS reportDays_invoice_insert;\n"
      "DROP TRIGGER IF EXISTS reportDays_invoice_delete;\n"
      "DROP TRIGGER IF EXISTS reportDays_invoice_update;\n"
      "DROP TRIGGER IF EXISTS reportDays_line_insert;\n"
      "DROP TRIGGER IF EXISTS reportDays_line_delete;\n"
      "DROP TRIGGER IF EXISTS reportDays_line_update;\n"
      "DROP TABLE IF EXISTS reportProductMonths;\n"
      "DROP TABLE IF EXISTS reportSalesDays;\n"
      "DROP TABLE IF EXISTS reportProductDays;\n"
      "DROP TABLE IF EXISTS reportTaxDays;\n"
      "DROP TABLE IF EXISTS reportReplacing;\n"
      "CREATE TABLE reportSalesDays (day TEXT NOT NULL, checkoutType TEXT NOT NULL, "
      "sales INTEGER NOT NULL, grossHigh INTEGER NOT NULL, grossLow INTEGER NOT NULL, "
      "taxHigh INTEGER NOT NULL, taxLow INTEGER NOT NULL, "
      "PRIMARY KEY (day, checkoutType)) WITHOUT ROWID;\n"
      "CREATE TABLE reportProductDays (day TEXT NOT NULL, productId TEXT NOT NULL, "
      "lines INTEGER NOT NULL, qtyHigh INTEGER NOT NULL, qtyLow INTEGER NOT NULL, "
      "revenueHigh INTEGER NOT NULL, revenueLow INTEGER NOT NULL, "
      "PRIMARY KEY (day, productId)) WITHOUT ROWID;\n"
      "CREATE TABLE reportTaxDays (day TEXT NOT NULL, taxIdent TEXT NOT NULL, "
      "lines INTEGER NOT NULL, taxHigh INTEGER NOT NULL, taxLow INTEGER NOT NULL, "
      "grossHigh INTEGER NOT NULL, grossLow INTEGER NOT NULL, "
      "PRIMARY KEY (day, taxIdent)) WITHOUT ROWID;\n"
      "CREATE TABLE reportReplacing (k INTEGER PRIMARY KEY CHECK (k = 0), id INTEGER, "
      "day TEXT, checkoutType TEXT, grossHigh INTEGER, grossLow INTEGER, taxHigh INTEGER, "
      "taxLow INTEGER);\n"
      "INSERT INTO reportReplacing(k) VALUES (0);\n";

  sql += "CREATE TRIGGER reportDays_invoice_before_insert BEFORE INSERT ON invoices BEGIN "
         "UPDATE reportReplacing SET (id, day, checkoutType, grossHigh, grossLow, taxHigh, "
         "taxLow) = (SELECT id, " +
         sqliteDay("date") + ", coalesce(checkoutType, ''), " + sqliteSigned("1", "totalCash") +
         ", " + sqliteSigned("1", "tax") + " FROM invoices WHERE id = NEW.id); END;\n";

  sql += "CREATE TRIGGER reportDays_invoice_insert AFTER INSERT ON invoices BEGIN\n" +
         insertInto(kSqliteSalesColumns) +
         " SELECT day, checkoutType, -1, -grossHigh, -grossLow, -taxHigh, -taxLow "
         "FROM reportReplacing WHERE id = NEW.id" +
         std::string(kSqliteAddSales) +
         sqliteInvoiceLines("-1", "NEW.id", replacedDay, " JOIN reportReplacing r",
                            " AND r.id = NEW.id") +
         sqliteInvoiceFigures("1", "NEW") +
         sqliteInvoiceLines("1", "NEW.id", sqliteDay("NEW.date")) +
         "UPDATE reportReplacing SET id = NULL; END;\n";

  sql += "CREATE TRIGGER reportDays_invoice_delete AFTER DELETE ON invoices BEGIN\n" +
         sqliteInvoiceFigures("-1", "OLD") +
         sqliteInvoiceLines("-1", "OLD.id", sqliteDay("OLD.date")) +
         "UPDATE reportReplacing SET id = NULL; END;\n";

  sql += "CREATE TRIGGER reportDays_invoice_update AFTER UPDATE OF id, date, checkoutType, "
         "totalCash, tax ON invoices BEGIN\n" +
         sqliteInvoiceFigures("-1", "OLD") +
         sqliteInvoiceLines("-1", "OLD.id", sqliteDay("OLD.date")) +
         sqliteInvoiceFigures("1", "NEW") +
         sqliteInvoiceLines("1", "NEW.id", sqliteDay("NEW.date")) + "END;\n";

  sql += "CREATE TRIGGER reportDays_line_insert AFTER INSERT ON invoicePositions BEGIN\n" +
         sqliteLine("1", "NEW") + "END;\n";
  sql += "CREATE TRIGGER reportDays_line_delete AFTER DELETE ON invoicePositions BEGIN\n" +
         sqliteLine("-1", "OLD") + "END;\n";
  sql += "CREATE TRIGGER reportDays_line_update AFTER UPDATE OF invoiceId, productId, qty, "
         "tax, total, taxIdent ON invoicePositions BEGIN\n" +
         sqliteLine("-1", "OLD") + sqliteLine("1", "NEW") + "END;\n";

  // The sales stored so far.
  sql += insertInto(kSqliteSalesColumns) + " SELECT " + sqliteDay("date") +
         ", coalesce(checkoutType, ''), count(*), " + sqliteSignedSum("1", "totalCash") + ", " +
         sqliteSignedSum("1", "tax") + " FROM invoices WHERE true GROUP BY 1, 2;\n";
  sql += insertInto(kSqliteProductColumns) + " SELECT " + sqliteDay("i.date") +
         ", coalesce(p.productId, ''), count(*), " + sqliteSignedSum("1", "p.qty") + ", " +
         sqliteSignedSum("1", "p.total") +
         " FROM invoicePositions p JOIN invoices i ON i.id = p.invoiceId WHERE true "
         "GROUP BY 1, 2;\n";
  sql += insertInto(kSqliteTaxColumns) + " SELECT " + sqliteDay("i.date") +
         ", coalesce(p.taxIdent, ''), count(*), " + sqliteSignedSum("1", "p.tax") + ", " +
         sqliteSignedSum("1", "p.total") +
         " FROM invoicePositions p JOIN invoices i ON i.id = p.invoiceId WHERE true "
         "GROUP BY 1, 2;\n";
  // The products' months, kept from their days: what a report over whole months reads.
  sql += "CREATE TABLE reportProductMonths (month TEXT NOT NULL, productId TEXT NOT NULL, "
         "lines INTEGER NOT NULL, qtyHigh INTEGER NOT NULL, qtyLow INTEGER NOT NULL, "
         "revenueHigh INTEGER NOT NULL, revenueLow INTEGER NOT NULL, "
         "PRIMARY KEY (month, productId)) WITHOUT ROWID;\n"
         "INSERT INTO reportProductMonths(month, productId, lines, qtyHigh, qtyLow, "
         "revenueHigh, revenueLow) SELECT substr(day, 1, 7), productId, sum(lines), " +
         sqliteSumOfSums("qty") + ", " + sqliteSumOfSums("revenue") +
         " FROM reportProductDays WHERE true GROUP BY 1, 2;\n";
  const std::string addMonth =
      " ON CONFLICT (month, productId) DO UPDATE SET lines = lines + excluded.lines, " +
      sqliteAddSums({"qty", "revenue"}) + "; END;\n";
  const std::string monthColumns =
      "INSERT INTO reportProductMonths(month, productId, lines, qtyHigh, qtyLow, revenueHigh, "
      "revenueLow) VALUES ";
  sql += "CREATE TRIGGER reportDays_month_insert AFTER INSERT ON reportProductDays BEGIN " +
         monthColumns +
         "(substr(NEW.day, 1, 7), NEW.productId, NEW.lines, NEW.qtyHigh, NEW.qtyLow, "
         "NEW.revenueHigh, NEW.revenueLow)" + addMonth;
  sql += "CREATE TRIGGER reportDays_month_update AFTER UPDATE ON reportProductDays BEGIN " +
         monthColumns +
         "(substr(NEW.day, 1, 7), NEW.productId, NEW.lines - OLD.lines, "
         "NEW.qtyHigh - OLD.qtyHigh, NEW.qtyLow - OLD.qtyLow, "
         "NEW.revenueHigh - OLD.revenueHigh, NEW.revenueLow - OLD.revenueLow)" + addMonth;
  return sql + sqliteCategoryInstall();
}

ReportDays keepSqliteReportDays(Db& db) {
  int64_t triggers = 0, tables = 0, parts = 0;
  Status status = db.forEachRow(kSqliteState, [&](RowReader& row) {
    row.integer(triggers).integer(tables).integer(parts);
  });
  if (!status.ok) {
    log("Cannot keep the sales of each day for the reports: ", status.error);
    return ReportDays::kFailed;
  }
  if (triggers == kSqliteTriggers && tables == kSqliteTables && parts == 2) {
    return ReportDays::kPresent;
  }

  log("Sum the sales of each day for the reports");
  status = db.exec("BEGIN IMMEDIATE");
  if (status.ok) status = db.exec(sqliteInstall());
  if (status.ok) status = db.commit();
  if (!status.ok) {
    if (db.inTransaction()) (void)db.rollback();
    log("Cannot keep the sales of each day for the reports: ", status.error);
    return ReportDays::kFailed;
  }
  log("Sales of each day summed");
  return ReportDays::kAdded;
}

// ---- PostgreSQL ----
//
// Row triggers see an INSERT ... ON CONFLICT DO UPDATE (the till's replacement of an invoice)
// as an update with the old and the new row, so no note is needed here. Sums of amounts are
// kept as numeric, whose arithmetic is exact at any size; each amount is at most 18 digits.

constexpr int kPostgresSlots = 16;

// The triggers, whether the functions take their locks, and whether the sums are numeric.
constexpr std::string_view kPostgresState =
    "SELECT (SELECT count(*) FROM pg_trigger WHERE tgname IN ('reportdays_invoice', "
    "'reportdays_line', 'reportdays_month', 'reportdays_category', 'reportdays_product') "
    "AND tgrelid IN ('invoices'::regclass, 'invoicepositions'::regclass, "
    "to_regclass('reportproductdays'), 'products'::regclass)), "
    // Functions of an older making, which took no locks: made anew, the sums with them.
    "(SELECT count(*) FROM pg_proc WHERE proname IN ('report_add_invoice', 'report_add_line', "
    "'report_move_product') AND prosrc LIKE '%pg_advisory_xact_lock(%'), "
    // Sums kept as bigint by an earlier version: made anew as numeric.
    "(SELECT count(*) FROM pg_attribute WHERE attname = 'revenue' "
    "AND atttypid = 'numeric'::regtype AND attrelid IN (to_regclass('reportproductdays'), "
    "to_regclass('reportproductmonths'), to_regclass('reportcategorydays')))";

std::string postgresInstall() {
  const std::string slots = std::to_string(kPostgresSlots);
  const std::string productLocks = std::to_string(kProductLockClass);
  const std::string slotLocks = std::to_string(kSlotLockClass);
  return "SET LOCAL client_min_messages = warning;\n"
         "LOCK TABLE invoices, invoicePositions, products IN SHARE ROW EXCLUSIVE MODE;\n"
         "DROP TRIGGER IF EXISTS reportDays_invoice ON invoices;\n"
         "DROP TRIGGER IF EXISTS reportDays_line ON invoicePositions;\n"
         "DROP TABLE IF EXISTS reportSalesDays, reportProductDays, reportTaxDays, "
         "reportProductMonths;\n"
         "CREATE TABLE reportSalesDays (day TEXT COLLATE \"C\" NOT NULL, "
         "checkoutType TEXT NOT NULL, slot integer NOT NULL, sales bigint NOT NULL, "
         "gross numeric NOT NULL, tax numeric NOT NULL, PRIMARY KEY (day, checkoutType, slot));\n"
         "CREATE TABLE reportProductDays (day TEXT COLLATE \"C\" NOT NULL, "
         "productId TEXT NOT NULL, lines bigint NOT NULL, qty numeric NOT NULL, "
         "revenue numeric NOT NULL, PRIMARY KEY (day, productId));\n"
         "CREATE TABLE reportTaxDays (day TEXT COLLATE \"C\" NOT NULL, taxIdent TEXT NOT NULL, "
         "slot integer NOT NULL, lines bigint NOT NULL, tax numeric NOT NULL, "
         "gross numeric NOT NULL, PRIMARY KEY (day, taxIdent, slot));\n"
         // The stored decimal text in micro-units, as on SQLite; never an error inside a sale.
         "CREATE OR REPLACE FUNCTION report_micros(t text) RETURNS bigint LANGUAGE sql "
         "IMMUTABLE AS $$ SELECT CASE WHEN t ~ '^-?[0-9]{1,12}([.][0-9]*)?$' THEN "
         "(CASE WHEN strpos(t, '.') > 0 THEN replace(left(t || '000000', strpos(t, '.') + 6), "
         "'.', '') ELSE t || '000000' END)::bigint ELSE 0 END $$;\n"
         "CREATE OR REPLACE FUNCTION report_day(d text) RETURNS text LANGUAGE sql IMMUTABLE AS "
         "$$ SELECT CASE WHEN d ~ '^[0-9]{4}-[0-9]{2}-[0-9]{2}' THEN left(d, 10) ELSE '' END $$;\n"
         "CREATE OR REPLACE FUNCTION report_add_invoice(sign bigint, invoice bigint, d text, "
         "kind text, total text, t text) RETURNS void LANGUAGE plpgsql AS $$\n"
         "#variable_conflict use_column\n"
         "BEGIN\n"
         // The locks of the invoice's products, in their order, then the slot's (product_locks.h).
         "  PERFORM pg_advisory_xact_lock_shared(" + productLocks + ", k) FROM (SELECT DISTINCT "
         "hashtext(coalesce(p.productId, '')) AS k FROM invoicePositions p "
         "WHERE p.invoiceId = invoice) keys ORDER BY k;\n"
         "  PERFORM pg_advisory_xact_lock(" + slotLocks + ", pg_backend_pid() % " + slots + ");\n"
         "  INSERT INTO reportSalesDays AS s (day, checkoutType, slot, sales, gross, tax) VALUES "
         "(report_day(d), coalesce(kind, ''), pg_backend_pid() % " + slots + ", sign, "
         "sign * report_micros(total), sign * report_micros(t)) ON CONFLICT (day, checkoutType, "
         "slot) DO UPDATE SET sales = s.sales + EXCLUDED.sales, gross = s.gross + "
         "EXCLUDED.gross, tax = s.tax + EXCLUDED.tax;\n"
         "  INSERT INTO reportProductDays AS s (day, productId, lines, qty, revenue) SELECT "
         "report_day(d), coalesce(p.productId, ''), sign * count(*), "
         "sign * sum(report_micros(p.qty)), sign * sum(report_micros(p.total)) "
         "FROM invoicePositions p WHERE p.invoiceId = invoice GROUP BY 2 ORDER BY 2 "
         "ON CONFLICT (day, productId) DO UPDATE SET lines = s.lines + EXCLUDED.lines, "
         "qty = s.qty + EXCLUDED.qty, revenue = s.revenue + EXCLUDED.revenue;\n"
         "  INSERT INTO reportTaxDays AS s (day, taxIdent, slot, lines, tax, gross) SELECT "
         "report_day(d), coalesce(p.taxIdent, ''), pg_backend_pid() % " + slots + ", "
         "sign * count(*), sign * sum(report_micros(p.tax)), sign * sum(report_micros(p.total)) "
         "FROM invoicePositions p WHERE p.invoiceId = invoice GROUP BY 2 "
         "ON CONFLICT (day, taxIdent, slot) DO UPDATE SET lines = s.lines + EXCLUDED.lines, "
         "tax = s.tax + EXCLUDED.tax, gross = s.gross + EXCLUDED.gross;\n"
         "END $$;\n"
         "CREATE OR REPLACE FUNCTION report_add_line(sign bigint, invoice bigint, product text, "
         "q text, total text, t text, ident text) RETURNS void LANGUAGE plpgsql AS $$\n"
         "#variable_conflict use_column\n"
         "BEGIN\n"
         "  PERFORM pg_advisory_xact_lock_shared(" + productLocks + ", "
         "hashtext(coalesce(product, '')));\n"
         "  PERFORM pg_advisory_xact_lock(" + slotLocks + ", pg_backend_pid() % " + slots + ");\n"
         "  INSERT INTO reportProductDays AS s (day, productId, lines, qty, revenue) SELECT "
         "report_day(i.date), coalesce(product, ''), sign, sign * report_micros(q), "
         "sign * report_micros(total) FROM invoices i WHERE i.id = invoice "
         "ON CONFLICT (day, productId) DO UPDATE SET lines = s.lines + EXCLUDED.lines, "
         "qty = s.qty + EXCLUDED.qty, revenue = s.revenue + EXCLUDED.revenue;\n"
         "  INSERT INTO reportTaxDays AS s (day, taxIdent, slot, lines, tax, gross) SELECT "
         "report_day(i.date), coalesce(ident, ''), pg_backend_pid() % " + slots + ", sign, "
         "sign * report_micros(t), sign * report_micros(total) FROM invoices i "
         "WHERE i.id = invoice ON CONFLICT (day, taxIdent, slot) DO UPDATE SET "
         "lines = s.lines + EXCLUDED.lines, tax = s.tax + EXCLUDED.tax, "
         "gross = s.gross + EXCLUDED.gross;\n"
         "END $$;\n"
         "CREATE OR REPLACE FUNCTION reportDays_invoice() RETURNS trigger LANGUAGE plpgsql AS $$\n"
         "BEGIN\n"
         "  IF TG_OP <> 'INSERT' THEN PERFORM report_add_invoice(-1, OLD.id, OLD.date, "
         "OLD.checkoutType, OLD.totalCash, OLD.tax); END IF;\n"
         "  IF TG_OP <> 'DELETE' THEN PERFORM report_add_invoice(1, NEW.id, NEW.date, "
         "NEW.checkoutType, NEW.totalCash, NEW.tax); END IF;\n"
         "  RETURN NULL;\n"
         "END $$;\n"
         "CREATE OR REPLACE FUNCTION reportDays_line() RETURNS trigger LANGUAGE plpgsql AS $$\n"
         "BEGIN\n"
         "  IF TG_OP <> 'INSERT' THEN PERFORM report_add_line(-1, OLD.invoiceId, OLD.productId, "
         "OLD.qty, OLD.total, OLD.tax, OLD.taxIdent); END IF;\n"
         "  IF TG_OP <> 'DELETE' THEN PERFORM report_add_line(1, NEW.invoiceId, NEW.productId, "
         "NEW.qty, NEW.total, NEW.tax, NEW.taxIdent); END IF;\n"
         "  RETURN NULL;\n"
         "END $$;\n"
         "CREATE TRIGGER reportDays_invoice AFTER INSERT OR DELETE OR UPDATE OF id, date, "
         "checkoutType, totalCash, tax ON invoices FOR EACH ROW "
         "EXECUTE FUNCTION reportDays_invoice();\n"
         "CREATE TRIGGER reportDays_line AFTER INSERT OR DELETE OR UPDATE OF invoiceId, "
         "productId, qty, tax, total, taxIdent ON invoicePositions FOR EACH ROW "
         "EXECUTE FUNCTION reportDays_line();\n"
         // The sales stored so far, written in key order, so that the rows of a day or a month
         // lie together in the table (sums made by hashing come out in no order at all).
         "INSERT INTO reportSalesDays(day, checkoutType, slot, sales, gross, tax) SELECT "
         "report_day(date), coalesce(checkoutType, ''), 0, count(*), "
         "sum(report_micros(totalCash)), sum(report_micros(tax)) FROM invoices GROUP BY 1, 2 "
         "ORDER BY 1, 2;\n"
         "INSERT INTO reportProductDays(day, productId, lines, qty, revenue) SELECT "
         "report_day(i.date), coalesce(p.productId, ''), count(*), sum(report_micros(p.qty)), "
         "sum(report_micros(p.total)) FROM invoicePositions p JOIN invoices i "
         "ON i.id = p.invoiceId GROUP BY 1, 2 ORDER BY 1, 2;\n"
         "INSERT INTO reportTaxDays(day, taxIdent, slot, lines, tax, gross) SELECT "
         "report_day(i.date), coalesce(p.taxIdent, ''), 0, count(*), sum(report_micros(p.tax)), "
         "sum(report_micros(p.total)) FROM invoicePositions p JOIN invoices i "
         "ON i.id = p.invoiceId GROUP BY 1, 2 ORDER BY 1, 2;\n"
         // The products' months, kept from their days: what a report over whole months reads.
         "CREATE TABLE reportProductMonths (month TEXT COLLATE \"C\" NOT NULL, "
         "productId TEXT NOT NULL, lines bigint NOT NULL, qty numeric NOT NULL, "
         "revenue numeric NOT NULL, PRIMARY KEY (month, productId));\n"
         "INSERT INTO reportProductMonths(month, productId, lines, qty, revenue) SELECT "
         "left(day, 7), productId, sum(lines), sum(qty), sum(revenue) FROM reportProductDays "
         "GROUP BY 1, 2 ORDER BY 1, 2;\n"
         "CREATE OR REPLACE FUNCTION reportDays_month() RETURNS trigger LANGUAGE plpgsql AS $$\n"
         "BEGIN\n"
         "  INSERT INTO reportProductMonths AS s (month, productId, lines, qty, revenue) VALUES "
         "(left(NEW.day, 7), NEW.productId, NEW.lines - coalesce(OLD.lines, 0), "
         "NEW.qty - coalesce(OLD.qty, 0), NEW.revenue - coalesce(OLD.revenue, 0)) "
         "ON CONFLICT (month, productId) DO UPDATE SET lines = s.lines + EXCLUDED.lines, "
         "qty = s.qty + EXCLUDED.qty, revenue = s.revenue + EXCLUDED.revenue;\n"
         "  RETURN NULL;\n"
         "END $$;\n"
         "CREATE TRIGGER reportDays_month AFTER INSERT OR UPDATE ON reportProductDays "
         "FOR EACH ROW EXECUTE FUNCTION reportDays_month();\n" +
         postgresCategoryInstall() +
         "ANALYZE reportSalesDays, reportProductDays, reportTaxDays, reportProductMonths, "
         "reportCategoryOf, reportCategoryDays;\n";
}

ReportDays keepPostgresReportDays(PgDb& db) {
  int64_t triggers = 0, locking = 0, numeric = 0;
  Status status = db.forEachRow(kPostgresState, [&](PgRowReader& row) {
    row.integer(triggers).integer(locking).integer(numeric);
  });
  if (!status.ok) {
    log("Cannot keep the sales of each day for the reports: ", status.error);
    return ReportDays::kFailed;
  }
  if (triggers == 5 && locking == 3 && numeric == 3) return ReportDays::kPresent;
  log("Sum the sales of each day for the reports");
  status = db.exec("SAVEPOINT report_days");
  if (status.ok) status = db.exec(postgresInstall());
  if (!status.ok) {
    (void)db.exec("ROLLBACK TO SAVEPOINT report_days");
    log("Cannot keep the sales of each day for the reports: ", status.error);
    return ReportDays::kFailed;
  }
  (void)db.exec("RELEASE SAVEPOINT report_days");
  log("Sales of each day summed");
  return ReportDays::kAdded;
}

}  // namespace

ReportDays keepReportDays(Session& session) {
  if (PgDb* pg = session.postgres()) return keepPostgresReportDays(*pg);
  return keepSqliteReportDays(session.sqlite());
}

}  // namespace possum
