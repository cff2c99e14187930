#include "database/kept_counts.h"

#include <string>

#include "core/log.h"
#include "database/engine.h"

namespace possum {
namespace {

constexpr std::string_view kTableNames[] = {"products", "taxes", "discounts", "invoices"};
constexpr int kTriggersPerTable = 5;

std::string_view nameOf(CountedTable table) { return kTableNames[static_cast<int>(table)]; }

// ---- SQLite ----
//
// One row per table: its count, and while a row is being written, the key of the row it is
// about to replace. SQLite's REPLACE removes the row it replaces without running delete
// triggers (unless recursive triggers are on), so the insert trigger learns of the replacement
// from the trigger before it, which notes the key when a row with it exists. The note is
// compared with the key the row got, because a row id that SQLite picks itself is -1 before
// the insert; and every trigger clears it, so a row that was skipped (INSERT OR IGNORE) leaves
// nothing behind for the next one. With recursive triggers on, the delete trigger counts the
// replaced row and clears the note, and the sum is the same.

constexpr std::string_view kSqliteState =
    "SELECT (SELECT count(*) FROM sqlite_master WHERE type = 'table' AND lower(name) IN "
    "('products', 'taxes', 'discounts', 'invoices', 'invoicepositions')), "
    "(SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'keptCounts'), "
    "(SELECT count(*) FROM sqlite_master WHERE type = 'trigger' "
    "AND name LIKE 'keptCount\\_%' ESCAPE '\\'), "
    "(SELECT count(*) FROM sqlite_master WHERE type = 'index' "
    "AND name IN ('invoicePositions_by_invoice', 'invoices_by_id'))";

// The kept count, only while every trigger of its table is in place: a table dropped and made
// anew (by a restore, say) loses its triggers, and is then counted row by row.
constexpr std::string_view kSqliteRead =
    "SELECT n FROM keptCounts WHERE tableName = ?1 AND (SELECT count(*) FROM sqlite_master "
    "WHERE type = 'trigger' AND tbl_name = ?1 AND name LIKE 'keptCount\\_%' ESCAPE '\\') = 5";

std::string sqliteTriggers(std::string_view table) {
  const std::string t(table);
  const std::string where = " WHERE tableName = '" + t + "'; END;\n";
  const std::string prefix = "CREATE TRIGGER keptCount_" + t;
  const std::string noteReplaced =
      "UPDATE keptCounts SET replacing = (SELECT id FROM " + t + " WHERE id = NEW.id)";
  const std::string replaced = "(replacing IS NOT NULL AND replacing = NEW.id)";
  return "DROP TRIGGER IF EXISTS keptCount_" + t + "_before_insert;\n" +
         "DROP TRIGGER IF EXISTS keptCount_" + t + "_insert;\n" +
         "DROP TRIGGER IF EXISTS keptCount_" + t + "_delete;\n" +
         "DROP TRIGGER IF EXISTS keptCount_" + t + "_before_update;\n" +
         "DROP TRIGGER IF EXISTS keptCount_" + t + "_update;\n" +
         prefix + "_before_insert BEFORE INSERT ON " + t + " BEGIN " + noteReplaced + where +
         prefix + "_insert AFTER INSERT ON " + t + " BEGIN UPDATE keptCounts SET n = n + 1 - " +
         replaced + ", replacing = NULL" + where +
         prefix + "_delete AFTER DELETE ON " + t +
         " BEGIN UPDATE keptCounts SET n = n - 1, replacing = NULL" + where +
         prefix + "_before_update BEFORE UPDATE OF id ON " + t +
         " WHEN NEW.id IS NOT OLD.id BEGIN " + noteReplaced + where +
         prefix + "_update AFTER UPDATE OF id ON " + t +
         " WHEN NEW.id IS NOT OLD.id BEGIN UPDATE keptCounts SET n = n - " + replaced +
         ", replacing = NULL" + where +
         "REPLACE INTO keptCounts(tableName, n, replacing) VALUES ('" + t +
         "', (SELECT count(*) FROM " + t + "), NULL);\n";
}

std::string sqliteInstall() {
  std::string sql =
      "CREATE TABLE IF NOT EXISTS keptCounts (\n"
      "  \"tableName\" TEXT NOT NULL PRIMARY KEY,\n"
      "  \"n\" integer NOT NULL,\n"
      "  \"replacing\"\n"
      ");\n"
      "CREATE INDEX IF NOT EXISTS invoicePositions_by_invoice ON invoicePositions (invoiceId);\n"
      // The invoices' ids alone, a tenth of the table's size: what a deep page steps over.
      "CREATE INDEX IF NOT EXISTS invoices_by_id ON invoices (id);\n";
  for (std::string_view table : kTableNames) sql += sqliteTriggers(table);
  return sql;
}

KeptCounts keepSqliteCounts(Db& db) {
  int64_t tables = 0, countsTable = 0, triggers = 0, index = 0;
  Status status = db.forEachRow(kSqliteState, [&](RowReader& row) {
    row.integer(tables).integer(countsTable).integer(triggers).integer(index);
  });
  if (!status.ok) {
    log("Cannot keep the counts of the shop's tables, counting rows instead: ", status.error);
    return KeptCounts::kFailed;
  }
  if (tables != 5) return KeptCounts::kNoShop;
  const int64_t allTriggers = kTriggersPerTable * std::size(kTableNames);
  if (countsTable == 1 && triggers == allTriggers && index == 2) return KeptCounts::kPresent;

  log("Keep the counts of the shop's tables and index the invoice positions");
  status = db.exec("BEGIN IMMEDIATE");
  if (status.ok) status = db.exec(sqliteInstall());
  if (status.ok) status = db.commit();
  if (!status.ok) {
    if (db.inTransaction()) (void)db.rollback();
    log("Cannot keep the counts of the shop's tables, counting rows instead: ", status.error);
    return KeptCounts::kFailed;
  }
  log("Counts kept and invoice positions indexed");
  return KeptCounts::kAdded;
}

// ---- PostgreSQL ----
//
// Several servers record sales at once here, and one row per table would make every sale of
// the chain wait for the one before it to commit. So each table's count is spread over
// kPostgresSlots rows, a connection adds to the row its backend's number picks, and the count
// is their sum. Statement triggers see the rows a statement inserted or deleted as a whole;
// an INSERT ... ON CONFLICT DO UPDATE shows only the rows it inserted.

constexpr int kPostgresSlots = 16;

constexpr std::string_view kPostgresState =
    "SELECT (SELECT count(*) FROM pg_trigger WHERE tgname IN ('keptcount_inserted', "
    "'keptcount_deleted', 'keptcount_truncated') AND tgrelid IN ('products'::regclass, "
    "'taxes'::regclass, 'discounts'::regclass, 'invoices'::regclass)), "
    "(SELECT count(*) FROM pg_indexes WHERE tablename = 'invoicepositions' "
    "AND indexname = 'invoicepositions_by_invoice')";

constexpr std::string_view kPostgresRead =
    "SELECT sum(n) FROM keptCounts WHERE tableName = $1 AND EXISTS (SELECT 1 FROM pg_trigger "
    "WHERE tgname = 'keptcount_inserted' AND tgrelid = $1::regclass)";

std::string postgresInstall() {
  std::string sql =
      "SET LOCAL client_min_messages = warning;\n"
      "LOCK TABLE products, taxes, discounts, invoices IN SHARE ROW EXCLUSIVE MODE;\n"
      "CREATE TABLE IF NOT EXISTS keptCounts (tableName TEXT NOT NULL, slot integer NOT NULL, "
      "n bigint NOT NULL, PRIMARY KEY (tableName, slot));\n"
      "CREATE INDEX IF NOT EXISTS invoicePositions_by_invoice ON invoicePositions (invoiceId);\n"
      "CREATE OR REPLACE FUNCTION keptCounts_inserted() RETURNS trigger LANGUAGE plpgsql AS $$\n"
      "BEGIN\n"
      "  UPDATE keptCounts SET n = n + (SELECT count(*) FROM inserted)\n"
      "    WHERE tableName = TG_TABLE_NAME AND slot = pg_backend_pid() % " +
      std::to_string(kPostgresSlots) +
      ";\n"
      "  RETURN NULL;\n"
      "END $$;\n"
      "CREATE OR REPLACE FUNCTION keptCounts_deleted() RETURNS trigger LANGUAGE plpgsql AS $$\n"
      "BEGIN\n"
      "  UPDATE keptCounts SET n = n - (SELECT count(*) FROM deleted)\n"
      "    WHERE tableName = TG_TABLE_NAME AND slot = pg_backend_pid() % " +
      std::to_string(kPostgresSlots) +
      ";\n"
      "  RETURN NULL;\n"
      "END $$;\n"
      "CREATE OR REPLACE FUNCTION keptCounts_truncated() RETURNS trigger LANGUAGE plpgsql AS $$\n"
      "BEGIN\n"
      "  UPDATE keptCounts SET n = 0 WHERE tableName = TG_TABLE_NAME;\n"
      "  RETURN NULL;\n"
      "END $$;\n"
      "DELETE FROM keptCounts;\n";
  for (std::string_view table : kTableNames) {
    const std::string t(table);
    sql += "DROP TRIGGER IF EXISTS keptCount_inserted ON " + t + ";\n" +
           "DROP TRIGGER IF EXISTS keptCount_deleted ON " + t + ";\n" +
           "DROP TRIGGER IF EXISTS keptCount_truncated ON " + t + ";\n" +
           "CREATE TRIGGER keptCount_inserted AFTER INSERT ON " + t +
           " REFERENCING NEW TABLE AS inserted FOR EACH STATEMENT "
           "EXECUTE FUNCTION keptCounts_inserted();\n" +
           "CREATE TRIGGER keptCount_deleted AFTER DELETE ON " + t +
           " REFERENCING OLD TABLE AS deleted FOR EACH STATEMENT "
           "EXECUTE FUNCTION keptCounts_deleted();\n" +
           "CREATE TRIGGER keptCount_truncated AFTER TRUNCATE ON " + t +
           " FOR EACH STATEMENT EXECUTE FUNCTION keptCounts_truncated();\n" +
           "INSERT INTO keptCounts(tableName, slot, n) SELECT '" + t +
           "', slot, CASE WHEN slot = 0 THEN (SELECT count(*) FROM " + t +
           ") ELSE 0 END FROM generate_series(0, " + std::to_string(kPostgresSlots - 1) +
           ") AS slot;\n";
  }
  return sql;
}

KeptCounts keepPostgresCounts(PgDb& db) {
  // The tables exist here: the caller made them or found them.
  int64_t triggers = 0, index = 0;
  Status status = db.forEachRow(kPostgresState, [&](PgRowReader& row) {
    row.integer(triggers).integer(index);
  });
  if (!status.ok) {
    log("Cannot keep the counts of the shop's tables, counting rows instead: ", status.error);
    return KeptCounts::kFailed;
  }
  if (triggers == 3 * static_cast<int64_t>(std::size(kTableNames)) && index == 1) {
    return KeptCounts::kPresent;
  }
  log("Keep the counts of the shop's tables and index the invoice positions");
  // A savepoint, so that a database that refuses (a user without the right to make
  // functions, say) leaves the caller's transaction as it was.
  status = db.exec("SAVEPOINT keep_counts");
  if (status.ok) status = db.exec(postgresInstall());
  if (!status.ok) {
    (void)db.exec("ROLLBACK TO SAVEPOINT keep_counts");
    log("Cannot keep the counts of the shop's tables, counting rows instead: ", status.error);
    return KeptCounts::kFailed;
  }
  (void)db.exec("RELEASE SAVEPOINT keep_counts");
  log("Counts kept and invoice positions indexed");
  return KeptCounts::kAdded;
}

}  // namespace

KeptCounts keepCounts(Session& session) {
  if (PgDb* pg = session.postgres()) return keepPostgresCounts(*pg);
  return keepSqliteCounts(session.sqlite());
}

bool readKeptCount(Session& session, CountedTable table, int64_t& count) {
  return onEngine(session, [&]<typename Connection>(Connection& db) {
    StatementOf<Connection> read;
    if (!db.prepare(forEngine<Connection>(kSqliteRead, kPostgresRead), read).ok) return false;
    int64_t kept = 0;
    if (!read.bind(1, nameOf(table)).queryRow([&](auto& row) { row.integer(kept); }).ok) {
      return false;
    }
    count = kept;
    return true;
  });
}

}  // namespace possum
