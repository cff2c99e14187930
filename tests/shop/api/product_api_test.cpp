// The shop API's products and stock, called through its handler on both engines: changes that
// lose no update, adjustments that keep what the tills booked, the search and its pages, and
// the till's own routes as they were.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "core/money.h"
#include "database/engine.h"
#include "database/first_start.h"
#include "database/invoice_store.h"
#include "database/kept_counts.h"
#include "database/postgres_database.h"
#include "database/product_store.h"
#include "database/shop_api_tables.h"
#include "database/sqlite_database.h"
#include "shop/stock_handler.h"
#include "support/api_call.h"
#include "support/log_capture.h"
#include "support/postgres.h"
#include "support/temp_dir.h"

namespace possum::shop::api {
namespace {

using testing::ApiAnswer;
using testing::callApi;

// The parameter of the suite: each test below runs once per engine, and SetUp picks the database
// from it.
enum class Engine { kSqlite, kPostgres };

// Gives the last part of a test's name, as in
// BothEngines/ProductApiTest.RefusedFieldsAreNamed/Sqlite; gtest takes only letters, digits and
// underscores here.
std::string nameOf(const ::testing::TestParamInfo<Engine>& info) {
  return info.param == Engine::kSqlite ? "Sqlite" : "Postgres";
}

using Fields = std::vector<std::pair<std::string, std::string>>;

// Gives each test a database of its own without products, and a Shop on top of it. Tests change
// products through the API with call(), or behind its back with sell() and insertProduct(), which
// go to the same database_; this is how a change the API's client has not seen is staged.
class ProductApiTest : public ::testing::TestWithParam<Engine> {
 protected:
  // A failed ASSERT here ends SetUp, and gtest then leaves out the test's body, so the tests may
  // use database_ and shop_ without checking them for null.
  void SetUp() override {
    testing::LogCapture quiet;
    if (GetParam() == Engine::kPostgres) {
      SKIP_WITHOUT_POSTGRES();
      scratch_ = std::make_unique<testing::ScratchPostgres>();
      auto postgres = std::make_unique<PostgresDatabase>(scratch_->conninfo());
      ASSERT_TRUE(preparePostgresDatabase(*postgres));
      database_ = std::move(postgres);
    } else {
      const std::string path = dir_.file("shop.db");
      ASSERT_TRUE(createNewDatabase(path));
      {
        // This session has its own connection to the file. The block ends it before SqliteDatabase
        // is made on the same path.
        Session session(std::make_unique<Db>(path));
        (void)keepCounts(session);
        ASSERT_TRUE(prepareShopApiTables(session));
      }
      database_ = std::make_unique<SqliteDatabase>(path);
    }
    shop_ = std::make_unique<Shop>(Shop{*database_, dir_.file("uploads"), dir_.file("www")});
    // Tests count and list products, so whatever rows the preparation may have put there must be
    // gone first.
    exec("DELETE FROM products");
  }

  void exec(const std::string& sql) {
    Session session = database_->write();
    // The generic lambda is needed because onEngine hands it the engine's own database object,
    // whose type differs between SQLite and PostgreSQL.
    Status status = onEngine(session, [&](auto& db) { return db.exec(sql); });
    ASSERT_TRUE(status.ok) << sql << ": " << status.error;
  }

  ApiAnswer call(const std::string& method, const std::string& target,
                 std::optional<std::string> body = std::nullopt, const Fields& fields = {}) {
    // Without a body argument the request goes out with std::nullopt, which is not the same as an
    // empty text.
    testing::LogCapture quiet;
    return callApi(*shop_, method, target, std::move(body), fields);
  }

  // Creates a product through the API; its entity tag.
  std::string create(const std::string& json) {
    ApiAnswer answer = call("POST", "/api/v1/products", json);
    // EXPECT and not ASSERT: an ASSERT returns without a value, which a function returning a
    // string can't do. A failed creation therefore goes on and yields its tag or "".
    EXPECT_EQ(answer.status, 201) << json << " -> " << answer.body;
    const std::string* tag = answer.header("ETag");
    return tag ? *tag : "";
  }

