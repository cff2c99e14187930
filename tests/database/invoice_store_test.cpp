/*
 * Checks how sales are written to, listed from and deleted from a SQLite shop database, and how
 * each sale changes product stock. The small builders make invoices, the fixture supplies two
 * stocked products, and the tests then compare return values, captured log lines and raw column
 * values. Stock is shared state within a test: expected quantities count down from 100 through
 * every batch stored before. Stored amounts are text with six decimals, so comparisons are on
 * strings. Invoices are keyed by ID, and whether a repeated ID counts as the same sale or a
 * replacement depends on the stored content.
 */
#include "database/invoice_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "database/product_store.h"
#include "support/database_fixture.h"

namespace possum {
namespace {

using testing::DatabaseTest;
using testing::LogCapture;
using testing::openSession;

// Leaves the other fields at their defaults, so two calls with the same arguments give equal
// positions. Tests that need titles, amounts or comments set them on the result.
Position sold(const std::string& productID, double qty) {
  Position position;
  position.ProductID = productID;
  position.Qty = qty;
  return position;
}

// The date and customer are fixed, so equal arguments build an identical sale, which the store
// recognises as sent again if the ID is already stored. Tests that want a second booking under one
// ID must change something, for instance the table. "T1" and "Alice" also turn up in the expected
// log lines.
Invoice sale(int64_t id, std::vector<Position> positions, const std::string& table = "T1") {
  Invoice invoice;
  invoice.ID = id;
  invoice.Date = "2024-05-01";
  invoice.Table = table;
  invoice.Customer.Name = "Alice";
  invoice.Positions = std::move(positions);
  return invoice;
}

// The list is present even when it is empty, which differs from a default Invoices whose list is
// absent. EmptyBatchCommitsAnEmptyTransaction covers both forms.
Invoices batch(std::vector<Invoice> list) {
  Invoices invoices;
  invoices.Invoices = std::move(list);
  return invoices;
}

// Matches a whole log line, not a part of one, so "Remaining quantity: 9" would not be found in
// "Remaining quantity: 97".
bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Starts each test with products p1 and p2 in stock and no invoices. Tests that look at the log
// call insertInvoices directly under their own LogCapture; the others go through record, which
// keeps the output quiet.
class InvoiceStoreTest : public DatabaseTest {
 protected:
  // Set in the constructor because that runs before SetUp, where the base fixture prepares the
  // database.
  InvoiceStoreTest() { withShopApiTables_ = false; }
  void SetUp() override {
    // The base goes first, since addProduct needs the open session_.
    DatabaseTest::SetUp();
    // The two stocks are the same number in different text. A booking rewrites the text with six
    // decimals, so p2 still reading "100" proves that it was not written at all, while "98.000000"
    // shows a booking.
    addProduct("p1", "100.000000");
    addProduct("p2", "100");
  }

  void addProduct(const std::string& id, const std::string& stock) {
    LogCapture quiet;
    // A failed ASSERT in a helper returns from the helper only; the test is marked as failed, but
    // SetUp carries on with the next product.
    ASSERT_TRUE(insertProduct(session_, id, "T", "", "1.000000", "1.000000", 0, 0, stock, "", 0, ""));
  }

  // Returns the column's text as stored, without turning it into a number, so the format is
  // checked along with the amount. A NULL stock comes back as "<null>". The id is pasted into the
  // SQL, so it must not contain a quote.
  std::string stockOf(const std::string& id) {
    return value("SELECT stockqty FROM products WHERE id = '" + id + "'");
  }

  bool record(const Invoices& invoices) {
    LogCapture quiet;
    return insertInvoices(session_, invoices);
  }
};

// Compares the complete log, so an extra, missing or reordered line fails the test. The log shows
// the short number 97 while the column holds "97.000000".
TEST_F(InvoiceStoreTest, BooksTheSoldQuantityOffTheStockAndLogsEachStep) {
  LogCapture log;
  EXPECT_TRUE(insertInvoices(session_, batch({sale(1, {sold("p1", 3)})})));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "Starting transaction for inserting invoices records ...",
                             "Storing invoice:  1 T1 Alice",
                             "Query for product:  p1",
                             "Remaining quantity: 97",
                             "Committing transaction",
                         }));
  EXPECT_EQ(stockOf("p1"), "97.000000");
  EXPECT_EQ(stockOf("p2"), "100");
}

