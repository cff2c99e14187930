// The JSON endpoints called directly, with a recording response writer and a database file of
// their own: no sockets, no threads.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "core/json_reader.h"
#include "database/demo_data.h"
#include "database/sqlite_database.h"
#include "database/write_queue.h"
#include "shop/invoice_handler.h"
#include "shop/rate_handlers.h"
#include "shop/statistics_handler.h"
#include "shop/stock_handler.h"
#include "support/database_fixture.h"
#include "support/eventually.h"

namespace possum::shop {
namespace {

using possum::testing::DatabaseTest;
using possum::testing::LogCapture;

// Keeps only the status and body of a finished response, so tests built on it compare those two
// and never see the headers.
struct Answer {
  int status;
  std::string body;
};

class EndpointTest : public DatabaseTest {
 protected:
  // The base class sets up first, then the demo rows go in. A fatal failure in SetUp makes
  // GoogleTest skip the test body, so no test runs on a half-filled shop.
  void SetUp() override {
    DatabaseTest::SetUp();
    LogCapture quiet;
    ASSERT_TRUE(createDemoData(session_));
  }

  // Runs a handler on the calling thread and hands back what the writer recorded. Path "/stock"
  // with query "pageSize=1" gives the target "/stock?pageSize=1"; an empty query leaves out the
  // question mark and hasQuery stays false. Without a body argument setBody is not called at all,
  // which differs from passing an empty string.
  Answer call(ShopHandler handler, const std::string& method,
              const std::string& path, const std::string& query = "",
              std::optional<std::string> body = std::nullopt) {
    Request request;
    request.method = method;
    request.path = path;
    request.target = path + (query.empty() ? "" : "?" + query);
    request.rawQuery = query;
    request.hasQuery = !query.empty();
    if (body) request.setBody(*body);
    ResponseWriter response(nullptr, method, 11, true);
    handler(*shop_, request, response);
    return {response.status(), response.body()};
  }