  // Reads the product anew, so the tag is that of the row as it is now, including changes made by
  // sell().
  std::string tagOf(const std::string& id) {
    ApiAnswer answer = call("GET", "/api/v1/products/" + id);
    EXPECT_EQ(answer.status, 200) << answer.body;
    const std::string* tag = answer.header("ETag");
    return tag ? *tag : "";
  }

  JsonValue product(const std::string& id) { return call("GET", "/api/v1/products/" + id).json(); }

  // The stock of a product as the API shows it, as text.
  std::string stock(const std::string& id) {
    // The parsed answer is kept in a local because find() gives a pointer into it; taken from a
    // temporary, the pointer would dangle on the next line.
    const JsonValue stored = product(id);
    const JsonValue* value = stored.find("stock");
    return value ? value->text : "<none>";
  }

  // A till's sale of `qty` of `productId`, recorded as the till's POST /invoice records it.
  void sell(int64_t invoice, const std::string& productId, double qty) {
    // Goes to recordInvoices directly and not through a route of the API, so no entity tag is
    // asked for. A positive Qty lowers the stock: 3 sold of 10 leaves 7.
    Position position;
    position.ProductID = productId;
    position.Qty = qty;
    Invoice sale;
    sale.ID = invoice;
    sale.Date = "2026-12-17 10:00";
    sale.Positions = std::vector<Position>{position};
    Invoices batch;
    batch.Invoices = std::vector<Invoice>{sale};
    testing::LogCapture quiet;
    ASSERT_EQ(recordInvoices(*database_, batch), SaleOutcome::kStored);
  }

