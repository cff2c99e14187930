// The endpoints over real HTTP: exact bodies, uploads, sales under concurrency, and a store
// failure that the server survives.
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "e2e/server_fixture.h"

namespace possum::testing {
namespace {

// Every case runs over plain HTTP and over TLS.
class Endpoints : public ServerFixture, public ::testing::WithParamInterface<Transport> {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    tls = GetParam() == Transport::kTls;
    makeFolder("uploads");
    ASSERT_NO_FATAL_FAILURE(startServer());
  }

  HttpResponse call(const std::string& method, const std::string& target,
                    const std::string& body = "") const {
    return send(method + " " + target + " HTTP/1.1\r\nHost: x\r\n" + authorization() +
                "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                body);
  }

  // Runs SQL on the server's database file from outside the server.
  void sql(const std::string& text) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path("possum.db").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, text.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
  }
};

TEST_P(Endpoints, DemoListingsAreExactOverTheWire) {
  HttpResponse taxes = call("GET", "/tax");
  EXPECT_EQ(taxes.status, 200);
  EXPECT_EQ(taxes.body, R"({"taxes":[{"id":0,"name":"VAT 20","percentage":0.2}]})");
  EXPECT_EQ(taxes.value("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(taxes.value("Content-Length"), std::to_string(taxes.body.size()));

  for (const char* method : {"GET", "POST", "PUT", "DELETE"}) {
    HttpResponse statistics = call(method, "/statistics", "ignored");
    EXPECT_EQ(statistics.body,
              R"({"nrOfProducts":4,"nrOfInvoices":0,"nrOfTaxes":1,"nrOfDiscounts":1})")
        << method;
  }
  // Beyond 2048 bytes a listing goes out chunked, and still arrives whole.
  std::string many = R"({"products":[)";
  for (int i = 0; i < 40; ++i) {
    many += std::string(i ? "," : "") + R"({"id":"p)" + std::to_string(i) +
            R"(","title":"Fish & Chips <large>","price":2.5})";
  }
  many += "]}";
  EXPECT_EQ(call("POST", "/stock", many).status, 200);
  HttpResponse stock = call("GET", "/stock?pageSize=100");
  EXPECT_TRUE(stock.chunked);
  EXPECT_NE(stock.body.find(R"("title":"Fish \u0026 Chips \u003clarge\u003e")"), std::string::npos);
  EXPECT_NE(stock.body.find(R"("totalNrProducts":44})"), std::string::npos);
}

TEST_P(Endpoints, SaleBooksStockAndTheStockEndpointShowsIt) {
  const std::string sale =
      R"({"invoices":[{"id":1,"positions":[{"productId":"1","qty":3}]}]})";
  HttpResponse answer = call("POST", "/invoice", sale);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "true");
  EXPECT_NE(call("GET", "/stock?pageSize=1").body.find(R"("stockqty":97,)"), std::string::npos);
  EXPECT_TRUE(waitForLog("Remaining quantity: 97\n"));
}

TEST_P(Endpoints, ParallelSalesOfOneProductAreAllBooked) {
  constexpr int kSales = 20;
  std::atomic<int> accepted{0};
  std::vector<std::thread> tills;
  for (int i = 0; i < kSales; ++i) {
    tills.emplace_back([&, i] {
      std::string sale = R"({"invoices":[{"id":)" + std::to_string(100 + i) +
                         R"(,"positions":[{"productId":"2","qty":1.5}]}]})";
      if (call("POST", "/invoice", sale).body == "true") ++accepted;
    });
  }
  for (auto& till : tills) till.join();
  EXPECT_EQ(accepted.load(), kSales);
  EXPECT_NE(call("GET", "/stock?page=2&pageSize=1").body.find(R"("stockqty":70,)"),
            std::string::npos);
  EXPECT_NE(call("GET", "/statistics").body.find(R"("nrOfInvoices":20,)"), std::string::npos);
}