  // Declaration order matters here: path_ and dir_ belong to the base and exist first, then the
  // database, then the shop built on it, then the pointer to that shop.
  SqliteDatabase database_{path_};
  Shop shopOfTheFile_{database_, dir_.file("uploads"), dir_.file("www")};
  // call() goes through this pointer, so a test can put another shop in place before it calls.
  // GoogleTest makes a new fixture for each test, so such a change ends with the test.
  const Shop* shop_ = &shopOfTheFile_;
};

TEST_F(EndpointTest, DemoListingsAreExact) {
  EXPECT_EQ(call(handleTaxes, "GET", "/tax").body,
            R"({"taxes":[{"id":0,"name":"VAT 20","percentage":0.2}]})");
  EXPECT_EQ(call(handleDiscounts, "GET", "/discount").body,
            R"({"discounts":[{"id":0,"name":"Summer Sale 15","percentage":0.15}]})");
  EXPECT_EQ(call(handleStatistics, "GET", "/statistics").body,
            R"({"nrOfProducts":4,"nrOfInvoices":0,"nrOfTaxes":1,"nrOfDiscounts":1})");
  // The page size cuts the listing to one product while totalNrProducts still counts all four.
  EXPECT_EQ(call(handleStock, "GET", "/stock", "pageSize=1").body,
            R"({"products":[{"id":"1","title":"Cake","description":"Sweet cake","price":2.99,)"
            R"("costprice":1,"taxid":0,"discountid":0,"stockqty":100,"category":"/Sweets",)"
            R"("attribute":0,"image":"cake.png"}],"totalNrProducts":4})");
}

TEST_F(EndpointTest, EmptyTablesListAsEmptyArrays) {
  sql("DELETE FROM products; DELETE FROM taxes; DELETE FROM discounts;");
  EXPECT_EQ(call(handleStock, "GET", "/stock").body, R"({"products":[],"totalNrProducts":0})");
  EXPECT_EQ(call(handleInvoice, "GET", "/invoice").body, R"({"invoices":[],"totalNrInvoices":0})");
  EXPECT_EQ(call(handleTaxes, "GET", "/tax").body, R"({"taxes":[]})");
  EXPECT_EQ(call(handleDiscounts, "GET", "/discount").body, R"({"discounts":[]})");
}

// Collects the raw text of each id up to the next comma, each followed by a blank. Text ids keep
// their quotes, so products 1 and 2 give "1" "2" with a blank at the end. The search includes the
// opening quote of the key, so "taxid" and "discountid" do not match.
std::string ids(const std::string& listing) {
  std::string out;
  for (size_t at = listing.find("\"id\":"); at != std::string::npos;
       at = listing.find("\"id\":", at + 1)) {
    // The key with its quotes and colon is five characters long, so the value starts at offset 5.
    // An id has to be followed by another field, or the cut runs past its own object.
    size_t start = at + 5, end = listing.find(',', start);
    out += listing.substr(start, end - start) + " ";
  }
  return out;
}

TEST_F(EndpointTest, StockPagesAreWindowsOntoStoringOrder) {
  // With the default size of 100, page=9 starts at row 800 and finds nothing. page=2&pageSize=3
  // skips three rows and finds the fourth. A size of -1 sets no limit, and values that are not
  // whole numbers fall back to the defaults.
  const struct {
    const char* query;
    const char* ids;
  } cases[] = {
      {"", R"("1" "2" "3" "4" )"},
      {"page=2&pageSize=3", R"("4" )"},
      {"page=0&pageSize=2", R"("1" "2" )"},  // a negative offset reads from the start
      {"pageSize=0", ""},
      {"pageSize=-1&page=1", R"("1" "2" "3" "4" )"},
      {"page=9", ""},
      {"page=abc&pageSize=1.5", R"("1" "2" "3" "4" )"},
  };
  for (const auto& c : cases) {
    // The extra path segment is there on purpose: a GET below /stock still lists the products.
    Answer answer = call(handleStock, "GET", "/stock/anything", c.query);
    EXPECT_EQ(answer.status, 200) << c.query;
    EXPECT_EQ(ids(answer.body), c.ids) << c.query;
    // The total has to stay 4 even for windows that hold no rows.
    EXPECT_NE(answer.body.find("\"totalNrProducts\":4"), std::string::npos) << c.query;
  }
}

TEST_F(EndpointTest, PostedProductsAreStoredWithSixDecimalsAndLogged) {
  // The body spells "costPrice" where the listing writes "costprice", and the stored -2.5 shows
  // that the value is still taken. The second product reuses a demo id and leaves out its numbers.
  const std::string body =
      R"({"products":[{"id":"X1","title":"Tea","price":19.99,"stockqty":3,"costPrice":-2.5},)"
      R"({"id":"1","title":"Cake again"}]})";
  LogCapture log;
  Answer answer = call(handleStock, "POST", "/stock", "", body);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "");
  // The raw body is logged as one line after the call, then two lines follow for each product in
  // body order. A product that already exists logs the same "Inserting" line as a new one.
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"Received a call to /stock", body,
                                      "Insert or update product:  Tea", "Inserting product record",
                                      "Insert or update product:  Cake again",
                                      "Inserting product record"}));
  // Numbers are kept as text with six decimals, the quantity included, so 3 reads back as
  // 3.000000.
  EXPECT_EQ(value("SELECT price || '|' || costprice || '|' || stockqty FROM products WHERE id='X1'"),
            "19.990000|-2.500000|3.000000");
  // Storing an existing id replaces the whole row instead of merging it: the demo price 2.99
  // becomes zero because the new object names no price.
  EXPECT_EQ(value("SELECT price || '|' || tax || '|' || title FROM products WHERE id='1'"),
            "0.000000|0|Cake again");
  // Storing product 1 again moved it behind the others.
  EXPECT_EQ(ids(call(handleStock, "GET", "/stock").body), R"("2" "3" "4" "X1" "1" )");
}

