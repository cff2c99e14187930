/*
 * Fills a SQLite database with the example rows and checks what that leaves behind: the log lines,
 * the texts stored in the tables, and the same rows as the product and rate stores load them.
 * Tables come first, then rows, then the listing, since each step needs the one before. The
 * failure tests drop a table beforehand and check the returned value, the logged reason and, for
 * the inserts, which rows remain.
 */
#include "database/demo_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/product_store.h"
#include "database/rate_store.h"
#include "database/schema.h"
#include "support/database_fixture.h"

namespace possum {
namespace {

using testing::DatabaseTest;
using testing::LogCapture;
using testing::openSession;
using testing::TempDir;

// Opens a session of its own rather than using the fixture, whose tables already exist, because
// the log lines of creating them are part of what is checked.
TEST(FirstRun, LogsTheTablesTheExampleRowsAndTheProductListing) {
  TempDir dir;
  Session session = openSession(dir.file("new.db"));
  // The capture starts after the session is open, so the expected list begins with the first line
  // of createTables.
  LogCapture log;
  ASSERT_TRUE(createTables(session));
  ASSERT_TRUE(createDemoData(session));
  ASSERT_TRUE(displayProducts(session));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "Create products table",
                             "Products table created",
                             "Create taxes table...",
                             "Taxes table created",
                             "Create discounts table",
                             "Discounts table created",
                             "Create invoices table",
                             "Invoices table created",
                             "Create invoice positions table",
                             "InvoicePositions table created",
                             "Fill database with demo data",
                             "Inserting product record",
                             "Inserting product record",
                             "Inserting product record",
                             "Inserting product record",
                             "Inserting tax record",
                             "Inserting discount record",
                             "Product:  1   Cake   2.99",
                             "Product:  2   Cookie   1.99",
                             "Product:  3   Burger   3.99",
                             "Product:  4   Coke   1.75",
                         }));
}

class DemoDataTest : public DatabaseTest {
 protected:
  // The base class must run first, as it provides session_ and the tables. The capture lasts until
  // the end of this method and keeps the insert lines apart from those a test captures later.
  void SetUp() override {
    DatabaseTest::SetUp();
    LogCapture quiet;
    ASSERT_TRUE(createDemoData(session_));
  }
};

TEST_F(DemoDataTest, StoresTheExampleRowsAsWritten) {
  // Joining the columns checks a whole row as one text and also shows that none is NULL, since ||
  // with a NULL gives NULL. Ordering by rowid gives the order of insertion.
  EXPECT_EQ(column("SELECT id || '|' || title || '|' || description || '|' || price || '|' || "
                   "costprice || '|' || tax || '|' || discount || '|' || stockqty || '|' || "
                   "category || '|' || attr || '|' || image FROM products ORDER BY rowid"),
            (std::vector<std::string>{
                "1|Cake|Sweet cake|2.99|1.00|0|0|100|/Sweets|0|cake.png",
                "2|Cookie|Sweet cookie|1.99|1.00|0|0|100|/Sweets|0|cookie.png",
                "3|Burger|A tasty beef meat burger|3.99|1.05|0|0|100|/|0|burger.png",
                "4|Coke|Soft drink|1.75|1.00|0|0|100|/|0|coke.png",
            }));
  // The trailing zero of "0.20" shows that the percentage is kept as text. The store test below
  // reads the same column as the number 0.2.
  EXPECT_EQ(value("SELECT id || '|' || name || '|' || percentage FROM taxes"), "0|VAT 20|0.20");
  EXPECT_EQ(value("SELECT id || '|' || name || '|' || percentage FROM discounts"),
            "0|Summer Sale 15|0.15");
  EXPECT_EQ(value("SELECT COUNT(*) FROM invoices"), "0");
  EXPECT_EQ(value("SELECT COUNT(*) FROM invoicePositions"), "0");
}

TEST_F(DemoDataTest, ExampleRowsReadBackThroughTheStores) {
  Stock stock;
  stock.Products.emplace();
  ASSERT_TRUE(loadProducts(session_, stock, 100, 0));
  // Prices and costs come back as numbers here: the stored "1.00" is compared as 1.
  EXPECT_EQ(stock, (Stock{std::vector<Product>{
                              {"1", "Cake", "Sweet cake", 2.99, 1, 0, 0, 100, "/Sweets", 0, "cake.png"},
                              {"2", "Cookie", "Sweet cookie", 1.99, 1, 0, 0, 100, "/Sweets", 0,
                               "cookie.png"},
                              {"3", "Burger", "A tasty beef meat burger", 3.99, 1.05, 0, 0, 100, "/",
                               0, "burger.png"},
                              {"4", "Coke", "Soft drink", 1.75, 1, 0, 0, 100, "/", 0, "coke.png"},
                          },
                          4}));
  Taxes taxes;
  ASSERT_TRUE(loadTaxes(session_, taxes));
  EXPECT_EQ(taxes.Taxes, (std::vector<Tax>{{0, "VAT 20", 0.2}}));
  Discounts discounts;
  ASSERT_TRUE(loadDiscounts(session_, discounts));
  EXPECT_EQ(discounts.Discounts, (std::vector<Discount>{{0, "Summer Sale 15", 0.15}}));
}

TEST_F(DemoDataTest, ListingComparesIdsAsTextAndLogsWhatItCouldRead) {
  // As text, '10' sorts between '1' and '2'. Sorted as a number, Tea would come last.
  sql("INSERT INTO products (id, title, description, price) VALUES ('10', 'Tea', 'hot', '0.5')");
  // The NULL description cuts the log line short: Gum is listed without its price, although '0.1'
  // is stored. The listing still goes on to the other rows and returns true.
  sql("INSERT INTO products (id, title, description, price) VALUES ('0', 'Gum', NULL, '0.1')");
  LogCapture log;
  ASSERT_TRUE(displayProducts(session_));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "Product:  0   Gum   ",
                             "Product:  1   Cake   2.99",
                             "Product:  10   Tea   0.5",
                             "Product:  2   Cookie   1.99",
                             "Product:  3   Burger   3.99",
                             "Product:  4   Coke   1.75",
                         }));
}

// Runs on the plain fixture, whose products table starts empty, so the four products counted at
// the end come from this call. They stay stored although the call fails at the tax record, and the
// discount, which would come next, is never inserted.
TEST_F(DatabaseTest, ExampleDataStopsAtTheFirstRowThatCannotBeStored) {
  sql("DROP TABLE taxes");
  LogCapture log;
  EXPECT_FALSE(createDemoData(session_));
  std::vector<std::string> lines = log.lines();
  // Guards the index below: with fewer than two lines, size() - 2 would wrap around.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "Inserting tax record");
  EXPECT_EQ(lines.back(), "no such table: taxes");
  EXPECT_EQ(value("SELECT COUNT(*) FROM products"), "4");
  EXPECT_EQ(value("SELECT COUNT(*) FROM discounts"), "0");
}

// A failed query returns false and logs the database's own message as the single line.
TEST_F(DatabaseTest, ListingFailureIsReported) {
  sql("DROP TABLE products");
  LogCapture log;
  EXPECT_FALSE(displayProducts(session_));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"no such table: products"});
}

}  // namespace
}  // namespace possum
