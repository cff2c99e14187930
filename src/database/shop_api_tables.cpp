#include "database/shop_api_tables.h"

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/log.h"
#include "database/engine.h"
#include "database/micros_sql.h"
#include "database/report_days.h"

namespace possum {
namespace {

// A step's SQL per engine; an empty text does nothing on that engine. A step that may fail
// is tried on its own (on PostgreSQL under a savepoint of its own) and its failure is logged
// and passed over: what it makes is a help the API can do without.
struct TableStep {
  const char* sqlite;
  const char* postgres;
  bool mayFail = false;
};

#define SQLITE_PRICE POSSUM_SQLITE_MICROS("price")
#define SQLITE_STOCK POSSUM_SQLITE_MICROS("stockqty")
#define POSTGRES_PRICE POSSUM_POSTGRES_MICROS("price")
#define POSTGRES_STOCK POSSUM_POSTGRES_MICROS("stockqty")

// What a product of the till's table does not hold: kept beside it by id, since the till
// replaces whole product rows. A product without a row here has no reorder level and is
// counted.
#define PRODUCT_SETTINGS_COLUMNS    \
  "id TEXT NOT NULL PRIMARY KEY,\n" \
  "  reorderLevel TEXT,\n"          \
  "  counted integer NOT NULL DEFAULT 1"

// The search text of the products on SQLite: a trigram index over id, title and description,
// whose row for a product is found through product_text_rows. It is kept in step by triggers
// on products, whoever writes them. REPLACE removes the row it replaces without running delete
// triggers, so the insert trigger first removes what an earlier row of the same id left.
#define SQLITE_PRODUCT_TEXT_ADD(row)                                                       \
  "INSERT INTO product_text_rows(id) VALUES (" row                                         \
  ".id);\n"                                                                                \
  "  INSERT INTO product_text(rowid, id, title, description) SELECT doc, " row ".id, " row \
  ".title, coalesce(" row ".description, '') FROM product_text_rows WHERE id = " row ".id;\n"
#define SQLITE_PRODUCT_TEXT_REMOVE(row)                                                       \
  "DELETE FROM product_text WHERE rowid = (SELECT doc FROM product_text_rows WHERE id = " row \
  ".id);\n"                                                                                   \
  "  DELETE FROM product_text_rows WHERE id = " row ".id;\n"

// Low stock: a counted product with a reorder level and a stock at or below it.
#define LOW_CONDITION(stock, level) \
  "s.counted = 1 AND s.reorderLevel IS NOT NULL AND " stock " <= " level
#define SQLITE_LOW_INSERT(more)                                                           \
  "INSERT OR IGNORE INTO product_low(id) SELECT p.id FROM product_settings s CROSS JOIN " \
  "products p WHERE p.id = s.id AND " LOW_CONDITION(POSSUM_SQLITE_MICROS("p.stockqty"),   \
                                                    POSSUM_SQLITE_MICROS("s.reorderLevel")) more
#define POSTGRES_LOW_INSERT(more)                                                       \
  "INSERT INTO product_low(id) SELECT p.id FROM product_settings s JOIN products p ON " \
  "p.id = s.id WHERE " LOW_CONDITION(POSSUM_POSTGRES_MICROS("p.stockqty"),              \
                                     POSSUM_POSTGRES_MICROS("s.reorderLevel")) more     \
      " ON CONFLICT DO NOTHING"
// Takes the product of the row `row` in when its stock is low now.
#define SQLITE_LOW_CHECK(row) \
  SQLITE_LOW_INSERT(" AND p.id = " row ".id AND s.id = " row ".id") ";\n"

// Each step may run again at every start: it makes only what is missing, or removes only what
// is left over.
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
    // Links whose refund is gone (deleted before deletes took their links with them): they
    // would make every later refund of their sale fail, and a sale stored under the number
    // read as a refund. Few rows, each checked through the invoices' key.
    {"DELETE FROM refundLines WHERE NOT EXISTS (SELECT 1 FROM invoices "
     "WHERE invoices.id = refundLines.refundId)",
     "DELETE FROM refundLines WHERE NOT EXISTS (SELECT 1 FROM invoices "
     "WHERE invoices.id = refundLines.refundId)"},
    {"DELETE FROM refunds WHERE NOT EXISTS (SELECT 1 FROM invoices "
     "WHERE invoices.id = refunds.id)",
     "DELETE FROM refunds WHERE NOT EXISTS (SELECT 1 FROM invoices "
     "WHERE invoices.id = refunds.id)"},
    // Who recorded each sale and which way: "till" (the tills' route, which replaces a sale
    // sent again under its number with other content) or "api" (the shop API, whose sales
    // the tills' route never replaces). Written with the sale; a sale that other programs
    // wrote has no row, and counts as a till's.
    {R"(CREATE TABLE IF NOT EXISTS sale_origins (
  "invoiceId" integer NOT NULL PRIMARY KEY,
  "userName" TEXT NOT NULL,
  "way" TEXT NOT NULL
))",
     R"(CREATE TABLE IF NOT EXISTS sale_origins (
  invoiceId bigint NOT NULL PRIMARY KEY,
  userName TEXT NOT NULL,
  way TEXT NOT NULL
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
    // Products: their settings, their stock adjustments, and the orders and the search of
    // their listing. Titles and ids sort by their bytes on both engines.
    {"CREATE TABLE IF NOT EXISTS product_settings (" PRODUCT_SETTINGS_COLUMNS ")",
     "CREATE TABLE IF NOT EXISTS product_settings (" PRODUCT_SETTINGS_COLUMNS ")"},
    {R"(CREATE TABLE IF NOT EXISTS stock_adjustments (
  "id" integer NOT NULL PRIMARY KEY AUTOINCREMENT,
  "productId" TEXT NOT NULL,
  "delta" TEXT NOT NULL,
  "reason" TEXT NOT NULL,
  "note" TEXT NOT NULL,
  "stockBefore" TEXT NOT NULL,
  "stockAfter" TEXT NOT NULL,
  "madeAt" TEXT NOT NULL,
  "userName" TEXT NOT NULL
))",
     R"(CREATE TABLE IF NOT EXISTS stock_adjustments (
  id bigserial NOT NULL PRIMARY KEY,
  productId TEXT NOT NULL,
  delta TEXT NOT NULL,
  reason TEXT NOT NULL,
  note TEXT NOT NULL,
  stockBefore TEXT NOT NULL,
  stockAfter TEXT NOT NULL,
  madeAt TEXT NOT NULL,
  userName TEXT NOT NULL
))"},
    {"CREATE INDEX IF NOT EXISTS stock_adjustments_by_product ON stock_adjustments "
     "(productId, id)",
     "CREATE INDEX IF NOT EXISTS stock_adjustments_by_product ON stock_adjustments "
     "(productId, id)"},
    {"CREATE INDEX IF NOT EXISTS products_by_title ON products (title, id)",
     "CREATE INDEX IF NOT EXISTS products_by_title ON products "
     "(title COLLATE \"C\", id COLLATE \"C\")"},
    {"CREATE INDEX IF NOT EXISTS products_by_category ON products (category, title, id)",
     "CREATE INDEX IF NOT EXISTS products_by_category ON products "
     "(category COLLATE \"C\", title COLLATE \"C\", id COLLATE \"C\")"},
    {"CREATE INDEX IF NOT EXISTS products_by_price ON products (" SQLITE_PRICE ", id)",
     "CREATE INDEX IF NOT EXISTS products_by_price ON products (" POSTGRES_PRICE
     ", id COLLATE \"C\")"},
    {"CREATE INDEX IF NOT EXISTS products_by_stock ON products (" SQLITE_STOCK ", id)",
     "CREATE INDEX IF NOT EXISTS products_by_stock ON products (" POSTGRES_STOCK
     ", id COLLATE \"C\")"},
    // A category in the order of price or stock, without working out the amount of each of
    // its products to sort them.
    {"CREATE INDEX IF NOT EXISTS products_by_category_price ON products (category, " SQLITE_PRICE
     ", id)",
     "CREATE INDEX IF NOT EXISTS products_by_category_price ON products (category COLLATE "
     "\"C\", " POSTGRES_PRICE ", id COLLATE \"C\")"},
    {"CREATE INDEX IF NOT EXISTS products_by_category_stock ON products (category, " SQLITE_STOCK
     ", id)",
     "CREATE INDEX IF NOT EXISTS products_by_category_stock ON products (category COLLATE "
     "\"C\", " POSTGRES_STOCK ", id COLLATE \"C\")"},
    {"CREATE VIRTUAL TABLE IF NOT EXISTS product_text USING fts5(id, title, description, "
     "tokenize = 'trigram')",
     ""},
    {"CREATE TABLE IF NOT EXISTS product_text_rows (doc integer PRIMARY KEY, "
     "id TEXT NOT NULL UNIQUE)",
     ""},
    {"CREATE TRIGGER IF NOT EXISTS product_text_insert AFTER INSERT ON products BEGIN\n"
     "  " SQLITE_PRODUCT_TEXT_REMOVE("NEW") "  " SQLITE_PRODUCT_TEXT_ADD("NEW") "END",
     ""},
    {"CREATE TRIGGER IF NOT EXISTS product_text_update AFTER UPDATE OF id, title, description "
     "ON products BEGIN\n"
     "  " SQLITE_PRODUCT_TEXT_REMOVE("OLD") "  " SQLITE_PRODUCT_TEXT_ADD("NEW") "END",
     ""},
    {"CREATE TRIGGER IF NOT EXISTS product_text_delete AFTER DELETE ON products BEGIN\n"
     "  " SQLITE_PRODUCT_TEXT_REMOVE("OLD") "END",
     ""},
    // Products stored before the search existed: taken in once, when it is still empty.
    {"INSERT INTO product_text_rows(id) SELECT id FROM products "
     "WHERE NOT EXISTS (SELECT 1 FROM product_text_rows)",
     ""},
    {"INSERT INTO product_text(rowid, id, title, description) "
     "SELECT r.doc, p.id, p.title, coalesce(p.description, '') FROM product_text_rows r "
     "JOIN products p ON p.id = r.id WHERE NOT EXISTS (SELECT 1 FROM product_text)",
     ""},
    // The products whose stock is low now, kept by triggers on the products and their
    // settings, so that a listing of low stock reads those few rather than every product
    // with a reorder level. The listing still compares each one's stock with its level.
    {"CREATE TABLE IF NOT EXISTS product_low (id TEXT NOT NULL PRIMARY KEY) WITHOUT ROWID",
     "CREATE TABLE IF NOT EXISTS product_low (id TEXT NOT NULL PRIMARY KEY)"},
    {"",
     // PL/pgSQL keeps the plans of its statements (an SQL function would plan them at every
     // call, which is every stock booked by a sale); each reads one row by its key, so that no
     // plan kept from when the tables were small can scan them.
     "CREATE OR REPLACE FUNCTION product_low_check(pid text) RETURNS void LANGUAGE plpgsql AS $$\n"
     "DECLARE reorder_level text; is_counted bigint; stock_now text;\n"
     "BEGIN\n"
     "  DELETE FROM product_low WHERE id = pid;\n"
     "  SELECT s.reorderLevel, s.counted INTO reorder_level, is_counted FROM product_settings s "
     "WHERE s.id = pid;\n"
     "  IF NOT FOUND OR is_counted <> 1 OR reorder_level IS NULL THEN RETURN; END IF;\n"
     "  SELECT p.stockqty INTO stock_now FROM products p WHERE p.id = pid;\n"
     "  IF FOUND AND " POSSUM_POSTGRES_MICROS("stock_now") " <= " POSSUM_POSTGRES_MICROS(
         "reorder_level") " THEN\n"
                          "    INSERT INTO product_low(id) VALUES (pid) ON CONFLICT DO NOTHING;\n"
                          "  END IF;\n"
                          "END $$"},
    {"",
     "CREATE OR REPLACE FUNCTION product_low_follow() RETURNS trigger LANGUAGE plpgsql AS $$\n"
     "BEGIN\n"
     "  IF TG_OP <> 'INSERT' THEN DELETE FROM product_low WHERE id = OLD.id; END IF;\n"
     "  IF TG_OP <> 'DELETE' THEN PERFORM product_low_check(NEW.id); END IF;\n"
     "  RETURN NULL;\n"
     "END $$"},
    // REPLACE removes the row it replaces without running delete triggers: the insert
    // trigger first removes what an earlier row of the same id left.
    {"CREATE TRIGGER IF NOT EXISTS product_low_insert AFTER INSERT ON products BEGIN\n"
     "  DELETE FROM product_low WHERE id = NEW.id;\n  " SQLITE_LOW_CHECK("NEW") "END",
     "DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_trigger WHERE tgname = 'product_low_products' "
     "AND tgrelid = 'products'::regclass) THEN CREATE TRIGGER product_low_products AFTER INSERT "
     "OR DELETE OR UPDATE OF id, stockqty ON products FOR EACH ROW EXECUTE FUNCTION "
     "product_low_follow(); END IF; END $$"},
    {"CREATE TRIGGER IF NOT EXISTS product_low_update AFTER UPDATE OF id, stockqty ON products "
     "BEGIN\n  DELETE FROM product_low WHERE id = OLD.id;\n  " SQLITE_LOW_CHECK("NEW") "END",
     "DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_trigger WHERE tgname = 'product_low_settings' "
     "AND tgrelid = 'product_settings'::regclass) THEN CREATE TRIGGER product_low_settings AFTER "
     "INSERT OR DELETE OR UPDATE ON product_settings FOR EACH ROW EXECUTE FUNCTION "
     "product_low_follow(); END IF; END $$"},
    {"CREATE TRIGGER IF NOT EXISTS product_low_delete AFTER DELETE ON products BEGIN\n"
     "  DELETE FROM product_low WHERE id = OLD.id;\nEND",
     ""},
    {"CREATE TRIGGER IF NOT EXISTS product_low_settings_insert AFTER INSERT ON product_settings "
     "BEGIN\n  DELETE FROM product_low WHERE id = NEW.id;\n  " SQLITE_LOW_CHECK("NEW") "END",
     ""},
    {"CREATE TRIGGER IF NOT EXISTS product_low_settings_update AFTER UPDATE ON product_settings "
     "BEGIN\n  DELETE FROM product_low WHERE id = OLD.id;\n  " SQLITE_LOW_CHECK("NEW") "END",
     ""},
    {"CREATE TRIGGER IF NOT EXISTS product_low_settings_delete AFTER DELETE ON product_settings "
     "BEGIN\n  DELETE FROM product_low WHERE id = OLD.id;\nEND",
     ""},
    // Products stored before the list existed: taken in once, when it is still empty.
    {SQLITE_LOW_INSERT(" AND NOT EXISTS (SELECT 1 FROM product_low)"),
     POSTGRES_LOW_INSERT(" AND NOT EXISTS (SELECT 1 FROM product_low)")},
    // PostgreSQL searches with trigram indexes when the extension can be had (a trusted one
    // since PostgreSQL 13); without it the same search reads every product.
    {"", "CREATE EXTENSION IF NOT EXISTS pg_trgm", true},
    {"",
     "CREATE INDEX IF NOT EXISTS products_id_trigrams ON products USING gin (id gin_trgm_ops);"
     "CREATE INDEX IF NOT EXISTS products_title_trigrams ON products "
     "USING gin (title gin_trgm_ops);"
     "CREATE INDEX IF NOT EXISTS products_description_trigrams ON products "
     "USING gin (description gin_trgm_ops)",
     true},
    // The journal (database/journal.h): an entry's number is given when it is written, its
    // place in the chain (seq) and its hash when it is sealed; both stay NULL until then.
    {R"(CREATE TABLE IF NOT EXISTS journal (
  "id" integer NOT NULL PRIMARY KEY,
  "seq" integer UNIQUE,
  "at" TEXT NOT NULL,
  "route" TEXT NOT NULL,
  "userName" TEXT NOT NULL,
  "change" TEXT NOT NULL,
  "hash" TEXT
))",
     R"(CREATE TABLE IF NOT EXISTS journal (
  id bigserial NOT NULL PRIMARY KEY,
  seq bigint UNIQUE,
  at TEXT NOT NULL,
  route TEXT NOT NULL,
  userName TEXT NOT NULL,
  change TEXT NOT NULL,
  hash TEXT
))"},
    // What the sealer looks for: the entries not sealed yet, few at any time.
    {"CREATE INDEX IF NOT EXISTS journal_unsealed ON journal (id) WHERE seq IS NULL",
     "CREATE INDEX IF NOT EXISTS journal_unsealed ON journal (id) WHERE seq IS NULL"},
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
    // The idempotency keys of the shop API's changes (database/idempotency_keys.h): per user,
    // the digest of the request that claimed it, its answer once kept (status NULL until then),
    // and when it was claimed (seconds since 1970), by which old keys are forgotten.
    {R"(CREATE TABLE IF NOT EXISTS idempotency_keys (
  "userName" TEXT NOT NULL,
  "idemKey" TEXT NOT NULL,
  "request" TEXT NOT NULL,
  "token" TEXT NOT NULL,
  "madeAt" integer NOT NULL,
  "status" integer,
  "headers" TEXT,
  "body" TEXT,
  PRIMARY KEY ("userName", "idemKey")
))",
     R"(CREATE TABLE IF NOT EXISTS idempotency_keys (
  userName TEXT NOT NULL,
  idemKey TEXT NOT NULL,
  request TEXT NOT NULL,
  token TEXT NOT NULL,
  madeAt bigint NOT NULL,
  status bigint,
  headers TEXT,
  body TEXT,
  PRIMARY KEY (userName, idemKey)
))"},
    {"CREATE INDEX IF NOT EXISTS idempotency_keys_by_age ON idempotency_keys (madeAt)",
     "CREATE INDEX IF NOT EXISTS idempotency_keys_by_age ON idempotency_keys (madeAt)"},
};

