/*
 * Runs createTables on SQLite files in temporary folders and checks three traces it leaves: the
 * columns SQLite reports, the schema text stored in sqlite_master, and the log lines written on
 * the way. Creation takes place on an empty database; meeting an existing table or a file of
 * another format, it stops at the first statement and logs the database's message. Each test opens
 * its own session in its own folder, so the tests do not depend on one another's order.
 */
#include "database/schema.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/database_fixture.h"

namespace possum {
namespace {

using testing::LogCapture;
using testing::openSession;
using testing::TempDir;

struct ColumnInfo {
  std::string name;
  std::string type;
  int64_t notNull = 0;
  int64_t primaryKey = 0;
  // Comparing all four fields lets EXPECT_EQ compare whole vectors, so a column in the wrong place
  // fails just as a wrong type does.
  bool operator==(const ColumnInfo&) const = default;
};

// GoogleTest prints mismatched columns through this operator; without it a failure would show only
// the bytes of the struct.
std::ostream& operator<<(std::ostream& out, const ColumnInfo& c) {
  return out << c.name << ' ' << c.type << " notnull=" << c.notNull << " pk=" << c.primaryKey;
}

// Reads the table information in two passes, because RowReader stops at the first NULL and
// dflt_value stands before pk. Both queries list the columns in the same order, so the index i
// pairs each pk with its column. A table that does not exist gives an empty vector, not an error.
std::vector<ColumnInfo> columnsOf(Db& db, const std::string& table) {
  std::vector<ColumnInfo> columns;
  Status status = db.forEachRow("PRAGMA table_info(" + table + ")", [&](RowReader& row) {
    ColumnInfo& c = columns.emplace_back();
    int64_t cid = 0;
    std::string defaultValue;
    row.integer(cid).text(c.name).text(c.type).integer(c.notNull);
    // dflt_value is NULL in every table, which ends the reading there; pk comes on its own.
  });
  EXPECT_TRUE(status.ok) << status.error;
  size_t i = 0;
  status = db.forEachRow("SELECT pk FROM pragma_table_info('" + table + "')", [&](RowReader& row) {
    if (i < columns.size()) row.integer(columns[i++].primaryKey);
  });
  EXPECT_TRUE(status.ok) << status.error;
  return columns;
}

// Two lines for each table, one before its creation and one after, in the order of creation. The
// comparison is exact, so the dots after two of the lines count too.
const std::vector<std::string> kCreationLog = {
    "Create products table",          "Products table created",
    "Create taxes table...",          "Taxes table created",
    "Create discounts table",         "Discounts table created",
    "Create invoices table",          "Invoices table created",
    "Create invoice positions table", "InvoicePositions table created",
};

TEST(Schema, CreatesTheFiveTablesWithTheirColumnsInOrder) {
  TempDir dir;
  Session session = openSession(dir.file("shop.db"));
  Db& db = session.sqlite();
  {
    LogCapture log;
    ASSERT_TRUE(createTables(session));
    EXPECT_EQ(log.lines(), kCreationLog);
  }
  // Each entry is name, type, not-null flag and place in the key: {"title", "TEXT", 1, 0} is
  // required text outside the key.
  const struct {
    const char* table;
    std::vector<ColumnInfo> columns;
  } tables[] = {
      {"products",
       {{"id", "TEXT", 1, 1}, {"title", "TEXT", 1, 0}, {"description", "TEXT", 0, 0},
        {"price", "TEXT", 0, 0}, {"costprice", "TEXT", 0, 0}, {"tax", "integer", 0, 0},
        {"discount", "integer", 0, 0}, {"stockqty", "TEXT", 0, 0}, {"category", "TEXT", 0, 0},
        {"attr", "integer", 0, 0}, {"image", "TEXT", 0, 0}}},
      {"taxes", {{"id", "integer", 1, 1}, {"name", "TEXT", 1, 0}, {"percentage", "TEXT", 1, 0}}},
      {"discounts",
       {{"id", "integer", 1, 1}, {"name", "TEXT", 1, 0}, {"percentage", "TEXT", 1, 0}}},
      {"invoices",
       {{"id", "integer", 1, 1}, {"date", "TEXT", 1, 0}, {"checkoutStatus", "TEXT", 0, 0},
        {"checkoutType", "TEXT", 0, 0}, {"costPrice", "TEXT", 0, 0}, {"discount", "TEXT", 0, 0},
        {"givenCash", "TEXT", 0, 0}, {"returnedCash", "TEXT", 0, 0}, {"totalCash", "TEXT", 0, 0},
        {"tax", "TEXT", 0, 0}, {"tableName", "TEXT", 0, 0}, {"customerName", "TEXT", 0, 0},
        {"customerAddress", "TEXT", 0, 0}, {"customerEmail", "TEXT", 0, 0}}},
      {"invoicePositions",
       {{"id", "integer", 1, 1}, {"invoiceId", "integer", 1, 0}, {"productId", "TEXT", 0, 0},
        {"productName", "TEXT", 0, 0}, {"posTitle", "TEXT", 0, 0}, {"discount", "TEXT", 0, 0},
        {"qty", "TEXT", 0, 0}, {"tax", "TEXT", 0, 0}, {"subtotal", "TEXT", 0, 0},
        {"total", "TEXT", 0, 0}, {"orderComment", "TEXT", 0, 0}, {"taxIdent", "TEXT", 0, 0},
        {"productAttrs", "integer", 0, 0}}},
  };
  for (const auto& t : tables) {
    // The table information reports the type of a row-number key in capitals; the exact
    // letters of every declaration are checked in the stored schema text below.
    std::vector<ColumnInfo> actual = columnsOf(db, t.table);
    for (ColumnInfo& c : actual) {
      if (c.type == "INTEGER") c.type = "integer";
    }
    EXPECT_EQ(actual, t.columns) << "table " << t.table;

    std::string sql = "<none>";
    Status status = db.forEachRow(
        std::string("SELECT sql FROM sqlite_master WHERE name = '") + t.table + "'",
        [&](RowReader& row) { row.text(sql); });
    ASSERT_TRUE(status.ok) << status.error;
    for (const ColumnInfo& c : t.columns) {
      // Rebuilds the declaration from the expected column: {"title", "TEXT", 1, 0} becomes "title"
      // TEXT NOT NULL, with the name in quotes. It is searched as a part of the text, so whatever
      // follows it, such as AUTOINCREMENT, does not matter.
      std::string declaration = "\"" + c.name + "\" " + c.type;
      if (c.notNull) declaration += " NOT NULL";
      if (c.primaryKey) declaration += " PRIMARY KEY";
      EXPECT_NE(sql.find(declaration), std::string::npos) << declaration << " in " << sql;
    }
  }
}

TEST(Schema, DeclarationsQuoteColumnsButNotTables) {
  TempDir dir;
  Session session = openSession(dir.file("shop.db"));
  Db& db = session.sqlite();
  LogCapture quiet;
  ASSERT_TRUE(createTables(session));
  std::vector<std::string> sql;
  // SQLite makes sqlite_sequence itself for AUTOINCREMENT, so it is left out of the count. The
  // order of rowid is the order in which the tables were created, which the indexes below rely on.
  Status status = db.forEachRow(
      "SELECT sql FROM sqlite_master WHERE type = 'table' AND name <> 'sqlite_sequence' "
      "ORDER BY rowid",
      [&](RowReader& row) {
        row.text(sql.emplace_back());
      });
  ASSERT_TRUE(status.ok) << status.error;
  ASSERT_EQ(sql.size(), 5u);
  const char* starts[] = {"CREATE TABLE products (", "CREATE TABLE taxes (",
                          "CREATE TABLE discounts (", "CREATE TABLE invoices (",
                          "CREATE TABLE invoicePositions ("};
  // A search backwards from position 0 can match only at the start, so this is a test for the
  // prefix, with the table's name unquoted.
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(sql[i].rfind(starts[i], 0), 0u) << sql[i];
  EXPECT_NE(sql[0].find("\"id\" TEXT NOT NULL PRIMARY KEY"), std::string::npos);
  EXPECT_NE(sql[0].find("\"attr\" integer"), std::string::npos);
  EXPECT_NE(sql[4].find("\"id\" integer NOT NULL PRIMARY KEY AUTOINCREMENT"), std::string::npos);
  // Without a DEFAULT, an INSERT that leaves out a nullable column stores NULL there.
  for (const std::string& text : sql) {
    EXPECT_EQ(text.find("IF NOT EXISTS"), std::string::npos);
    EXPECT_EQ(text.find("DEFAULT"), std::string::npos);
  }
}

TEST(Schema, CreatingAgainFailsAtTheFirstTableWithTheDatabasesMessage) {
  TempDir dir;
  Session session = openSession(dir.file("shop.db"));
  {
    LogCapture quiet;
    ASSERT_TRUE(createTables(session));
  }
  LogCapture log;
  // The log ends with the error for products: no "created" line follows and taxes is never tried.
  EXPECT_FALSE(createTables(session));
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"Create products table", "table products already exists"}));
}

TEST(Schema, FileThatIsNoDatabaseFailsTheCreation) {
  TempDir dir;
  const std::string path = dir.file("junk.db");
  // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
  // before the session opens it. An empty file would not do: SQLite takes one for a new database.
  std::ofstream(path) << std::string(4096, 'x');
  Session session = openSession(path);
  LogCapture log;
  EXPECT_FALSE(createTables(session));
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"Create products table", "file is not a database"}));
}

}  // namespace
}  // namespace possum