// The second position has to see the stock left by the first within the same transaction: 100 - 3
// = 97, then 97 - 2 = 95. If both started from the 100 read at the beginning, the result would be
// 98.
TEST_F(InvoiceStoreTest, TwoPositionsOfOneProductAreBookedOneAfterTheOther) {
  LogCapture log;
  EXPECT_TRUE(insertInvoices(session_, batch({sale(1, {sold("p1", 3), sold("p1", 2)})})));
  std::vector<std::string> lines = log.lines();
  EXPECT_TRUE(contains(lines, "Remaining quantity: 97")) << testing::joinLines(lines);
  EXPECT_TRUE(contains(lines, "Remaining quantity: 95")) << testing::joinLines(lines);
  EXPECT_EQ(stockOf("p1"), "95.000000");
}

// Stock text that is no number counts as 0, so "abc" less 2 gives -2, and the result may go below
// zero: 100 - 150 = -50. A negative quantity adds stock: 10 - (-2.5) = 12.5. The log uses the
// short general number format and the column six fixed decimals, hence 5e-05 against "0.000050".
TEST_F(InvoiceStoreTest, BookingFollowsTheStockTextWhateverItsSign) {
  const struct {
    const char* stock;
    double qty;
    const char* logged;
    const char* stored;
  } cases[] = {
      {"100.000000", 3, "97", "97.000000"},   {"abc", 2, "-2", "-2.000000"},
      {"", 1, "-1", "-1.000000"},             {"100", 150, "-50", "-50.000000"},
      {"10", -2.5, "12.5", "12.500000"},      {"0.00005", 0, "5e-05", "0.000050"},
      {"1000000", 0, "1e+06", "1000000.000000"}, {"1500000", 0, "1.5e+06", "1500000.000000"},
      {"7", 7, "0", "0.000000"},
  };
  // Each case gets a new ID. Several cases sell a quantity of 0, and under one shared ID the later
  // ones would be taken for the same sale sent again and would log no remaining quantity.
  int64_t id = 0;
  for (const auto& c : cases) {
    sql(std::string("UPDATE products SET stockqty = '") + c.stock + "' WHERE id = 'p1'");
    LogCapture log;
    EXPECT_TRUE(insertInvoices(session_, batch({sale(++id, {sold("p1", c.qty)})}))) << c.stock;
    std::vector<std::string> lines = log.lines();
    EXPECT_TRUE(contains(lines, std::string("Remaining quantity: ") + c.logged))
        << "stock " << c.stock << "\n" << testing::joinLines(lines);
    EXPECT_EQ(stockOf("p1"), c.stored) << "stock " << c.stock;
  }
}

// Reads each row back as one string joined by '|'. In SQL, joining with NULL gives NULL, so a
// single NULL column would spoil the whole result. The typeof calls tell integers from text and
// show that the empty table name is stored as empty text.
TEST_F(InvoiceStoreTest, StoresAmountsAsDecimalTextAndTextsAsGiven) {
  Invoice invoice = sale(42, {});
  invoice.CheckoutStatus = "paid";
  invoice.CheckoutType = "cash";
  invoice.CostPrice = 1.5;
  invoice.GivenCash = 20;
  invoice.ReturnedCash = 7.5;
  invoice.Total = 12.5;
  invoice.Tax = 2.375;
  invoice.Table = "";
  invoice.Customer = {"Bob", "Main St 1", "bob@example.org"};
  Position position = sold("p2", 2);
  position.ProductName = "Tea";
  position.PosTitle = "Tea, large";
  position.CostPrice = 0.7;
  position.Discount = 0.1;
  position.Tax = 0.19;
  position.Subtotal = 10.5;
  position.Total = 12.495;
  position.OrderComment = "no ice";
  position.TaxIdent = "A";
  position.ProductAttrs = 3;
  invoice.Positions = std::vector<Position>{position};
  ASSERT_TRUE(record(batch({invoice})));

  EXPECT_EQ(value("SELECT typeof(id) || id || '|' || date || '|' || checkoutStatus || '|' || "
                  "checkoutType || '|' || costPrice || '|' || discount || '|' || givenCash || "
                  "'|' || returnedCash || '|' || totalCash || '|' || tax || '|' || "
                  "typeof(tableName) || tableName || '|' || customerName || '|' || "
                  "customerAddress || '|' || customerEmail FROM invoices"),
            "integer42|2024-05-01|paid|cash|1.500000|0.000000|20.000000|7.500000|12.500000|"
            "2.375000|text|Bob|Main St 1|bob@example.org");
  EXPECT_EQ(value("SELECT typeof(invoiceId) || invoiceId || '|' || productId || '|' || "
                  "productName || '|' || posTitle || '|' || discount || '|' || qty || '|' || "
                  "tax || '|' || subtotal || '|' || total || '|' || orderComment || '|' || "
                  "taxIdent || '|' || typeof(productAttrs) || productAttrs FROM invoicePositions"),
            "integer42|p2|Tea|Tea, large|0.100000|2.000000|0.190000|10.500000|12.495000|no ice|"
            "A|integer3");
  EXPECT_EQ(stockOf("p2"), "98.000000");
}

