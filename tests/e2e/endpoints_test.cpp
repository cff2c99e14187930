// The endpoints over real HTTP: exact bodies, uploads, sales under concurrency, and a store
// failure that the server survives. Every case runs on both engines: a SQLite file, and an
// empty database of its own on the test run's PostgreSQL server.
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <tuple>

#include "e2e/server_fixture.h"
#include "support/postgres.h"
#include "support/upload_folder.h"

namespace possum::testing {
namespace {

// Drives a running server with real requests and compares statuses, headers, bodies, stored files
// and log lines with literal expectations. The fixture reads an engine and a transport from the
// test parameter, starts a server in SetUp, and the cases then talk to it through call() or a raw
// TestClient. The expected numbers rest on the demo data a new server holds: four products with a
// stock of 100, one tax, one discount and no sales. What a request changed is mostly confirmed by
// a later listing, the upload folder or the log, while sql() changes the database without going
// through the server.
enum class Engine { kSqlite, kPostgres };

// Every case runs on both engines and over both plain HTTP and TLS.
class Endpoints : public ServerFixture,
                  public ::testing::WithParamInterface<std::tuple<Engine, Transport>> {
 protected:
  // The order matters: the scratch database must exist before its connection string can go into
  // the settings, and the settings must be complete before startServer() runs.
  void SetUp() override {
    if (std::get<0>(GetParam()) == Engine::kPostgres) {
      SKIP_WITHOUT_POSTGRES();
      postgres_ = std::make_unique<ScratchPostgres>();
    }
    ServerFixture::SetUp();
    tls = std::get<1>(GetParam()) == Transport::kTls;
    makeFolder("uploads");
    // Without this extra setting the server keeps its data in the SQLite file possum.db, which is
    // the file sql() opens. The connection string is quoted so that YAML reads it as one value.
    if (postgres_) settings.extraYaml = "postgres: " + yamlQuoted(postgres_->conninfo()) + "\n";
    // A fatal assertion inside startServer() only leaves that function. The wrapper turns it into
    // a failure of SetUp, and GoogleTest then does not run the test body.
    ASSERT_NO_FATAL_FAILURE(startServer());
  }

  // GoogleTest calls this even when SetUp skipped or failed, so postgres_ may be null here;
  // resetting a null pointer does nothing.
  void TearDown() override {
    ServerFixture::TearDown();
    postgres_.reset();  // after the server has gone
  }

  // The log text each engine gives for a table that is not there.
  std::string missingTable(const std::string& table) const {
    // The caller looks for this text in the server's log, so it has to match the engine's own
    // wording, including the double quotes PostgreSQL puts around the name.
    return postgres_ ? "relation \"" + table + "\" does not exist" : "no such table: " + table;
  }


  // Runs SQL on the server's database from outside the server.
  void sql(const std::string& text) {
    // A set postgres_ means the case runs on PostgreSQL; otherwise a second connection to the
    // server's SQLite file is opened just for this statement.
    if (postgres_) {
      postgres_->query(text);
      return;
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path("possum.db").c_str(), &db), SQLITE_OK);
    // The server has the same file open and may hold its lock for a moment. SQLite then retries
    // for up to 5 seconds instead of failing at once with SQLITE_BUSY.
    sqlite3_busy_timeout(db, 5000);
    char* error = nullptr;
    // SQLite allocates the message only on failure and leaves the pointer null otherwise, hence
    // the check before streaming it. The message belongs to the caller and must be released with
    // sqlite3_free, which accepts null.
    EXPECT_EQ(sqlite3_exec(db, text.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
  }

  // Null on SQLite. SetUp, missingTable() and sql() all use it as the switch between the engines,
  // so it must be set before any of them relies on it.
  std::unique_ptr<ScratchPostgres> postgres_;
};

TEST_P(Endpoints, DemoListingsAreExactOverTheWire) {
  HttpResponse taxes = call("GET", "/tax");
  EXPECT_EQ(taxes.status, 200);
  EXPECT_EQ(taxes.body, R"({"taxes":[{"id":0,"name":"VAT 20","percentage":0.2}]})");
  EXPECT_EQ(taxes.value("Content-Type"), "text/plain; charset=utf-8");
  // The length header must count the bytes of the body as received, so a body that was cut or
  // padded shows up here.
  EXPECT_EQ(taxes.value("Content-Length"), std::to_string(taxes.body.size()));

  // The statistics answer is the same for all four methods, and a request body makes no difference
  // to it.
  for (const char* method : {"GET", "POST", "PUT", "DELETE"}) {
    HttpResponse statistics = call(method, "/statistics", "ignored");
    EXPECT_EQ(statistics.body,
              R"({"nrOfProducts":4,"nrOfInvoices":0,"nrOfTaxes":1,"nrOfDiscounts":1})")
        << method;
  }
  // Beyond 2048 bytes a listing goes out chunked, and still arrives whole.
  std::string many = R"({"products":[)";
  // Forty products are enough: one entry is over 50 bytes even in this short request form, and the
  // listing writes out more fields for each, so the answer is well past 2048 bytes.
  for (int i = 0; i < 40; ++i) {
    many += std::string(i ? "," : "") + R"({"id":"p)" + std::to_string(i) +
            R"(","title":"Fish & Chips <large>","price":2.5})";
  }
  many += "]}";
  EXPECT_EQ(call("POST", "/stock", many).status, 200);
  // The page size of 100 exceeds the 44 products (4 demo and 40 new), so the whole listing comes
  // in one answer.
  HttpResponse stock = call("GET", "/stock?pageSize=100");
  EXPECT_TRUE(stock.chunked);
  // The listing writes &, < and > as JSON escapes. This is a raw string, so the backslashes are
  // literal characters in the expected body.
  EXPECT_NE(stock.body.find(R"("title":"Fish \u0026 Chips \u003clarge\u003e")"), std::string::npos);
  // The total is the last field. Finding it together with the closing brace shows that the end of
  // the chunked body arrived too.
  EXPECT_NE(stock.body.find(R"("totalNrProducts":44})"), std::string::npos);
}