// Decoding is all or nothing. In the third case product Z is fine, but the numeric id after it
// refuses the whole body, so the count stays at 4. The tax rows show that 1.0 is no integer id and
// that "19" in quotes is no number, and the discount row that text after the object is refused
// too.
TEST_F(EndpointTest, BodiesThatDoNotDecodeStoreNothing) {
  const struct {
    ShopHandler handler;
    const char* path;
    const char* body;
    const char* logged;
  } cases[] = {
      {handleStock, "/stock", "", "Receive products payload wrong"},
      {handleStock, "/stock", "[]", "Receive products payload wrong"},
      {handleStock, "/stock", R"({"products":[{"id":"Z"},{"id":7}]})", "Receive products payload wrong"},
      {handleTaxes, "/tax", R"({"taxes":[{"id":1.0}]})", "Receive taxes payload wrong"},
      {handleTaxes, "/tax", R"({"taxes":[{"id":5,"percentage":"19"}]})", "Receive taxes payload wrong"},
      {handleDiscounts, "/discount", "{} x", "Receive discounts payload wrong"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    Answer answer = call(c.handler, "POST", c.path, "", std::string(c.body));
    EXPECT_EQ(answer.status, 400) << c.body;
    // The reason is compared with the last line, since the handlers may log the call itself before
    // they decode.
    EXPECT_EQ(log.lines().back(), c.logged) << c.body;
  }
  EXPECT_EQ(value("SELECT COUNT(*) FROM products"), "4");
  EXPECT_EQ(value("SELECT COUNT(*) FROM taxes"), "1");
}

// These bodies are valid JSON that simply holds no records, unlike the empty body in the test
// above, which gets a 400. A sale reports its outcome in the body, so there "true" is checked
// instead of the status.
TEST_F(EndpointTest, NullAndEmptyObjectsStoreNothingAndSucceed) {
  for (const char* body : {"null", "{}", " { } "}) {
    EXPECT_EQ(call(handleStock, "POST", "/stock", "", std::string(body)).status, 200) << body;
    EXPECT_EQ(call(handleTaxes, "POST", "/tax", "", std::string(body)).status, 200) << body;
    EXPECT_EQ(call(handleInvoice, "POST", "/invoice", "", std::string(body)).body, "true") << body;
  }
  EXPECT_EQ(value("SELECT COUNT(*) FROM products"), "4");
}

TEST_F(EndpointTest, PostedRatesAreStoredAndDeletedById) {
  // The percentage is stored as sent, without scaling: 19 becomes 19.000000, although the demo tax
  // writes twenty per cent as 0.2.
  EXPECT_EQ(call(handleTaxes, "POST", "/tax", "", R"({"taxes":[{"id":7,"name":"Low","percentage":19}]})").status, 200);
  EXPECT_EQ(value("SELECT percentage FROM taxes WHERE id=7"), "19.000000");
  // A discount without an id gets id 0 and so replaces the demo discount. The percent sign in its
  // name must come through unchanged.
  EXPECT_EQ(call(handleDiscounts, "POST", "/discount", "", R"({"discounts":[{"name":"50%"}]})").status, 200);
  EXPECT_EQ(value("SELECT name || '|' || percentage FROM discounts WHERE id=0"), "50%|0.000000");

  // The id is the last path segment that is not empty, so "/tax/7/" yields 7 while "/tax/" yields
  // the word "tax" and a 400. The first row already removes tax 7, so "+7" and "-3" show that
  // deleting an absent id still answers 200. The last number is one above the largest signed
  // 64-bit integer.
  const struct {
    const char* path;
    int status;
    const char* logged;
  } deletes[] = {
      {"/tax/7/", 200, "Received a call to 7"},   {"/tax/+7", 200, "Received a call to +7"},
      {"/tax/-3", 200, "Received a call to -3"},  {"/tax/abc", 400, "Received a call to abc"},
      {"/tax/7.5", 400, "Received a call to 7.5"}, {"/tax/", 400, "Received a call to tax"},
      {"/tax/9223372036854775808", 400, "Received a call to 9223372036854775808"},
  };
  for (const auto& d : deletes) {
    LogCapture log;
    Answer answer = call(handleTax, "DELETE", d.path);
    EXPECT_EQ(answer.status, d.status) << d.path;
    EXPECT_EQ(answer.body, "") << d.path;
    std::vector<std::string> lines = log.lines();
    ASSERT_FALSE(lines.empty()) << d.path;
    EXPECT_EQ(lines.front(), d.logged) << d.path;
  }
  EXPECT_EQ(value("SELECT COUNT(*) FROM taxes WHERE id=7"), "0");
  EXPECT_EQ(call(handleDiscount, "DELETE", "/discount/0").status, 200);
  // Zero rows are left only because the posted discount took the place of the demo one; had it
  // been added beside it, one would remain.
  EXPECT_EQ(value("SELECT COUNT(*) FROM discounts"), "0");
}

// A refusal is sent with status 200 and told apart by its text alone. Methods are compared with
// their case, so "get" is refused where "GET" would be served.
TEST_F(EndpointTest, RefusalTextsAreExactAndTouchNothing) {
  const struct {
    ShopHandler handler;
    const char* method;
    const char* path;
    const char* body;
  } cases[] = {
      {handleStock, "PUT", "/stock", "Sorry, only GET and POST methods are supported."},
      {handleStock, "get", "/stock", "Sorry, only GET and POST methods are supported."},
      {handleStock, "OPTIONS", "/stock/1", "Sorry, only GET and POST methods are supported."},
      {handleInvoice, "PUT", "/invoice", "Sorry, only POST method is supported."},
      {handleInvoice, "get", "/invoice", "Sorry, only POST method is supported."},
      {handleTaxes, "DELETE", "/tax", "Sorry, only GET and POST methods are supported."},
      {handleDiscounts, "PATCH", "/discount", "Sorry, only GET and POST methods are supported."},
      {handleTax, "GET", "/tax/7", "Sorry, only DELETE methods are supported."},
      {handleDiscount, "POST", "/discount/7", "Sorry, only DELETE methods are supported."},
  };
  SqliteDatabase unopenable(dir_.file("no-such-folder/never.db"));  // opening it fails loudly
  const Shop shopWithoutFile{unopenable, dir_.file("uploads"), dir_.file("www")};
  // From here call() uses a shop whose database sits in a folder that does not exist. A handler
  // that went to the store before it checked the method could not give the expected answer.
  shop_ = &shopWithoutFile;
  for (const auto& c : cases) {
    Answer answer = call(c.handler, c.method, c.path);
    EXPECT_EQ(answer.status, 200) << c.method << " " << c.path;
    EXPECT_EQ(answer.body, c.body) << c.method << " " << c.path;
  }
}

TEST_F(EndpointTest, SaleBooksStockAndListsNewestFirst) {
  // Two positions name the same product, so their quantities must add up: 100 - 3 - 2 = 95. The
  // unknown product "nope" does not fail the sale; its position is stored like the others, which
  // makes three.
  const std::string sale =
      R"({"invoices":[{"id":5,"table":"T1","total":12.5,"customer":{"name":"10% Club"},)"
      R"("positions":[{"productId":"1","qty":3},{"productId":"1","qty":2},{"productId":"nope","qty":1}]},)"
      R"({"id":9,"positions":[]}]})";
  EXPECT_EQ(call(handleInvoice, "POST", "/invoice", "", sale).body, "true");
  EXPECT_EQ(value("SELECT stockqty FROM products WHERE id='1'"), "95.000000");
  EXPECT_EQ(value("SELECT COUNT(*) FROM invoicePositions"), "3");
  // Sale 9 was stored last and fills page 1, so page 2 of size 1 holds sale 5. The listing gives
  // positions as null even though that sale has three stored.
  Answer listing = call(handleInvoice, "GET", "/invoice", "pageSize=1&page=2");
  EXPECT_EQ(listing.body,
            R"({"invoices":[{"id":5,"date":"","checkoutStatus":"","checkoutType":"","costPrice":0,)"
            R"("discount":0,"givenCash":0,"returnedCash":0,"total":12.5,"tax":0,"table":"T1",)"
            R"("customer":{"name":"10% Club","address":"","email":""},"positions":null}],)"
            R"("totalNrInvoices":2})");
  // Deleting the sale must take its positions along. Sale 9 has none, so the table ends up empty.
  EXPECT_EQ(call(handleInvoice, "DELETE", "/invoice/5/").status, 200);
  EXPECT_EQ(value("SELECT COUNT(*) FROM invoicePositions"), "0");
  for (const char* bad : {"/invoice/abc", "/invoice", "/invoice/", "/invoice/1.5"})
    EXPECT_EQ(call(handleInvoice, "DELETE", bad).status, 400) << bad;
}

// A sale that cannot be decoded still answers 200, and the body "false" carries the failure. The
// capture is set on standard output because the message goes there, and comparing all lines proves
// that nothing else is printed.
TEST_F(EndpointTest, UndecodableSaleIsFalseAndSaysSoOnStandardOutput) {
  for (const char* body : {"[]", "{\"invoices\":[{\"total\":\"12\"}]}", "", "{"}) {
    LogCapture out(STDOUT_FILENO);
    Answer answer = call(handleInvoice, "POST", "/invoice", "", std::string(body));
    EXPECT_EQ(answer.status, 200) << body;
    EXPECT_EQ(answer.body, "false") << body;
    EXPECT_EQ(out.lines(), std::vector<std::string>{"Config payload wrong"}) << body;
  }
  EXPECT_EQ(value("SELECT COUNT(*) FROM invoices"), "0");
}

TEST_F(EndpointTest, FailedSaleChangesNothing) {
  // A position row that cannot be written fails the whole batch.
  sql("DROP TABLE invoicePositions; CREATE TABLE invoicePositions(id integer PRIMARY KEY, "
      "invoiceId integer, productId TEXT, productName TEXT, posTitle TEXT, discount TEXT, "
      "qty TEXT CHECK (qty <> '7.000000'), tax TEXT, subtotal TEXT, total TEXT, "
      "orderComment TEXT, taxIdent TEXT, productAttrs integer)");
  // Sale 1 is valid and would take one piece from stock. Sale 2 has quantity 7, which is written
  // as 7.000000 and breaks the CHECK, so the work done for sale 1 has to be undone as well.
  const std::string sale =
      R"({"invoices":[{"id":1,"positions":[{"productId":"2","qty":1}]},)"
      R"({"id":2,"positions":[{"productId":"2","qty":7}]}]})";
  EXPECT_EQ(call(handleInvoice, "POST", "/invoice", "", sale).body, "false");
  // The plain "100" is the untouched demo value. A booking would have rewritten it with six
  // decimals, so even a stock that was taken and put back would show.
  EXPECT_EQ(value("SELECT stockqty FROM products WHERE id='2'"), "100");
  EXPECT_EQ(value("SELECT COUNT(*) FROM invoices"), "0");
}

// The tables are dropped one after another, and each group of calls meets the table it needs
// already gone. The posted sale is the exception to the 500: it answers "false" in the body.
TEST_F(EndpointTest, StoreFailuresAnswer500) {
  sql("DROP TABLE products");
  LogCapture log;
  EXPECT_EQ(call(handleStock, "GET", "/stock").status, 500);
  EXPECT_EQ(call(handleStock, "POST", "/stock", "", R"({"products":[{"id":"1"}]})").status, 500);
  EXPECT_EQ(call(handleStock, "DELETE", "/stock/1").status, 500);
  EXPECT_EQ(call(handleStatistics, "GET", "/statistics").status, 500);
  sql("DROP TABLE taxes");
  EXPECT_EQ(call(handleTaxes, "GET", "/tax").status, 500);
  EXPECT_EQ(call(handleTaxes, "POST", "/tax", "", R"({"taxes":[{"id":1}]})").status, 500);
  EXPECT_EQ(call(handleTax, "DELETE", "/tax/1").status, 500);
  sql("DROP TABLE invoices");
  EXPECT_EQ(call(handleInvoice, "GET", "/invoice").status, 500);
  EXPECT_EQ(call(handleInvoice, "DELETE", "/invoice/1").status, 500);
  EXPECT_EQ(call(handleInvoice, "POST", "/invoice", "", R"({"invoices":[{"id":1}]})").body, "false");
  // One capture spans all the calls, so the joined log must hold SQLite's own message for each of
  // the three dropped tables.
  const std::string logged = possum::testing::joinLines(log.lines());
  for (const char* table : {"products", "taxes", "invoices"}) {
    EXPECT_NE(logged.find(std::string("no such table: ") + table), std::string::npos) << table;
  }
}

TEST_F(EndpointTest, BatchesOverTheRecordBudgetAnswer413AndStoreNothing) {
  // Starts with one object and adds kMaxBatchRecords more, so each batch is exactly one record
  // over the limit. Empty objects keep the bodies small.
  std::string objects = "{}";
  for (std::size_t i = 0; i < kMaxBatchRecords; ++i) objects += ",{}";
  const std::string text = "413 Request Entity Too Large: a batch holds at most 100000 records\n";
  const struct {
    ShopHandler handler;
    const char* path;
    std::string body;
  } cases[] = {
      {handleStock, "/stock", R"({"products":[)" + objects + "]}"},
      {handleTaxes, "/tax", R"({"taxes":[)" + objects + "]}"},
      {handleDiscounts, "/discount", R"({"discounts":[)" + objects + "]}"},
      {handleInvoice, "/invoice", R"({"invoices":[)" + objects + "]}"},
  };
  for (const auto& c : cases) {
    LogCapture quiet;
    Answer answer = call(c.handler, "POST", c.path, "", c.body);
    EXPECT_EQ(answer.status, 413) << c.path;
    EXPECT_EQ(answer.body, text) << c.path;
  }
  EXPECT_EQ(value("SELECT COUNT(*) FROM products"), "4");
  EXPECT_EQ(value("SELECT COUNT(*) FROM taxes"), "1");
  EXPECT_EQ(value("SELECT COUNT(*) FROM discounts"), "1");
  EXPECT_EQ(value("SELECT COUNT(*) FROM invoices"), "0");
}

TEST_F(EndpointTest, ASaleWaitsBehindOneProductOfAnImportNotTheWholeImport) {
  // With this many products a sale that waited for the whole import would leave up to 200 rows
  // that saw no sale, far from the one allowed below.
  constexpr int kProducts = 200;
  std::string batch = R"({"products":[)";
  for (int i = 0; i < kProducts; ++i) {
    batch += (i ? "," : "") + std::string(R"({"id":"imp)") + std::to_string(i) + R"("})";
  }
  batch += "]}";
  // Each imported product notes how many sales were stored when it was.
  sql("CREATE TABLE seen (sales integer); CREATE TRIGGER noteSales AFTER INSERT ON products "
      "BEGIN INSERT INTO seen SELECT count(*) FROM invoices; END");
  // Another program holds the file's write lock while the import and the sale arrive, so that
  // both are under way whatever the machine's pace: one of them holds this process's write
  // turn and the other queues for it.
  Db otherProgram(path_);
  // BEGIN IMMEDIATE takes SQLite's write lock at once, without a write. Whichever request gets
  // this process's turn first is then stuck on the file until the rollback.
  ASSERT_TRUE(otherProgram.exec("BEGIN IMMEDIATE").ok);
  LogCapture quiet;
  std::thread import([&] { EXPECT_EQ(call(handleStock, "POST", "/stock", "", batch).status, 200); });
  std::string saleAnswer;
  std::thread sale([&] {
    saleAnswer = call(handleInvoice, "POST", "/invoice", "", R"({"invoices":[{"id":1}]})").body;
  });
  // One waiter is enough proof: one request queues for the turn while the other holds it. Rolling
  // back earlier could let the import finish before the sale arrives.
  EXPECT_TRUE(testing::eventually([] { return WriteTurn::waiting() >= 1; }));
  ASSERT_TRUE(otherProgram.exec("ROLLBACK").ok);
  sale.join();
  import.join();
  // Reading saleAnswer needs no lock, because the thread that writes it has been joined.
  EXPECT_EQ(saleAnswer, "true");
  EXPECT_EQ(value("SELECT count(*) FROM products"), std::to_string(kProducts + 4));
  EXPECT_EQ(value("SELECT count(*) FROM seen"), std::to_string(kProducts));
  // If the sale goes first, no product sees zero sales. If the import goes first, only the product
  // under way does, and the sale gets its turn before the next one, so at most one row may count
  // zero.
  EXPECT_LE(std::stoi(value("SELECT count(*) FROM seen WHERE sales = 0")), 1)
      << "the sale waited for more than the product under way";
}

// JSON has no way to write infinity, so a single such price spoils the whole listing: the answer
// is a 500 with an empty body, and the one printed line must name the field.
TEST_F(EndpointTest, NonFiniteNumbersAnswer500WithTheReasonOnStandardOutput) {
  sql("UPDATE products SET price='Infinity' WHERE id='3'");
  LogCapture out(STDOUT_FILENO);
  Answer answer = call(handleStock, "GET", "/stock");
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body, "");
  std::vector<std::string> printed = out.lines();
  // Fatal on purpose, since the next line indexes the first element.
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_NE(printed[0].find("price"), std::string::npos) << printed[0];
}

}  // namespace
}  // namespace possum::shop