// A product that cannot be found stops only its own stock booking. The position row is kept, the
// next position is booked as usual (100 - 1 = 99) and the batch commits.
TEST_F(InvoiceStoreTest, PositionForAMissingProductIsStoredAndLoggedWithoutFailing) {
  LogCapture log;
  EXPECT_TRUE(insertInvoices(session_, batch({sale(1, {sold("ghost", 1), sold("p1", 1)})})));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "Starting transaction for inserting invoices records ...",
                             "Storing invoice:  1 T1 Alice",
                             "Query for product:  ghost",
                             "sql: no rows in result set",
                             "Query for product:  p1",
                             "Remaining quantity: 99",
                             "Committing transaction",
                         }));
  EXPECT_EQ(value("SELECT group_concat(productId) FROM invoicePositions"), "ghost,p1");
}

// NULL is treated differently from text that is no number: "abc" counts as 0 and is overwritten,
// while NULL is logged and stays NULL. The position is stored and the call succeeds all the same.
TEST_F(InvoiceStoreTest, NullStockIsLoggedAndLeftAlone) {
  sql("UPDATE products SET stockqty = NULL WHERE id = 'p1'");
  LogCapture log;
  EXPECT_TRUE(insertInvoices(session_, batch({sale(1, {sold("p1", 1)})})));
  std::vector<std::string> lines = log.lines();
  EXPECT_TRUE(contains(lines, "sql: column stockqty holds NULL")) << testing::joinLines(lines);
  EXPECT_EQ(stockOf("p1"), "<null>");
  EXPECT_EQ(value("SELECT COUNT(*) FROM invoicePositions"), "1");
}

TEST_F(InvoiceStoreTest, FailingPositionRowRollsBackTheWholeBatch) {
  sql("DROP TABLE invoicePositions");
  // The columns stay complete so that the insert can still be prepared; only running it with a
  // quantity of 13 fails. The CHECK compares with '13.000000' because quantities are stored as
  // text with six decimals.
  sql("CREATE TABLE invoicePositions (id integer NOT NULL PRIMARY KEY AUTOINCREMENT, "
      "invoiceId integer NOT NULL, productId TEXT, productName TEXT, posTitle TEXT, "
      "discount TEXT, qty TEXT CHECK (qty <> '13.000000'), tax TEXT, subtotal TEXT, total TEXT, "
      "orderComment TEXT, taxIdent TEXT, productAttrs integer)");
  LogCapture log;
  // The failing row sits in the middle on purpose: invoice 1 has work to take back, and invoice 3
  // shows that the loop goes on after the failure.
  EXPECT_FALSE(insertInvoices(
      session_, batch({sale(1, {sold("p1", 3)}), sale(2, {sold("p1", 13)}), sale(3, {sold("p2", 1)})})));
  std::vector<std::string> lines = log.lines();
  // Every row is still tried and logged; only then is everything taken back.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(contains(lines, "Storing invoice:  3 T1 Alice")) << testing::joinLines(lines);
  // rfind with position 0 tests for a prefix. Only the start is compared, because SQLite appends
  // details of the constraint to the message.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.rfind("CHECK constraint failed", 0) == 0;
  })) << testing::joinLines(lines);
  EXPECT_FALSE(contains(lines, "Committing transaction"));
  EXPECT_EQ(lines.back(), "Something failed, rolling back transaction");
  EXPECT_FALSE(db_.inTransaction());
  EXPECT_EQ(stockOf("p1"), "100.000000");
  // The plain "100" shows that the rollback restored the original text. A stock added back by
  // calculation would read "100.000000".
  EXPECT_EQ(stockOf("p2"), "100");
  EXPECT_EQ(value("SELECT COUNT(*) FROM invoices"), "0");
  EXPECT_EQ(value("SELECT COUNT(*) FROM invoicePositions"), "0");
}

// The CHECK rejects the invoice row itself. Its position is still booked inside the transaction,
// so the log reports 97 remaining, yet the stock is 100 again after the rollback. A logged
// quantity is therefore no proof of a committed one.
TEST_F(InvoiceStoreTest, FailingInvoiceRowStillBooksItsPositionsBeforeTheRollback) {
  sql("DROP TABLE invoices");
  sql("CREATE TABLE invoices (id integer NOT NULL PRIMARY KEY, date TEXT NOT NULL, "
      "checkoutStatus TEXT, checkoutType TEXT, costPrice TEXT, discount TEXT, givenCash TEXT, "
      "returnedCash TEXT, totalCash TEXT, tax TEXT, tableName TEXT CHECK (tableName <> 'bad'), "
      "customerName TEXT, customerAddress TEXT, customerEmail TEXT)");
  LogCapture log;
  EXPECT_FALSE(insertInvoices(session_, batch({sale(1, {sold("p1", 3)}, "bad")})));
  std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 6u) << testing::joinLines(lines);
  EXPECT_EQ(lines[1], "Storing invoice:  1 bad Alice");
  EXPECT_EQ(lines[2].rfind("CHECK constraint failed", 0), 0u) << lines[2];
  EXPECT_EQ(lines[3], "Query for product:  p1");
  EXPECT_EQ(lines[4], "Remaining quantity: 97");
  EXPECT_EQ(lines[5], "Something failed, rolling back transaction");
  EXPECT_EQ(stockOf("p1"), "100.000000");
  EXPECT_EQ(value("SELECT COUNT(*) FROM invoicePositions"), "0");
}