  // The order of these members matters: they are destroyed from the last to the first, so the shop
  // goes before the database it was made from, and the database before the scratch server or the
  // directory that holds its data.
  testing::TempDir dir_{"products"};
  std::unique_ptr<testing::ScratchPostgres> scratch_;
  std::unique_ptr<Database> database_;
  std::unique_ptr<Shop> shop_;
};

TEST_P(ProductApiTest, CreatesReadsChangesAndDeletesWithTags) {
  // The tag returned here is the one later steps hold against the stored product, first as the
  // current tag and then as a stale one.
  const std::string created =
      create(R"({"id":"4006","title":"Croissant","price":2.5,"stock":10,"category":"/Bakery"})");
  EXPECT_EQ(call("POST", "/api/v1/products", R"({"id":"4006","title":"Other"})").status, 409);
  // The refused second creation left the first row alone: its tag is still the same.
  EXPECT_EQ(tagOf("4006"), created);
  // The whole body is compared, which pins the order of the fields and the defaults of those not
  // sent: empty texts, zeros, no reorder level, and stock counted.
  EXPECT_EQ(call("GET", "/api/v1/products/4006").body,
            R"({"id":"4006","title":"Croissant","description":"","price":2.5,"costPrice":0,)"
            R"("taxId":0,"discountId":0,"stock":10,"category":"/Bakery","attribute":0,)"
            R"("image":"","reorderLevel":null,"stockCounted":true})");

  const std::string change = R"({"price":2.75,"reorderLevel":3})";
  // A change without If-Match is answered 428, one whose tag does not match 412; neither may
  // write, or the change with the created tag below would fail.
  EXPECT_EQ(call("PATCH", "/api/v1/products/4006", change).status, 428);
  EXPECT_EQ(call("PATCH", "/api/v1/products/4006", change, {{"If-Match", "\"0\""}}).status, 412);
  // If-Match compares strongly, so the right tag marked weak with W/ does not match either.
  EXPECT_EQ(call("PATCH", "/api/v1/products/4006", change, {{"If-Match", "W/" + created}}).status,
            412);
  ApiAnswer changed = call("PATCH", "/api/v1/products/4006", change, {{"If-Match", created}});
  ASSERT_EQ(changed.status, 200) << changed.body;
  const std::string newTag = *changed.header("ETag");
  EXPECT_NE(newTag, created);
  // The tag in the answer to a change equals that of a new read, so a client can make its next
  // change without reading the product again.
  EXPECT_EQ(newTag, tagOf("4006"));
  EXPECT_EQ(changed.json().find("price")->text, "2.75");
  EXPECT_EQ(changed.json().find("reorderLevel")->text, "3");
  EXPECT_EQ(changed.json().find("title")->text, "Croissant");  // not named, kept
  // The created tag was used up by the change above; sent a second time it is stale.
  EXPECT_EQ(
      call("PATCH", "/api/v1/products/4006", R"({"reorderLevel":null})", {{"If-Match", created}})
          .status,
      412);

  EXPECT_EQ(call("DELETE", "/api/v1/products/4006").status, 428);
  EXPECT_EQ(call("DELETE", "/api/v1/products/4006", std::nullopt, {{"If-Match", created}}).status,
            412);
  EXPECT_EQ(call("DELETE", "/api/v1/products/4006", std::nullopt, {{"If-Match", newTag}}).status,
            204);
  EXPECT_EQ(call("GET", "/api/v1/products/4006").status, 404);
  // The * matches any product that exists, so what is refused here is the missing product, with
  // 404 and not 412.
  EXPECT_EQ(call("PATCH", "/api/v1/products/4006", change, {{"If-Match", "*"}}).status, 404);
}

TEST_P(ProductApiTest, RefusedFieldsAreNamed) {
  const std::string tag = create(R"({"id":"p1","title":"Tea"})");
  // Each case breaks one rule, and the answer must name that field. Numbers must be JSON numbers
  // without an exponent and with at most six decimals: 1.1234567 and 0.0000001 have seven. The
  // stock may be given on creation but not in a PATCH, where only an adjustment may move it.
  const struct {
    const char* method;
    const char* body;
    const char* field;
  } cases[] = {
      {"PATCH", R"({"colour":"red"})", "colour"},
      {"PATCH", R"({"price":1.1234567})", "price"},
      {"PATCH", R"({"price":"1.5"})", "price"},
      {"PATCH", R"({"price":1e3})", "price"},
      {"PATCH", R"({"stock":5})", "stock"},
      {"PATCH", R"({"id":"p2"})", "id"},
      {"PATCH", R"({"title":""})", "title"},
      {"PATCH", R"({"taxId":1.5})", "taxId"},
      {"PATCH", R"({"stockCounted":"no"})", "stockCounted"},
      {"PATCH", R"({"reorderLevel":"3"})", "reorderLevel"},
      {"POST", R"({"title":"No id"})", "id"},
      {"POST", R"({"id":"p3"})", "title"},
      {"POST", R"({"id":"p3","title":"T","stock":0.0000001})", "stock"},
  };
  for (const auto& c : cases) {
    const std::string target =
        std::string("/api/v1/products") + (std::string(c.method) == "PATCH" ? "/p1" : "");
    // The tag is valid and sent with the PATCH cases, so that they get past the If-Match check and
    // fail on the field itself.
    ApiAnswer answer = call(c.method, target, c.body, {{"If-Match", tag}});
    EXPECT_EQ(answer.status, 400) << c.body;
    const JsonValue body = answer.json();
    const JsonValue* field = body.find("field");
    EXPECT_EQ(field ? field->text : "<none>", c.field) << c.body;
  }
  EXPECT_EQ(tagOf("p1"), tag);  // nothing was written
  // An array is valid JSON but no object, and the lone brace is no JSON at all; both are refused
  // as a whole.
  EXPECT_EQ(call("POST", "/api/v1/products", "[1]").status, 400);
  EXPECT_EQ(call("POST", "/api/v1/products", "{").status, 400);
}

// The back office read the product, a till sold some, then the back office saves: the save
// is refused rather than writing over what it did not see.
TEST_P(ProductApiTest, ChangeOnAStaleReadIsRefusedAfterASale) {
  const std::string tag = create(R"({"id":"p1","title":"Tea","price":2,"stock":10})");
  // The sale changes the stock from 10 to 7 and with it the tag, though the PATCH below names only
  // the price.
  sell(1, "p1", 3);
  EXPECT_EQ(call("PATCH", "/api/v1/products/p1", R"({"price":3})", {{"If-Match", tag}}).status,
            412);
  EXPECT_EQ(stock("p1"), "7");
  const std::string fresh = tagOf("p1");
  ApiAnswer saved = call("PATCH", "/api/v1/products/p1", R"({"price":3})", {{"If-Match", fresh}});
  EXPECT_EQ(saved.status, 200);
  // Saving the price with a fresh tag must not write the stock back: it stays at the 7 the sale
  // left.
  EXPECT_EQ(stock("p1"), "7");
}

TEST_P(ProductApiTest, AdjustmentAddsToTheStockAsStoredKeepingASaleBookedMeanwhile) {
  create(R"({"id":"p1","title":"Tea","stock":10})");
  const std::string seen = stock("p1");  // what the back office shows: 10
  sell(1, "p1", 3);
  ApiAnswer adjusted = call("POST", "/api/v1/products/p1/adjustments",
                            R"({"delta":5.25,"reason":"delivery","note":"crate 7"})");
  ASSERT_EQ(adjusted.status, 201) << adjusted.body;
  EXPECT_EQ(seen, "10");
  EXPECT_EQ(stock("p1"), "12.25");  // 10 - 3 + 5.25, not the 15.25 of the stock it saw
  const JsonValue body = adjusted.json();
  // The answer tells the stock the delta was added to, 7 after the sale, and not the 10 read
  // earlier.
  EXPECT_EQ(body.find("before")->text, "7");
  EXPECT_EQ(body.find("after")->text, "12.25");
  EXPECT_EQ(body.find("reason")->text, "delivery");
  EXPECT_EQ(body.find("user")->text, "admin");

  // The reason must be one of those the API knows. The chained find() is fine here, as the
  // temporary answer lives until the end of the whole expression.
  EXPECT_EQ(call("POST", "/api/v1/products/p1/adjustments", R"({"delta":-1,"reason":"theft"})")
                .json()
                .find("field")
                ->text,
            "reason");
  EXPECT_EQ(call("POST", "/api/v1/products/p1/adjustments", R"({"delta":"1","reason":"count"})")
                .json()
                .find("field")
                ->text,
            "delta");
  EXPECT_EQ(call("POST", "/api/v1/products/p1/adjustments", R"({"reason":"count"})").status, 400);
  EXPECT_EQ(
      call("POST", "/api/v1/products/nope/adjustments", R"({"delta":1,"reason":"count"})").status,
      404);
}

// Adjustments and sales from many threads at once: every one of them counts. A reading of
// the stock outside the adjustment's transaction, or without the row locked, loses some.
TEST_P(ProductApiTest, ConcurrentAdjustmentsAndSalesAllCount) {
  // Starting at 0 means a sale may come before any delivery and take the stock below zero; it must
  // be stored all the same.
  create(R"({"id":"p1","title":"Tea","stock":0})");
  constexpr int kThreads = 4;
  constexpr int kEach = 15;
  // Threads count their failures here and the main thread checks the sum after the joins.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Even threads adjust through the API and odd ones sell as the till does, so the two ways
        // of writing the stock meet on one row.
        if (t % 2 == 0) {
          ApiAnswer answer = callApi(*shop_, "POST", "/api/v1/products/p1/adjustments",
                                     R"({"delta":2,"reason":"delivery"})");
          if (answer.status != 201) ++failures;
        } else {
          Position position;
          position.ProductID = "p1";
          position.Qty = 1;
          Invoice sale;
          // Keeps the invoice numbers apart between threads: thread 1 uses 1000 to 1014 and thread
          // 3 uses 3000 to 3014.
          sale.ID = t * 1000 + i;
          sale.Date = "2026-12-17";
          sale.Positions = std::vector<Position>{position};
          Invoices batch;
          batch.Invoices = std::vector<Invoice>{sale};
          if (recordInvoices(*database_, batch) != SaleOutcome::kStored) ++failures;
        }
      }
    });
  }
  {
    testing::LogCapture quiet;
    for (std::thread& thread : threads) thread.join();
  }
  EXPECT_EQ(failures.load(), 0);
  // Two threads add 15 times 2, which is 60, and two sell 15 times 1, which is 30, so 30 must be
  // left. A lost update would show as another number.
  EXPECT_EQ(stock("p1"), std::to_string(kThreads / 2 * kEach * 2 - kThreads / 2 * kEach));
}