TEST_P(Endpoints, SaleBooksStockAndTheStockEndpointShowsIt) {
  const std::string sale =
      R"({"invoices":[{"id":1,"positions":[{"productId":"1","qty":3}]}]})";
  HttpResponse answer = call("POST", "/invoice", sale);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "true");
  // Product 1 is first in the listing and starts at 100, so selling 3 leaves 97. The comma in the
  // search text keeps a value such as 97.5 from matching.
  EXPECT_NE(call("GET", "/stock?pageSize=1").body.find(R"("stockqty":97,)"), std::string::npos);
  EXPECT_TRUE(waitForLog("Remaining quantity: 97\n"));
}

TEST_P(Endpoints, ParallelSalesOfOneProductAreAllBooked) {
  constexpr int kSales = 20;
  std::atomic<int> accepted{0};
  std::vector<std::thread> tills;
  for (int i = 0; i < kSales; ++i) {
    // The loop variable is captured by value because it changes while the threads run. The other
    // locals are captured by reference, which holds because all threads are joined before the test
    // returns.
    tills.emplace_back([&, i] {
      // The ids run from 100 to 119 and must differ: a sale with an id already stored replaces the
      // earlier one, and the count of 20 below would not be reached.
      std::string sale = R"({"invoices":[{"id":)" + std::to_string(100 + i) +
                         R"(,"positions":[{"productId":"2","qty":1.5}]}]})";
      if (call("POST", "/invoice", sale).body == "true") ++accepted;
    });
  }
  // All sales must be answered before the counter, the stock and the statistics are read.
  for (auto& till : tills) till.join();
  EXPECT_EQ(accepted.load(), kSales);
  // Twenty sales of 1.5 take 30 from 100 and leave 70. If two sales read the same stock and one
  // overwrote the other, the value would stay above 70. Product 2 is the second entry, hence page
  // 2 with one product per page.
  EXPECT_NE(call("GET", "/stock?page=2&pageSize=1").body.find(R"("stockqty":70,)"),
            std::string::npos);
  EXPECT_NE(call("GET", "/statistics").body.find(R"("nrOfInvoices":20,)"), std::string::npos);
}