// The table name differs each time, so none of these count as the same sale sent again. The
// invoice row is replaced, but the earlier positions stay and the stock is booked anew: two sales
// leave 98 and two positions. The last batch repeats the ID within one transaction and ends at 96
// with four positions, the later invoice winning.
TEST_F(InvoiceStoreTest, StoringAnIdAgainReplacesTheInvoiceAndAddsPositions) {
  ASSERT_TRUE(record(batch({sale(7, {sold("p1", 1)}, "A")})));
  ASSERT_TRUE(record(batch({sale(7, {sold("p1", 1)}, "B")})));
  EXPECT_EQ(value("SELECT COUNT(*) || tableName FROM invoices"), "1B");
  EXPECT_EQ(value("SELECT COUNT(*) FROM invoicePositions WHERE invoiceId = 7"), "2");
  EXPECT_EQ(stockOf("p1"), "98.000000");

  ASSERT_TRUE(record(batch({sale(7, {sold("p1", 1)}, "C"), sale(7, {sold("p1", 1)}, "D")})));
  EXPECT_EQ(value("SELECT COUNT(*) || tableName FROM invoices"), "1D");
  EXPECT_EQ(value("SELECT COUNT(*) FROM invoicePositions WHERE invoiceId = 7"), "4");
  EXPECT_EQ(stockOf("p1"), "96.000000");
}

// Every field that is stored, set, so that a change of any one of them shows.
Invoice fullSale(int64_t id) {
  Invoice invoice = sale(id, {});
  invoice.CheckoutStatus = "paid";
  invoice.CheckoutType = "cash";
  invoice.CostPrice = 1.5;
  invoice.Discount = 0.5;
  invoice.GivenCash = 20;
  invoice.ReturnedCash = 7.5;
  invoice.Total = 12.5;
  invoice.Tax = 2.375;
  invoice.Customer = {"Bob", "Main St 1", "bob@example.org"};
  Position tea = sold("p2", 2);
  tea.ProductName = "Tea";
  tea.PosTitle = "Tea, large";
  tea.CostPrice = 0.7;
  tea.Discount = 0.1;
  tea.Tax = 0.19;
  tea.Subtotal = 10.5;
  tea.Total = 12.495;
  tea.OrderComment = "no ice";
  tea.TaxIdent = "A";
  tea.ProductAttrs = 3;
  // Two different positions are needed so that the cases below can drop one or swap them. Selling
  // one p1 and two p2 also makes a second booking visible on both stocks.
  invoice.Positions = std::vector<Position>{tea, sold("p1", 1)};
  return invoice;
}

// Sending the batch two or three times must give the result of sending it once: p1 goes from 100
// to 95 (1 from sale 7, 4 from sale 8) and p2 to 98. The third sending checks that skipping a sale
// leaves the stored rows fit for the next comparison.
TEST_F(InvoiceStoreTest, TheSameSaleSentAgainIsStoredAndBookedOnce) {
  for (int sendings : {2, 3}) {
    sql("DELETE FROM invoices");
    sql("DELETE FROM invoicePositions");
    sql("UPDATE products SET stockqty = '100'");
    for (int i = 0; i < sendings; ++i) {
      EXPECT_TRUE(record(batch({fullSale(7), sale(8, {sold("p1", 4)})}))) << "sending " << i;
    }
    EXPECT_EQ(value("SELECT group_concat(id) FROM invoices"), "7,8") << sendings;
    EXPECT_EQ(value("SELECT group_concat(invoiceId || productId) FROM invoicePositions"),
              "7p2,7p1,8p1")
        << sendings;
    EXPECT_EQ(stockOf("p1"), "95.000000") << sendings;
    EXPECT_EQ(stockOf("p2"), "98.000000") << sendings;
  }
}

