#include "database/report_categories.h"

#include "database/product_locks.h"

namespace possum {

std::string sqliteAddSums(std::initializer_list<std::string_view> names) {
  std::string sql;
  for (std::string_view name : names) {
    const std::string high = std::string(name) + "High";
    const std::string low = std::string(name) + "Low";
    if (!sql.empty()) sql += ", ";
    sql += high + " = " + high + " + excluded." + high + " + (" + low + " + excluded." + low +
           ") / 1000000000, " + low + " = (" + low + " + excluded." + low + ") % 1000000000";
  }
  return sql;
}

std::string sqliteSumOfSums(std::string_view name, std::string_view table) {
  const std::string high = std::string(table) + std::string(name) + "High";
  const std::string low = std::string(table) + std::string(name) + "Low";
  return "sum(" + high + ") + sum(" + low + " / 1000000000), sum(" + low + " % 1000000000)";
}

namespace {

// ---- SQLite ----
//
// The sums of amounts in two columns each, as in reportProductDays (report_days.cpp).

constexpr const char* kSqliteCategoryColumns =
    "INSERT INTO reportCategoryDays(day, known, category, lines, qtyHigh, qtyLow, revenueHigh, "
    "revenueLow) ";

const std::string kSqliteAddCategory =
    " ON CONFLICT (day, known, category) DO UPDATE SET lines = lines + excluded.lines, " +
    sqliteAddSums({"qty", "revenue"}) + ";\n";

// The key under which the sums of the product id `id` are kept now.
std::string sqliteNotedKnown(const std::string& id) {
  return "EXISTS (SELECT 1 FROM reportCategoryOf WHERE productId = " + id + ")";
}
std::string sqliteNotedCategory(const std::string& id) {
  return "coalesce((SELECT category FROM reportCategoryOf WHERE productId = " + id + "), '')";
}

// Moves every day's sums of the product id `id` from the key noted for it to (known,
// category), when `when` holds; the note itself is the caller's to change afterwards.
std::string sqliteMove(const std::string& id, const std::string& known, const std::string& category,
                       const std::string& when) {
  const std::string source = " FROM reportProductDays d WHERE d.productId = " + id + " AND " + when;
  return std::string(kSqliteCategoryColumns) + "SELECT d.day, " + sqliteNotedKnown(id) + ", " +
         sqliteNotedCategory(id) +
         ", -d.lines, -d.qtyHigh, -d.qtyLow, -d.revenueHigh, -d.revenueLow" + source +
         kSqliteAddCategory + kSqliteCategoryColumns + "SELECT d.day, " + known + ", " +
         category + ", d.lines, d.qtyHigh, d.qtyLow, d.revenueHigh, d.revenueLow" + source +
         kSqliteAddCategory;
}

// The product row `row` (NEW) holds its id now: its sums move under its category.
std::string sqliteProductHolds(const std::string& row) {
  const std::string id = row + ".id";
  const std::string category = "coalesce(" + row + ".category, '')";
  return sqliteMove(id, "1", category,
                    "NOT EXISTS (SELECT 1 FROM reportCategoryOf WHERE productId = " + id +
                        " AND category = " + category + ")") +
         "INSERT INTO reportCategoryOf(productId, category) VALUES (" + id + ", " + category +
         ") ON CONFLICT (productId) DO UPDATE SET category = excluded.category;\n";
}

// No product holds the id `id` any more (when `when` holds): its sums move to the unknown.
std::string sqliteProductLeaves(const std::string& id, const std::string& when) {
  return sqliteMove(id, "0", "''", sqliteNotedKnown(id) + " AND " + when) +
         "DELETE FROM reportCategoryOf WHERE productId = " + id + " AND " + when + ";\n";
}

// A change of a product's day sums, (NEW - OLD), added under the key noted for the product;
// `old` is "OLD" for an update and empty for an insert.
std::string sqliteAddChange(const std::string& old) {
  const auto change = [&](const std::string& column) {
    return "NEW." + column + (old.empty() ? "" : " - " + old + "." + column);
  };
  return std::string(kSqliteCategoryColumns) + "VALUES (NEW.day, " +
         sqliteNotedKnown("NEW.productId") + ", " + sqliteNotedCategory("NEW.productId") + ", " +
         change("lines") + ", " + change("qtyHigh") + ", " + change("qtyLow") + ", " +
         change("revenueHigh") + ", " + change("revenueLow") + ")" + kSqliteAddCategory;
}

constexpr const char* kPostgresSlots = "16";

}  // namespace

// SQLite's REPLACE of a product (as the till stores one) removes the row it replaces without
// running delete triggers; the insert trigger compares the new row's category with the note,
// so the sums follow all the same.
std::string sqliteCategoryInstall() {
  std::string sql =
      "DROP TRIGGER IF EXISTS reportDays_product_insert;\n"
      "DROP TRIGGER IF EXISTS reportDays_product_update;\n"
      "DROP TRIGGER IF EXISTS reportDays_product_delete;\n"
      "DROP TABLE IF EXISTS reportCategoryDays;\n"
      "DROP TABLE IF EXISTS reportCategoryOf;\n"
      "CREATE TABLE reportCategoryOf (productId TEXT NOT NULL PRIMARY KEY, "
      "category TEXT NOT NULL) WITHOUT ROWID;\n"
      "CREATE TABLE reportCategoryDays (day TEXT NOT NULL, known INTEGER NOT NULL, "
      "category TEXT NOT NULL, lines INTEGER NOT NULL, qtyHigh INTEGER NOT NULL, "
      "qtyLow INTEGER NOT NULL, revenueHigh INTEGER NOT NULL, revenueLow INTEGER NOT NULL, "
      "PRIMARY KEY (day, known, category)) WITHOUT ROWID;\n"
      // A product's days, for moving its sums when its category changes.
      "CREATE INDEX reportProductDays_by_product ON reportProductDays (productId);\n"
      "INSERT INTO reportCategoryOf(productId, category) SELECT id, coalesce(category, '') "
      "FROM products WHERE true;\n"
      "INSERT INTO reportCategoryDays(day, known, category, lines, qtyHigh, qtyLow, "
      "revenueHigh, revenueLow) SELECT d.day, n.productId IS NOT NULL, "
      "coalesce(n.category, ''), sum(d.lines), " +
      sqliteSumOfSums("qty", "d.") + ", " + sqliteSumOfSums("revenue", "d.") +
      " FROM reportProductDays d "
      "LEFT JOIN reportCategoryOf n ON n.productId = d.productId WHERE true GROUP BY 1, 2, 3;\n";
  sql += "CREATE TRIGGER reportDays_category_insert AFTER INSERT ON reportProductDays BEGIN\n" +
         sqliteAddChange("") + "END;\n";
  sql +=
      "CREATE TRIGGER reportDays_category_update AFTER UPDATE ON reportProductDays BEGIN\n" +
      sqliteAddChange("OLD") +
      "END;\n";
  sql += "CREATE TRIGGER reportDays_product_insert AFTER INSERT ON products BEGIN\n" +
         sqliteProductHolds("NEW") + "END;\n";
  sql +=
      "CREATE TRIGGER reportDays_product_update AFTER UPDATE OF id, category ON products "
      "BEGIN\n" +
      sqliteProductLeaves("OLD.id", "OLD.id IS NOT NEW.id") + sqliteProductHolds("NEW") + "END;\n";
  sql += "CREATE TRIGGER reportDays_product_delete AFTER DELETE ON products BEGIN\n" +
         sqliteProductLeaves("OLD.id", "true") + "END;\n";
  return sql;
}

// ---- PostgreSQL ----
//
// Row triggers see the till's INSERT ... ON CONFLICT DO UPDATE of a product as an update.
std::string postgresCategoryInstall() {
  const std::string slots = kPostgresSlots;
  const std::string productLocks = std::to_string(kProductLockClass);
  const std::string slotLocks = std::to_string(kSlotLockClass);
  const std::string add =
      " ON CONFLICT (day, known, category, slot) DO UPDATE SET lines = s.lines + "
      "EXCLUDED.lines, qty = s.qty + EXCLUDED.qty, revenue = s.revenue + EXCLUDED.revenue;\n";
  return "DROP TRIGGER IF EXISTS reportDays_product ON products;\n"
         "DROP TABLE IF EXISTS reportCategoryDays, reportCategoryOf;\n"
         "CREATE TABLE reportCategoryOf (productId TEXT NOT NULL PRIMARY KEY, "
         "category TEXT NOT NULL);\n"
         "CREATE TABLE reportCategoryDays (day TEXT COLLATE \"C\" NOT NULL, "
         "known integer NOT NULL, category TEXT NOT NULL, slot integer NOT NULL, "
         "lines bigint NOT NULL, qty numeric NOT NULL, revenue numeric NOT NULL, "
         "PRIMARY KEY (day, known, category, slot));\n"
         "CREATE INDEX reportProductDays_by_product ON reportProductDays (productId);\n"
         "INSERT INTO reportCategoryOf(productId, category) SELECT id, coalesce(category, '') "
         "FROM products ON CONFLICT DO NOTHING;\n"
         "INSERT INTO reportCategoryDays(day, known, category, slot, lines, qty, revenue) "
         "SELECT d.day, CASE WHEN n.productId IS NULL THEN 0 ELSE 1 END, "
         "coalesce(n.category, ''), 0, sum(d.lines), sum(d.qty), sum(d.revenue) "
         "FROM reportProductDays d LEFT JOIN reportCategoryOf n ON n.productId = d.productId "
         "GROUP BY 1, 2, 3 ORDER BY 1, 2, 3;\n"
         // Moves every day's sums of a product id from the key noted for it to (k, cat).
         "CREATE OR REPLACE FUNCTION report_move_product(product text, k integer, cat text) "
         "RETURNS void LANGUAGE plpgsql AS $$\n"
         "DECLARE noted_known integer := 0; noted_category text := '';\n"
         "BEGIN\n"
         // The product's lock, held alone (product_locks.h): a sale of the product that began
         // before has ended, and one that begins now reads the category noted below.
         "  PERFORM pg_advisory_xact_lock(" + productLocks + ", hashtext(product));\n"
         "  PERFORM pg_advisory_xact_lock(" + slotLocks + ", pg_backend_pid() % " + slots + ");\n"
         "  SELECT 1, n.category INTO noted_known, noted_category FROM reportCategoryOf n "
         "WHERE n.productId = product;\n"
         "  IF NOT FOUND THEN noted_known := 0; noted_category := ''; END IF;\n"
         "  IF noted_known = k AND noted_category = cat THEN RETURN; END IF;\n"
         "  INSERT INTO reportCategoryDays AS s (day, known, category, slot, lines, qty, revenue) "
         "SELECT d.day, noted_known, noted_category, pg_backend_pid() % " +
         slots +
         ", "
         "-d.lines, -d.qty, -d.revenue FROM reportProductDays d WHERE d.productId = product "
         "ORDER BY d.day" +
         add +
         "  INSERT INTO reportCategoryDays AS s (day, known, category, slot, lines, qty, revenue) "
         "SELECT d.day, k, cat, pg_backend_pid() % " +
         slots +
         ", d.lines, d.qty, d.revenue "
         "FROM reportProductDays d WHERE d.productId = product ORDER BY d.day" +
         add +
         "END $$;\n"
         "CREATE OR REPLACE FUNCTION reportDays_product() RETURNS trigger LANGUAGE plpgsql AS $$\n"
         "BEGIN\n"
         "  IF TG_OP = 'DELETE' OR (TG_OP = 'UPDATE' AND OLD.id IS DISTINCT FROM NEW.id) THEN\n"
         "    PERFORM report_move_product(OLD.id, 0, '');\n"
         "    DELETE FROM reportCategoryOf WHERE productId = OLD.id;\n"
         "  END IF;\n"
         "  IF TG_OP <> 'DELETE' THEN\n"
         "    PERFORM report_move_product(NEW.id, 1, coalesce(NEW.category, ''));\n"
         "    INSERT INTO reportCategoryOf AS n (productId, category) VALUES (NEW.id, "
         "coalesce(NEW.category, '')) ON CONFLICT (productId) DO UPDATE SET "
         "category = EXCLUDED.category;\n"
         "  END IF;\n"
         "  RETURN NULL;\n"
         "END $$;\n"
         // A change of a product's day sums, added under the key noted for the product; the
         // change was made under the product's lock (report_add_line, report_add_invoice), so
         // no move of the product can come between the reading of the key and the commit.
         "CREATE OR REPLACE FUNCTION reportDays_category() RETURNS trigger LANGUAGE plpgsql "
         "AS $$\n"
         "BEGIN\n"
         "  INSERT INTO reportCategoryDays AS s (day, known, category, slot, lines, qty, revenue) "
         "SELECT NEW.day, CASE WHEN n.productId IS NULL THEN 0 ELSE 1 END, "
         "coalesce(n.category, ''), pg_backend_pid() % " +
         slots +
         ", "
         "NEW.lines - coalesce(OLD.lines, 0), NEW.qty - coalesce(OLD.qty, 0), "
         "NEW.revenue - coalesce(OLD.revenue, 0) FROM (SELECT 1) AS one "
         "LEFT JOIN reportCategoryOf n ON n.productId = NEW.productId" +
         add +
         "  RETURN NULL;\n"
         "END $$;\n"
         "CREATE TRIGGER reportDays_category AFTER INSERT OR UPDATE ON reportProductDays "
         "FOR EACH ROW EXECUTE FUNCTION reportDays_category();\n"
         "CREATE TRIGGER reportDays_product AFTER INSERT OR DELETE OR UPDATE OF id, category "
         "ON products FOR EACH ROW EXECUTE FUNCTION reportDays_product();\n";
}

}  // namespace possum