TEST_P(ProductApiTest, ProductNotStockCountedIsNeitherBookedNorAdjustedNorLow) {
  // Both products start at 4 with a reorder level of 5, so they differ only in whether their stock
  // is counted.
  std::string tag = create(R"({"id":"p1","title":"Espresso","stock":4,"reorderLevel":5})");
  create(R"({"id":"p2","title":"Milk","stock":4,"reorderLevel":5})");
  ApiAnswer answer =
      call("PATCH", "/api/v1/products/p1", R"({"stockCounted":false})", {{"If-Match", tag}});
  ASSERT_EQ(answer.status, 200) << answer.body;
  // The change gave the product a new tag, needed for the PATCH that turns counting on again.
  // Neither the sale nor the refused adjustment in between may change it.
  tag = *answer.header("ETag");
  sell(1, "p1", 2);
  sell(2, "p2", 2);
  EXPECT_EQ(stock("p1"), "4");
  EXPECT_EQ(stock("p2"), "2");
  EXPECT_EQ(
      call("POST", "/api/v1/products/p1/adjustments", R"({"delta":1,"reason":"count"})").status,
      409);
  const JsonValue low = call("GET", "/api/v1/products?stock=low").json();
  ASSERT_EQ(low.find("items")->items.size(), 1u) << call("GET", "/api/v1/products?stock=low").body;
  // The stock of p1, still 4, is below its level of 5 as well; it is left out because it is not
  // counted.
  EXPECT_EQ(low.find("items")->items[0].find("id")->text, "p2");

  answer = call("PATCH", "/api/v1/products/p1", R"({"stockCounted":true})", {{"If-Match", tag}});
  ASSERT_EQ(answer.status, 200);
  sell(3, "p1", 2);
  // Counting resumes from the 4 that was kept: only the new sale of 2 is taken off, not the one
  // made in the meantime.
  EXPECT_EQ(stock("p1"), "2");
}