// No "Query for product" line appears, so the positions are not even looked at for stock. The call
// still returns true, which lets a sender repeat a sale without seeing an error.
TEST_F(InvoiceStoreTest, ASaleSentAgainIsLoggedAndWritesNothing) {
  ASSERT_TRUE(record(batch({fullSale(7)})));
  LogCapture log;
  EXPECT_TRUE(insertInvoices(session_, batch({fullSale(7)})));
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"Starting transaction for inserting invoices records ...",
                                      "Storing invoice:  7 T1 Bob",
                                      "Invoice stored already, the same sale sent again: 7",
                                      "Committing transaction"}));
}

// The repeated sale stands between two new ones, so skipping it must not end the loop. For p1 this
// makes 100 - 1 for sale 7, then - 1 and - 2 for sales 6 and 9, which is 96.
TEST_F(InvoiceStoreTest, ABatchMixingASaleSentAgainAndNewOnesStoresTheNewOnes) {
  ASSERT_TRUE(record(batch({fullSale(7)})));
  EXPECT_TRUE(record(batch({sale(6, {sold("p1", 1)}), fullSale(7), sale(9, {sold("p1", 2)})})));
  EXPECT_EQ(value("SELECT group_concat(id) FROM invoices"), "6,7,9");
  EXPECT_EQ(value("SELECT group_concat(invoiceId || productId) FROM invoicePositions"),
            "7p2,7p1,6p1,9p1");
  EXPECT_EQ(stockOf("p1"), "96.000000");
  EXPECT_EQ(stockOf("p2"), "98.000000");
}

// Each case changes one thing in an otherwise equal sale, and that must be enough to make it a
// different one. Text is compared exactly: "bob" differs from "Bob", and a trailing space in the
// email counts. The order of the positions counts too. A new stored field needs a value in
// fullSale and a case here.
TEST_F(InvoiceStoreTest, AnInvoiceUnderAStoredIdWithOtherContentReplacesItAsBefore) {
  const struct {
    const char* change;
    void (*apply)(Invoice&);
  } cases[] = {
      {"date", [](Invoice& i) { i.Date = "2024-05-02"; }},
      {"checkoutStatus", [](Invoice& i) { i.CheckoutStatus = "open"; }},
      {"checkoutType", [](Invoice& i) { i.CheckoutType = "card"; }},
      {"costPrice", [](Invoice& i) { i.CostPrice = 1.6; }},
      {"discount", [](Invoice& i) { i.Discount = 0; }},
      {"givenCash", [](Invoice& i) { i.GivenCash = 21; }},
      {"returnedCash", [](Invoice& i) { i.ReturnedCash = 8.5; }},
      {"total", [](Invoice& i) { i.Total = 12.51; }},
      {"tax", [](Invoice& i) { i.Tax = 2.3751; }},
      {"table", [](Invoice& i) { i.Table = "T2"; }},
      {"customer name", [](Invoice& i) { i.Customer.Name = "bob"; }},
      {"customer address", [](Invoice& i) { i.Customer.Address = ""; }},
      {"customer email", [](Invoice& i) { i.Customer.Email = "bob@example.org "; }},
      {"productId", [](Invoice& i) { (*i.Positions)[0].ProductID = "p1"; }},
      {"productName", [](Invoice& i) { (*i.Positions)[0].ProductName = "Tee"; }},
      {"posTitle", [](Invoice& i) { (*i.Positions)[0].PosTitle = "Tea"; }},
      {"position discount", [](Invoice& i) { (*i.Positions)[0].Discount = 0.2; }},
      {"qty", [](Invoice& i) { (*i.Positions)[0].Qty = 3; }},
      {"position tax", [](Invoice& i) { (*i.Positions)[0].Tax = 0.07; }},
      {"subtotal", [](Invoice& i) { (*i.Positions)[0].Subtotal = 10; }},
      {"position total", [](Invoice& i) { (*i.Positions)[0].Total = 12.496; }},
      {"orderComment", [](Invoice& i) { (*i.Positions)[0].OrderComment = ""; }},
      {"taxIdent", [](Invoice& i) { (*i.Positions)[0].TaxIdent = "B"; }},
      {"productAttrs", [](Invoice& i) { (*i.Positions)[0].ProductAttrs = 4; }},
      {"a position more", [](Invoice& i) { i.Positions->push_back(sold("p1", 0)); }},
      {"a position less", [](Invoice& i) { i.Positions->pop_back(); }},
      {"no positions", [](Invoice& i) { i.Positions.reset(); }},
      {"positions swapped", [](Invoice& i) { std::swap((*i.Positions)[0], (*i.Positions)[1]); }},
  };
  for (const auto& c : cases) {
    // Both tables are cleared for each case. Otherwise the first sale would meet the previous
    // case's invoice under ID 7, and the position count would include old rows.
    sql("DELETE FROM invoices");
    sql("DELETE FROM invoicePositions");
    sql("UPDATE products SET stockqty = '100'");
    Invoice changed = fullSale(7);
    c.apply(changed);
    ASSERT_TRUE(record(batch({fullSale(7)}))) << c.change;
    ASSERT_TRUE(record(batch({changed}))) << c.change;
    const std::size_t kept = changed.Positions ? changed.Positions->size() : 0;
    // Replacing an invoice keeps its old positions, so the two of the first sale remain and those
    // of the changed one are added. "A position more" gives 2 + 3 = 5 and "a position less" 2 + 1
    // = 3.
    EXPECT_EQ(value("SELECT COUNT(*) FROM invoicePositions"), std::to_string(2 + kept))
        << c.change;
    EXPECT_EQ(value("SELECT date || checkoutStatus || tableName || customerName FROM invoices"),
              changed.Date + changed.CheckoutStatus + changed.Table + changed.Customer.Name)
        << c.change;
  }
}