TEST_P(Endpoints, UploadedPictureComesBackByteForByte) {
  std::string png = "\x89PNG\r\n\x1a\n";
  // Since 7 and 256 share no factor, the bytes run through all 256 values again and again, so NUL,
  // CR, LF and bytes above 127 all have to survive both directions.
  for (int i = 0; i < 70000; ++i) png += static_cast<char>(i * 7 % 256);
  // The folder img in the target is dropped: only the last part of the path names the stored file.
  HttpResponse stored = call("POST", "/upload/img/cake.png", png);
  EXPECT_EQ(stored.status, 200);
  EXPECT_EQ(stored.body, "");
  EXPECT_EQ(stored.value("Content-Length"), "0");
  EXPECT_FALSE(stored.has("Content-Type"));
  EXPECT_EQ(readFile("uploads/cake.png"), png);  // stored directly in the upload folder
  EXPECT_TRUE(waitForLog("Received a call to /upload/ cake.png\n"));

  HttpResponse fetched = call("GET", "/upload/cake.png");
  EXPECT_EQ(fetched.status, 200);
  EXPECT_EQ(fetched.value("Content-Type"), "image/png");
  EXPECT_EQ(fetched.body, png);
  EXPECT_EQ(call("GET", "/upload/cake.png/").body, png);  // no redirect for a trailing slash

  // An empty body is a valid upload and replaces the earlier content with an empty file.
  EXPECT_EQ(call("POST", "/upload/cake.png", "").status, 200);
  EXPECT_EQ(readFile("uploads/cake.png"), "");
  // With no name after the slash, the last remaining part of the path, "upload", becomes the file
  // name.
  EXPECT_EQ(call("POST", "/upload/", "x").status, 200);
  EXPECT_EQ(readFile("uploads/upload"), "x");
  // %5C decodes to a backslash, which separates folders here just as a slash does, so a\b.png is
  // stored as b.png.
  EXPECT_EQ(call("POST", "/upload/a%5Cb.png", "y").status, 200);
  EXPECT_EQ(readFile("uploads/b.png"), "y");
}

TEST_P(Endpoints, UploadRefusalsAndFailures) {
  // The first two names are refused after decoding: one ends in "..", the other contains a NUL.
  // DELETE is answered with status 200 and a message, and the target without its trailing slash
  // gets a redirect instead of an upload.
  const struct {
    const char* method;
    const char* target;
    int status;
    const char* body;
  } cases[] = {
      {"POST", "/upload/a%5C..", 400, ""},
      {"POST", "/upload/x%00.png", 400, ""},
      {"GET", "/upload/a%5C..%5Cb", 400, "invalid URL path\n"},
      {"GET", "/upload/missing.png", 404, "404 page not found\n"},
      {"DELETE", "/upload/x.png", 200, "Sorry, only POST method is supported."},
      {"POST", "/upload", 301, ""},
  };
  for (const auto& c : cases) {
    HttpResponse answer = call(c.method, c.target, "data");
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(answer.body, c.body) << c.method << " " << c.target;
  }
  // Neither the refused upload with the NUL nor the DELETE, which also carried a body, may have
  // created this file.
  EXPECT_FALSE(exists("uploads/x.png"));
  EXPECT_FALSE(exists("uploads/x"));  // a NUL in the name does not cut it short
  // A folder that already has the target name makes opening the file for writing fail, which gives
  // a real storage error without touching permissions.
  makeFolder("uploads/taken");
  EXPECT_EQ(call("POST", "/upload/taken", "data").status, 500);
  EXPECT_TRUE(waitForLog("Open file error  "));
  // Nothing half-written is left behind: the folder holds just the folder that was in the way.
  EXPECT_EQ(uploadFolderEntries(path("uploads")), std::vector<std::string>{"taken"});
}

TEST_P(Endpoints, ABatchOverTheRecordBudgetIsRefusedAndTheConnectionGoesOn) {
  // Three million empty sales in 8.6 MiB once took 1.25 GiB and held the writers for seconds.
  std::string sales = R"({"invoices":[{})";
  // The opening text already holds one empty sale, so the batch has 150,001 records, above the
  // limit of 100,000, in a body of only about 450 KB.
  for (int i = 0; i < 150'000; ++i) sales += ",{}";
  sales += "]}";
  TestClient client;
  ASSERT_TRUE(connect(client));
  // Both requests go out in one send. If the server refused the batch but left part of its body
  // unread, those bytes would be taken for the start of the next request and the second answer
  // would be wrong.
  ASSERT_TRUE(client.send("POST /invoice HTTP/1.1\r\nHost: x\r\n" + authorization() +
                          "Content-Length: " + std::to_string(sales.size()) + "\r\n\r\n" +
                          sales + "GET /statistics HTTP/1.1\r\nHost: x\r\n" + authorization() +
                          "\r\n"));
  std::vector<HttpResponse> answers = parseHttpResponses(client.readResponse());
  for (HttpResponse& next : parseHttpResponses(client.readResponse())) answers.push_back(next);
  // This has to be a fatal check, because the lines below index both answers.
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].status, 413);
  EXPECT_EQ(answers[0].body, "413 Request Entity Too Large: a batch holds at most 100000 records\n");
  EXPECT_EQ(answers[1].status, 200);
  // The count of zero invoices also shows that no part of the refused batch was stored.
  EXPECT_EQ(answers[1].body,
            R"({"nrOfProducts":4,"nrOfInvoices":0,"nrOfTaxes":1,"nrOfDiscounts":1})");
}