// The steps that must succeed, as one text.
std::string allSteps(bool postgres) {
  std::string sql = postgres ? "SET LOCAL client_min_messages = warning;\n" : "";
  for (const TableStep& step : kSteps) {
    const std::string_view text = postgres ? step.postgres : step.sqlite;
    if (step.mayFail || text.empty()) continue;
    sql += text;
    sql += ";\n";
  }
  return sql;
}

// Tries the steps that may fail, each on its own, after the others succeeded.
template <typename Connection>
void tryOptionalSteps(Connection& db) {
  constexpr bool postgres = std::is_same_v<Connection, PgDb>;
  for (const TableStep& step : kSteps) {
    const std::string_view text = postgres ? step.postgres : step.sqlite;
    if (!step.mayFail || text.empty()) continue;
    Status status;
    if constexpr (postgres) {
      status = db.exec("SAVEPOINT shop_api_optional");
      if (status.ok) status = db.exec(text);
      if (status.ok) {
        status = db.exec("RELEASE SAVEPOINT shop_api_optional");
      } else {
        (void)db.exec("ROLLBACK TO SAVEPOINT shop_api_optional");
        (void)db.exec("RELEASE SAVEPOINT shop_api_optional");
      }
    } else {
      status = db.exec(text);
    }
    if (!status.ok) log("The shop API goes without ", text, ": ", status.error);
  }
}