TEST_F(InvoiceStoreTest, WhatIsNotStoredDoesNotMakeASaleSentAgainADifferentOne) {
  // A position's cost price has no column, and amounts are kept to six decimals.
  Invoice again = fullSale(7);
  (*again.Positions)[0].CostPrice = 0.9;
  // With six decimals this becomes "12.500000", the same text as for 12.5. The comparison works on
  // what would be stored, so the sale counts as sent again and p1 is booked once, to 99.
  again.Total = 12.5000001;
  ASSERT_TRUE(record(batch({fullSale(7)})));
  ASSERT_TRUE(record(batch({again})));
  EXPECT_EQ(value("SELECT COUNT(*) FROM invoicePositions"), "2");
  EXPECT_EQ(stockOf("p1"), "99.000000");
}

// The email is empty in the sale and NULL in the row. The two are not taken as equal, so the
// second sending replaces the invoice, adds a second position and books p1 again, down to 98.
TEST_F(InvoiceStoreTest, AStoredInvoiceHoldingNullIsNeverTakenForTheSameSale) {
  Invoice blank = sale(7, {sold("p1", 1)});
  blank.Customer.Email.clear();
  ASSERT_TRUE(record(batch({blank})));
  sql("UPDATE invoices SET customerEmail = NULL");
  ASSERT_TRUE(record(batch({blank})));
  EXPECT_EQ(value("SELECT COUNT(*) FROM invoicePositions"), "2");
  EXPECT_EQ(stockOf("p1"), "98.000000");
}

TEST_F(InvoiceStoreTest, EmptyBatchCommitsAnEmptyTransaction) {
  // Covers an absent list and one that is present but empty; both must succeed and commit.
  for (const Invoices& empty : {Invoices{}, batch({})}) {
    LogCapture log;
    EXPECT_TRUE(insertInvoices(session_, empty));
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"Starting transaction for inserting invoices records ...",
                                        "Committing transaction"}));
  }
}

// Booking has to update the product row where it stands. Deleting and inserting it again could
// move p1 behind p2 in the listing.
TEST_F(InvoiceStoreTest, BookingStockLeavesTheProductInItsPlace) {
  ASSERT_TRUE(record(batch({sale(1, {sold("p1", 1)})})));
  Stock stock;
  ASSERT_TRUE(loadProducts(session_, stock, 10, 0));
  ASSERT_TRUE(stock.Products.has_value());
  ASSERT_EQ(stock.Products->size(), 2u);
  EXPECT_EQ((*stock.Products)[0].ID, "p1");
  EXPECT_EQ((*stock.Products)[0].StockQty, 99);
}

TEST_F(InvoiceStoreTest, FailedCommitRollsBackAndReportsFalse) {
  // Another handle in the middle of a read keeps the file from being written.
  Db reader(path_);
  Statement hold;
  ASSERT_TRUE(reader.prepare("SELECT * FROM products", hold).ok);
  // The read lock is held only while the statement is part-way through its rows. One step is
  // enough, as the table has two products and the statement is not finished after the first.
  ASSERT_EQ(hold.next(), Statement::Step::kRow);
  // Limits the wait for the lock to 50 milliseconds, so the commit fails soon instead of holding
  // up the test.
  sql("PRAGMA busy_timeout = 50");

  LogCapture log;
  EXPECT_FALSE(insertInvoices(session_, batch({sale(1, {sold("p1", 3)})})));
  std::vector<std::string> lines = log.lines();
  ASSERT_GE(lines.size(), 2u);
  // The failure comes from the commit itself, after all rows were written. SQLite leaves a
  // transaction open when its commit finds the database locked, so the store has to roll back for
  // inTransaction to be false.
  EXPECT_EQ(lines[lines.size() - 2], "Committing transaction");
  EXPECT_EQ(lines.back(), "database is locked");
  EXPECT_FALSE(db_.inTransaction());
  // Ends the read and releases its lock before the database is checked.
  hold.reset();
  EXPECT_EQ(stockOf("p1"), "100.000000");
  EXPECT_EQ(value("SELECT COUNT(*) FROM invoices"), "0");
}