TEST_P(Endpoints, UploadedPictureComesBackByteForByte) {
  std::string png = "\x89PNG\r\n\x1a\n";
  for (int i = 0; i < 70000; ++i) png += static_cast<char>(i * 7 % 256);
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

  EXPECT_EQ(call("POST", "/upload/cake.png", "").status, 200);
  EXPECT_EQ(readFile("uploads/cake.png"), "");
  EXPECT_EQ(call("POST", "/upload/", "x").status, 200);
  EXPECT_EQ(readFile("uploads/upload"), "x");
  EXPECT_EQ(call("POST", "/upload/a%5Cb.png", "y").status, 200);
  EXPECT_EQ(readFile("uploads/b.png"), "y");
}

TEST_P(Endpoints, UploadRefusalsAndFailures) {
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
  EXPECT_FALSE(exists("uploads/x.png"));
  EXPECT_FALSE(exists("uploads/x"));  // a NUL in the name does not cut it short
  makeFolder("uploads/taken");
  EXPECT_EQ(call("POST", "/upload/taken", "data").status, 500);
  EXPECT_TRUE(waitForLog("Open file error  "));
  // Nothing half-written is left behind: the folder holds just the folder that was in the way.
  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(path("uploads")))
    entries.push_back(entry.path().filename().string());
  EXPECT_EQ(entries, std::vector<std::string>{"taken"});
}

TEST_P(Endpoints, ABatchOverTheRecordBudgetIsRefusedAndTheConnectionGoesOn) {
  // Three million empty sales in 8.6 MiB once took 1.25 GiB and held the writers for seconds.
  std::string sales = R"({"invoices":[{})";
  for (int i = 0; i < 150'000; ++i) sales += ",{}";
  sales += "]}";
  TestClient client;
  ASSERT_TRUE(connect(client));
  ASSERT_TRUE(client.send("POST /invoice HTTP/1.1\r\nHost: x\r\n" + authorization() +
                          "Content-Length: " + std::to_string(sales.size()) + "\r\n\r\n" +
                          sales + "GET /statistics HTTP/1.1\r\nHost: x\r\n" + authorization() +
                          "\r\n"));
  std::vector<HttpResponse> answers = parseHttpResponses(client.readResponse());
  for (HttpResponse& next : parseHttpResponses(client.readResponse())) answers.push_back(next);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].status, 413);
  EXPECT_EQ(answers[0].body, "413 Request Entity Too Large: a batch holds at most 100000 records\n");
  EXPECT_EQ(answers[1].status, 200);
  EXPECT_EQ(answers[1].body,
            R"({"nrOfProducts":4,"nrOfInvoices":0,"nrOfTaxes":1,"nrOfDiscounts":1})");
}

TEST_P(Endpoints, StoreFailureAnswers500AndTheServerGoesOn) {
  sql("DROP TABLE taxes");
  EXPECT_EQ(call("GET", "/tax").status, 500);
  EXPECT_EQ(call("POST", "/tax", R"({"taxes":[{"id":3}]})").status, 500);
  EXPECT_TRUE(waitForLog("no such table: taxes"));
  EXPECT_TRUE(serverRunning());
  sql("CREATE TABLE taxes(\"id\" integer NOT NULL PRIMARY KEY, \"name\" TEXT NOT NULL, "
      "\"percentage\" TEXT NOT NULL)");
  EXPECT_EQ(call("POST", "/tax", R"({"taxes":[{"id":3,"name":"x","percentage":0.07}]})").status,
            200);
  EXPECT_EQ(call("GET", "/tax").body, R"({"taxes":[{"id":3,"name":"x","percentage":0.07}]})");
}

INSTANTIATE_TEST_SUITE_P(Transports, Endpoints,
                         ::testing::Values(Transport::kPlain, Transport::kTls), transportName);

}  // namespace
}  // namespace possum::testing