TEST_P(Endpoints, StoreFailureAnswers500AndTheServerGoesOn) {
  // The table is removed while the server is running, so the next statements on it fail inside a
  // live server, once for reading and once for writing.
  sql("DROP TABLE taxes");
  EXPECT_EQ(call("GET", "/tax").status, 500);
  EXPECT_EQ(call("POST", "/tax", R"({"taxes":[{"id":3}]})").status, 500);
  EXPECT_TRUE(waitForLog(missingTable("taxes")));
  EXPECT_TRUE(serverRunning());
  // The table comes back empty, so the final listing holds just the one tax stored after the
  // repair. The server must pick it up without a restart.
  sql("CREATE TABLE taxes(\"id\" integer NOT NULL PRIMARY KEY, \"name\" TEXT NOT NULL, "
      "\"percentage\" TEXT NOT NULL)");
  EXPECT_EQ(call("POST", "/tax", R"({"taxes":[{"id":3,"name":"x","percentage":0.07}]})").status,
            200);
  EXPECT_EQ(call("GET", "/tax").body, R"({"taxes":[{"id":3,"name":"x","percentage":0.07}]})");
}

// One shop's day as a script of requests, each with its exact answer. The answers are those of
// the SQLite engine; PostgreSQL must give the same bytes: pages are windows onto the order of
// storing (storing a product again moves it to the end, booking its stock does not), numbers
// go out in their shortest form, and the failure answers are the same.
TEST_P(Endpoints, ADayOfRequestsGetsTheSameAnswersByteForByte) {
  const std::string cake =
      R"({"id":"1","title":"Cake","description":"Sweet cake","price":2.99,"costprice":1,"taxid":0,"discountid":0,"stockqty":100,"category":"/Sweets","attribute":0,"image":"cake.png"})";
  const std::string cookie =
      R"({"id":"2","title":"Cookie","description":"Sweet cookie","price":1.99,"costprice":1,"taxid":0,"discountid":0,"stockqty":100,"category":"/Sweets","attribute":0,"image":"cookie.png"})";
  const std::string burger =
      R"({"id":"3","title":"Burger","description":"A tasty beef meat burger","price":3.99,"costprice":1.05,"taxid":0,"discountid":0,"stockqty":100,"category":"/","attribute":0,"image":"burger.png"})";
  const std::string coke =
      R"({"id":"4","title":"Coke","description":"Soft drink","price":1.75,"costprice":1,"taxid":0,"discountid":0,"stockqty":100,"category":"/","attribute":0,"image":"coke.png"})";
  // Storing a product again replaces it as a whole: description, category and image were not sent
  // and become empty instead of keeping the old values. The cost price was sent as 0.3333333 and
  // comes back with six decimals.
  const std::string cakeAgain =
      R"({"id":"1","title":"Cake 2","description":"","price":3.5,"costprice":0.333333,"taxid":7,"discountid":-1,"stockqty":7,"category":"","attribute":0,"image":""})";
  // One sale of 1.5 leaves 98.5 of the 100. The unknown product "none" in the same sale does not
  // make it fail.
  const std::string cookieBooked =
      R"({"id":"2","title":"Cookie","description":"Sweet cookie","price":1.99,"costprice":1,"taxid":0,"discountid":0,"stockqty":98.5,"category":"/Sweets","attribute":0,"image":"cookie.png"})";
  // A listing gives positions as null even though this sale was stored with one; the discount was
  // not sent and reads 0.
  const std::string sale5 =
      R"({"id":5,"date":"2026-12-15 10:30","checkoutStatus":"paid","checkoutType":"cash","costPrice":1.25,"discount":0,"givenCash":10,"returnedCash":4.02,"total":5.98,"tax":0.99,"table":"7","customer":{"name":"Walk-in","address":"Main St 1","email":"a@b.c"},"positions":null})";
  // Only the id and date were sent. Missing fields are still written out, as zeros, empty strings
  // and a customer with empty fields.
  const std::string sale6 =
      R"({"id":6,"date":"d6","checkoutStatus":"","checkoutType":"","costPrice":0,"discount":0,"givenCash":0,"returnedCash":0,"total":0,"tax":0,"table":"","customer":{"name":"","address":"","email":""},"positions":null})";
  const std::string sale7 =
      R"({"id":7,"date":"d7","checkoutStatus":"","checkoutType":"","costPrice":0,"discount":0,"givenCash":0,"returnedCash":0,"total":0,"tax":0,"table":"","customer":{"name":"","address":"","email":""},"positions":null})";
  const std::string sale7Again =
      R"({"id":7,"date":"d7 again","checkoutStatus":"","checkoutType":"","costPrice":0,"discount":0,"givenCash":0,"returnedCash":0,"total":999999999999.5,"tax":0,"table":"","customer":{"name":"","address":"","email":""},"positions":null})";

  // Each row depends on the state left by the rows before it, so inserting, removing or moving one
  // changes later answers. For example, Coke ends at 100 - 2 - 0.25 = 97.75, because the sales
  // answered "false" book nothing. Invoices 1, 5, 6 and 7 make four, storing 7 again keeps four,
  // and deleting 6 leaves three.
  const struct {
    const char* method;
    std::string target;
    std::string body;
    int status;
    std::string answer;
  } steps[] = {
      {"GET", "/stock?pageSize=2", "", 200, R"({"products":[)" + cake + "," + cookie + R"(],"totalNrProducts":4})"},
      {"GET", "/stock?page=2&pageSize=3", "", 200, R"({"products":[)" + coke + R"(],"totalNrProducts":4})"},
      {"GET", "/stock?pageSize=0", "", 200, R"({"products":[],"totalNrProducts":4})"},
      {"GET", "/stock?page=0&pageSize=1", "", 200, R"({"products":[)" + cake + R"(],"totalNrProducts":4})"},
      {"GET", "/stock?page=3&pageSize=-1", "", 200, R"({"products":[)" + cake + "," + cookie + "," + burger + "," + coke + R"(],"totalNrProducts":4})"},
      {"GET", "/stock?page=2&pageSize=9223372036854775807", "", 200, R"({"products":[],"totalNrProducts":4})"},
      // Stored again: the product moves to the end of the listing.
      {"POST", "/stock", R"({"products":[{"id":"1","title":"Cake 2","price":3.5,"costPrice":0.3333333,"taxid":7,"discountid":-1,"stockqty":7}]})", 200, ""},
      {"GET", "/stock?page=2&pageSize=2", "", 200, R"({"products":[)" + coke + "," + cakeAgain + R"(],"totalNrProducts":4})"},
      // Booked: the product stays where it is.
      {"POST", "/invoice", R"({"invoices":[{"id":1,"positions":[{"productId":"2","qty":1.5},{"productId":"none","qty":1}]}]})", 200, "true"},
      {"GET", "/stock?pageSize=1", "", 200, R"({"products":[)" + cookieBooked + R"(],"totalNrProducts":4})"},
      {"POST", "/stock", R"({"products":[{"id":"x"},{"id":5}]})", 400, ""},
      {"POST", "/stock", "not json", 400, ""},
      {"DELETE", "/stock/3", "", 200, ""},
      {"DELETE", "/stock/3", "", 200, ""},
      {"GET", "/stock?pageSize=9", "", 200, R"({"products":[)" + cookieBooked + "," + coke + "," + cakeAgain + R"(],"totalNrProducts":3})"},
      // Sales: newest id first, replaced by id, all or nothing.
      {"POST", "/invoice", R"({"invoices":[{"id":5,"date":"2026-12-15 10:30","checkoutStatus":"paid","checkoutType":"cash","costPrice":1.25,"givenCash":10,"returnedCash":4.02,"total":5.98,"tax":0.99,"table":"7","customer":{"name":"Walk-in","address":"Main St 1","email":"a@b.c"},"positions":[{"productId":"4","qty":2}]},{"id":6,"date":"d6"},{"id":7,"date":"d7"}]})", 200, "true"},
      {"GET", "/invoice?pageSize=3&page=1", "", 200, R"({"invoices":[)" + sale7 + "," + sale6 + "," + sale5 + R"(],"totalNrInvoices":4})"},
      // An amount of 10^12 or more is refused, nothing of the batch stored; below it, stored.
      {"POST", "/invoice", R"({"invoices":[{"id":7,"date":"d7 again","total":1e21,"positions":[{"productId":"4","qty":0.25}]}]})", 200, "false"},
      {"POST", "/invoice", R"({"invoices":[{"id":7,"date":"d7 again","total":999999999999.5,"positions":[{"productId":"4","qty":0.25}]}]})", 200, "true"},
      {"GET", "/invoice?pageSize=1", "", 200, R"({"invoices":[)" + sale7Again + R"(],"totalNrInvoices":4})"},
      {"POST", "/invoice", R"({"invoices":[{"id":8,"positions":[{"productId":"4","qty":"two"}]}]})", 200, "false"},
      {"POST", "/invoice", "{", 200, "false"},
      {"GET", "/stock?page=2&pageSize=1", "", 200, R"({"products":[{"id":"4","title":"Coke","description":"Soft drink","price":1.75,"costprice":1,"taxid":0,"discountid":0,"stockqty":97.75,"category":"/","attribute":0,"image":"coke.png"}],"totalNrProducts":3})"},
      {"DELETE", "/invoice/6", "", 200, ""},
      {"DELETE", "/invoice/six", "", 400, ""},
      {"GET", "/invoice?page=2&pageSize=2", "", 200, R"({"invoices":[{"id":1,"date":"","checkoutStatus":"","checkoutType":"","costPrice":0,"discount":0,"givenCash":0,"returnedCash":0,"total":0,"tax":0,"table":"","customer":{"name":"","address":"","email":""},"positions":null}],"totalNrInvoices":3})"},
      // Rates: listed by id, stored again in place.
      {"POST", "/tax", R"({"taxes":[{"id":9,"name":"High","percentage":0.19},{"id":-2,"name":"Odd","percentage":1e-7}]})", 200, ""},
      {"POST", "/tax", R"({"taxes":[{"id":0,"name":"VAT 21","percentage":0.21}]})", 200, ""},
      {"GET", "/tax", "", 200, R"({"taxes":[{"id":-2,"name":"Odd","percentage":0},{"id":0,"name":"VAT 21","percentage":0.21},{"id":9,"name":"High","percentage":0.19}]})"},
      {"DELETE", "/tax/9", "", 200, ""},
      {"DELETE", "/tax/nine", "", 400, ""},
      {"POST", "/discount", R"({"discounts":[{"id":3,"name":"Staff","percentage":0.1}]})", 200, ""},
      {"DELETE", "/discount/0", "", 200, ""},
      {"GET", "/discount", "", 200, R"({"discounts":[{"id":3,"name":"Staff","percentage":0.1}]})"},
      {"POST", "/discount", R"({"discounts":{}})", 400, ""},
      {"GET", "/statistics", "", 200, R"({"nrOfProducts":3,"nrOfInvoices":3,"nrOfTaxes":2,"nrOfDiscounts":1})"},
  };
  // Counts from 1 and goes into the failure messages, since the same method and target occur in
  // several rows.
  int step = 0;
  for (const auto& s : steps) {
    ++step;
    HttpResponse answer = call(s.method, s.target, s.body);
    EXPECT_EQ(answer.status, s.status) << "step " << step << ": " << s.method << " " << s.target;
    EXPECT_EQ(answer.body, s.answer) << "step " << step << ": " << s.method << " " << s.target;
  }
}

// Combine forms all pairs, so each case runs four times. GoogleTest needs the suffixes to be
// unique and made of letters, digits and underscores; joining the two parts gives names such as
// SqlitePlain and PostgresTls.
INSTANTIATE_TEST_SUITE_P(
    EnginesAndTransports, Endpoints,
    ::testing::Combine(::testing::Values(Engine::kSqlite, Engine::kPostgres),
                       ::testing::Values(Transport::kPlain, Transport::kTls)),
    [](const ::testing::TestParamInfo<std::tuple<Engine, Transport>>& info) {
      return std::string(std::get<0>(info.param) == Engine::kSqlite ? "Sqlite" : "Postgres") +
             (std::get<1>(info.param) == Transport::kTls ? "Tls" : "Plain");
    });

}  // namespace
}  // namespace possum::testing