// A missing table shows up when the statements are prepared, before any invoice is handled. That
// is why there is no "Storing invoice" line, unlike a row that fails while the batch runs. The
// transaction is closed all the same.
TEST_F(InvoiceStoreTest, StatementThatCannotBePreparedEndsTheCallAtOnce) {
  sql("DROP TABLE invoicePositions");
  LogCapture log;
  EXPECT_FALSE(insertInvoices(session_, batch({sale(1, {sold("p1", 3)})})));
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"Starting transaction for inserting invoices records ...",
                                      "no such table: invoicePositions"}));
  EXPECT_FALSE(db_.inTransaction());
  EXPECT_EQ(stockOf("p1"), "100.000000");
}

// Adds 25 stored invoices with IDs 1 to 25, enough for two full pages of ten and a last one of
// five.
class InvoicePageTest : public InvoiceStoreTest {
 protected:
  void SetUp() override {
    // The products must exist before the sales below are stored, as they book stock from p1.
    InvoiceStoreTest::SetUp();
    std::vector<Invoice> list;
    for (int64_t id = 1; id <= 25; ++id) list.push_back(sale(id, {sold("p1", 1)}));
    ASSERT_TRUE(record(batch(std::move(list))));
  }
};

TEST_F(InvoicePageTest, PagesRunFromTheNewestIdDown) {
  // Counts down with both ends included, so ids(25, 16) is a page of ten.
  auto ids = [](int64_t from, int64_t to) {
    std::vector<int64_t> out;
    for (int64_t id = from; id >= to; --id) out.push_back(id);
    return out;
  };
  // SQLite takes a negative limit as no limit and a negative offset as 0, so {-1, 20} gives the
  // last five IDs and {5, -3} the newest five. A limit of 0 or an offset past the end gives an
  // empty page, while the total stays 25.
  const struct {
    int64_t limit, offset;
    std::vector<int64_t> ids;
  } cases[] = {
      {10, 0, ids(25, 16)}, {10, 20, ids(5, 1)},   {0, 0, {}},           {10, 25, {}},
      {10, 99, {}},         {-1, 20, ids(5, 1)},   {-1, 0, ids(25, 1)},  {5, -3, ids(25, 21)},
  };
  for (const auto& c : cases) {
    Invoices page;
    // Makes the list present beforehand, so that reading it through the optional is defined even
    // for a page without rows.
    page.Invoices.emplace();
    ASSERT_TRUE(loadInvoices(session_, page, c.limit, c.offset));
    std::vector<int64_t> got;
    for (const Invoice& invoice : *page.Invoices) {
      got.push_back(invoice.ID);
      EXPECT_FALSE(invoice.Positions.has_value()) << "invoice " << invoice.ID;
    }
    EXPECT_EQ(got, c.ids) << "limit " << c.limit << " offset " << c.offset;
    EXPECT_EQ(page.TotalNrInvoices, 25) << "limit " << c.limit << " offset " << c.offset;
  }
}

TEST_F(InvoiceStoreTest, ListedInvoicesReadBackTheirNumbers) {
  Invoice invoice = sale(3, {sold("p1", 1)});
  invoice.CheckoutStatus = "paid";
  invoice.CheckoutType = "card";
  invoice.CostPrice = 4.25;
  invoice.Discount = 0.5;
  invoice.GivenCash = 20;
  invoice.ReturnedCash = 7.5;
  invoice.Total = 12.5;
  invoice.Tax = 1.9;
  invoice.Customer = {"Bob", "Main St 1", "bob@example.org"};
  ASSERT_TRUE(record(batch({invoice})));
  Invoices page;
  ASSERT_TRUE(loadInvoices(session_, page, 10, 0));
  // Listing does not load positions, so they are removed from the expected invoice before the two
  // are compared as a whole. The 1 is the total number of invoices.
  invoice.Positions.reset();
  EXPECT_EQ(page, (Invoices{std::vector<Invoice>{invoice}, 1}));
}