// The till stores whole product rows again (on SQLite a replacement of the row): the settings
// the API keeps beside them stay, the search follows the new title, and the till's listing
// answers as before the API's tables.
TEST_P(ProductApiTest, TillsStoreKeepsSettingsAndItsListingIsUnchanged) {
  {
    testing::LogCapture quiet;
    Session session = database_->write();
    ASSERT_TRUE(insertProduct(session, "p1", "Green tea", "loose", "2.500000", "1.000000", 0, 0,
                              "10.000000", "/Tea", 0, "tea.png"));
  }
  // Calls the till's handler directly, past the API's routes, and returns the raw body so that
  // listings can be compared byte for byte.
  auto tillListing = [&] {
    Request request;
    request.method = "GET";
    request.path = request.target = "/stock";
    ResponseWriter response(nullptr, "GET", 11, true);
    testing::LogCapture quiet;
    handleStock(*shop_, request, response);
    return response.body();
  };
  const std::string before = tillListing();
  EXPECT_EQ(before,
            R"({"products":[{"id":"p1","title":"Green tea","description":"loose","price":2.5,)"
            R"("costprice":1,"taxid":0,"discountid":0,"stockqty":10,"category":"/Tea",)"
            R"("attribute":0,"image":"tea.png"}],"totalNrProducts":1})");
  ApiAnswer answer =
      call("PATCH", "/api/v1/products/p1", R"({"reorderLevel":2,"stockCounted":false})",
           {{"If-Match", tagOf("p1")}});
  ASSERT_EQ(answer.status, 200) << answer.body;
  // Neither the new settings nor the product no longer being counted may show in what the till
  // reads.
  EXPECT_EQ(tillListing(), before);

  {
    testing::LogCapture quiet;
    Session session = database_->write();
    // Stores the same id again with only the title changed, and passes neither the reorder level
    // nor the counted setting.
    ASSERT_TRUE(insertProduct(session, "p1", "Black tea", "loose", "2.500000", "1.000000", 0, 0,
                              "10.000000", "/Tea", 0, "tea.png"));
  }
  const JsonValue stored = product("p1");
  EXPECT_EQ(stored.find("title")->text, "Black tea");
  EXPECT_EQ(stored.find("reorderLevel")->text, "2");
  EXPECT_FALSE(stored.find("stockCounted")->boolean);
  EXPECT_EQ(call("GET", "/api/v1/products?q=green").json().find("items")->items.size(), 0u);
  EXPECT_EQ(call("GET", "/api/v1/products?q=black").json().find("items")->items.size(), 1u);
}

// The tests above are only patterns until this line makes them run, once for each engine listed.
INSTANTIATE_TEST_SUITE_P(BothEngines, ProductApiTest,
                         ::testing::Values(Engine::kSqlite, Engine::kPostgres), nameOf);

}  // namespace
}  // namespace possum::shop::api