// Indexes and triggers of an earlier version worked out amounts without the guard against long
// numbers (micros_sql.h), and failed every write of a stock or price of 19 digits or more. They
// are dropped here, and the steps make them anew.
Status dropUnguardedAmounts(Db& db) {
  std::vector<std::pair<std::string, std::string>> outdated;
  Status status = db.forEachRow(
      "SELECT type, name FROM sqlite_master WHERE type IN ('index', 'trigger') "
      "AND sql LIKE '%*1000000+CAST(substr(substr(coalesce(%' AND sql NOT LIKE '%>13+(substr(%'",
      [&](RowReader& row) {
        std::string type, name;
        row.text(type).text(name);
        outdated.emplace_back(std::move(type), std::move(name));
      });
  for (const auto& [type, name] : outdated) {
    if (!status.ok) break;
    log("Make anew:", type, name);
    status = db.exec("DROP " + std::string(type == "index" ? "INDEX" : "TRIGGER") +
                     " IF EXISTS \"" + name + "\"");
  }
  return status;
}

}  // namespace

bool prepareShopApiTables(Session& session) {
  Status status;
  if (PgDb* pg = session.postgres()) {
    status = pg->exec("SAVEPOINT shop_api_tables");
    if (status.ok) status = pg->exec(allSteps(true));
    if (status.ok) tryOptionalSteps(*pg);
    if (status.ok) {
      status = pg->exec("RELEASE SAVEPOINT shop_api_tables");
    } else {
      (void)pg->exec("ROLLBACK TO SAVEPOINT shop_api_tables");
    }
  } else {
    Db& db = session.sqlite();
    status = db.exec("BEGIN IMMEDIATE");
    if (status.ok) status = dropUnguardedAmounts(db);
    if (status.ok) status = db.exec(allSteps(false));
    if (status.ok) tryOptionalSteps(db);
    if (status.ok) status = db.commit();
    if (!status.ok && db.inTransaction()) (void)db.rollback();
  }
  if (!status.ok) log("Cannot make the shop API's tables: ", status.error);
  // The reports' sums of each day, made once (and filled from the stored sales) when missing.
  const bool reports = status.ok && keepReportDays(session) != ReportDays::kFailed;
  return status.ok && reports;
}

}  // namespace possum