// A NULL ends the reading of its row, but the row stays in the list with what was read so far. Row
// 1 has NULL in the third column and keeps only its ID and date; row 2 has it in the last and
// loses only the email. Text that is no number, 'abc' or '', reads as 0.
TEST_F(InvoiceStoreTest, RowsHoldingNullOrForeignValuesAreReadUpToTheFailingColumn) {
  sql("INSERT INTO invoices VALUES (1, 'd', NULL, 'cash', '1', '1', '1', '1', '1', '1', 't', "
      "'n', 'a', 'e')");
  sql("INSERT INTO invoices VALUES (2, 'd', 's', 'cash', 'abc', '', '3', '1', '12.5', '1', 't', "
      "'n', 'a', NULL)");
  Invoices page;
  ASSERT_TRUE(loadInvoices(session_, page, -1, 0));
  ASSERT_TRUE(page.Invoices.has_value());
  ASSERT_EQ(page.Invoices->size(), 2u);
  // The newest ID comes first, so index 0 holds the row with ID 2.
  const Invoice& second = (*page.Invoices)[0];
  EXPECT_EQ(second.CostPrice, 0);
  EXPECT_EQ(second.Discount, 0);
  EXPECT_EQ(second.GivenCash, 3);
  EXPECT_EQ(second.Total, 12.5);
  EXPECT_EQ(second.Customer, (Customer{"n", "a", ""}));
  Invoice first;
  first.ID = 1;
  first.Date = "d";
  EXPECT_EQ((*page.Invoices)[1], first);
}

// The same message is logged twice, because the failure of one query does not keep the other from
// running. The caller's list stays present and empty and the total stays 0.
TEST_F(InvoiceStoreTest, ListingFailureIsReportedAndLeavesTheListAlone) {
  sql("DROP TABLE invoices");
  LogCapture log;
  Invoices page;
  page.Invoices.emplace();
  EXPECT_FALSE(loadInvoices(session_, page, 10, 0));
  EXPECT_EQ(page, (Invoices{std::vector<Invoice>{}, 0}));
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"no such table: invoices", "no such table: invoices"}));
}

TEST_F(InvoiceStoreTest, DeleteRemovesTheInvoiceWithAllItsPositions) {
  ASSERT_TRUE(record(batch({sale(1, {sold("p1", 1)}), sale(2, {sold("p2", 1)})})));
  // The extra position makes this a different sale under ID 1, so that invoice now owns three
  // position rows from two sendings. Deleting it has to remove them all and leave the one of
  // invoice 2.
  ASSERT_TRUE(record(batch({sale(1, {sold("p1", 1), sold("p2", 1)})})));
  {
    LogCapture log;
    EXPECT_TRUE(deleteInvoice(session_, 1));
    // Deleting an ID that is not stored counts as success and logs the same line.
    EXPECT_TRUE(deleteInvoice(session_, 99));
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"Delete invoice record", "Delete invoice record"}));
  }
  EXPECT_EQ(value("SELECT group_concat(id) FROM invoices"), "2");
  EXPECT_EQ(value("SELECT group_concat(invoiceId) FROM invoicePositions"), "2");
  EXPECT_FALSE(db_.inTransaction());
}

// With the positions table gone the deletion cannot be completed, so the invoice row must still be
// there afterwards and no transaction may stay open.
TEST_F(InvoiceStoreTest, DeleteTakesBothRowsOrNeither) {
  ASSERT_TRUE(record(batch({sale(1, {sold("p1", 1)})})));
  sql("DROP TABLE invoicePositions");
  LogCapture log;
  EXPECT_FALSE(deleteInvoice(session_, 1));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"Delete invoice record",
                                                   "no such table: invoicePositions"}));
  EXPECT_FALSE(db_.inTransaction());
  EXPECT_EQ(value("SELECT group_concat(id) FROM invoices"), "1");
}

// Each thread records its sales on a handle of its own, as concurrent requests do.
TEST_F(InvoiceStoreTest, ConcurrentSalesOfOneProductAreAllBooked) {
  constexpr int kThreads = 4;
  constexpr int kSalesPerThread = 10;
  // One slot for each thread, so they can count without a lock. The slots are read only after all
  // threads have been joined.
  std::vector<int> failures(kThreads, 0);
  {
    // Created before the threads and destroyed after the joins, so the capture covers everything
    // they log.
    LogCapture quiet;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        Session session = openSession(path_);
        for (int i = 0; i < kSalesPerThread; ++i) {
          // Keeps the IDs of the threads apart as long as a thread makes fewer than 1000 sales:
          // thread 2 uses 2000 to 2009. A shared ID would be taken for a repeated sale and not be
          // booked, as the contents are equal.
          int64_t id = t * 1000 + i;
          if (!insertInvoices(session, batch({sale(id, {sold("p1", 1), sold("p1", 0.5)})}))) {
            ++failures[t];
          }
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
  EXPECT_EQ(stockOf("p1"), "40.000000");  // 100 - 40 sales x 1.5
  // 4 threads with 10 sales each make 40 invoices, and two positions per sale make 80 rows. A lost
  // update would show in the stock above even if these counts were right.
  EXPECT_EQ(value("SELECT COUNT(*) FROM invoices"), "40");
  EXPECT_EQ(value("SELECT COUNT(*) FROM invoicePositions"), "80");
}

}  // namespace
}  // namespace possum
