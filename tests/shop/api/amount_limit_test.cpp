// The limit on amounts, on both engines: an amount of 10^12 units or more (a barcode typed
// into the amount field) is refused on every route that writes one, with that route's own
// failure answer, and by the stores themselves, so that no other way in stores it either.
// Nothing of a refused request is stored.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "database/invoice_store.h"
#include "database/product_record.h"
#include "database/product_store.h"
#include "database/rate_store.h"
#include "database/schema.h"
#include "database/shop_api_tables.h"
#include "database/sqlite.h"
#include "shop/invoice_handler.h"
#include "shop/rate_handlers.h"
#include "shop/stock_handler.h"
#include "shop/api/sales_fixture.h"
#include "shop/shop.h"

namespace possum::testing {
namespace {

struct Answer {
  int status;
  std::string body;
};

// A sale of the till with one line of product p1; `total`, `qty` and `given` are written into
// the JSON as they are.
std::string tillSale(int64_t id, const std::string& total, const std::string& qty = "1",
                     const std::string& given = "20") {
  return R"({"invoices":[{"id":)" + std::to_string(id) +
         R"(,"date":"2026-12-18 09:00","checkoutStatus":"paid","checkoutType":"cash",)"
         R"("costPrice":0,"discount":0,"givenCash":)" +
         given + R"(,"returnedCash":0,"total":)" + total +
         R"(,"tax":0,"table":"","customer":{"name":"","address":"","email":""},)"
         R"("positions":[{"productId":"p1","productName":"Tea","costPrice":0,"posTitle":"Tea",)"
         R"("discount":0,"qty":)" +
         qty + R"(,"tax":0,"subtotal":1,"total":1,"ordercomment":"","taxIdent":"",)"
         R"("productAttrs":0}]}]})";
}

std::string tillProduct(const std::string& id, const std::string& price,
                        const std::string& costprice = "1", const std::string& stock = "10") {
  return R"({"id":")" + id + R"(","title":"Tea","description":"","price":)" + price +
         R"(,"costprice":)" + costprice + R"(,"taxid":0,"discountid":0,"stockqty":)" + stock +
         R"(,"category":"","attribute":0,"image":""})";
}

class AmountLimit : public ShopOnEngine {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ShopOnEngine::SetUp());
    if (IsSkipped()) return;
    sql("INSERT INTO products(id, title, price, stockqty) VALUES ('p1', 'Tea', '1.000000', "
        "'10.000000')");
  }

  Answer till(shop::ShopHandler handler, const std::string& method, const std::string& path,
              const std::string& body) {
    http::Request request;
    request.method = method;
    request.path = request.target = path;
    request.setBody(body);
    http::ResponseWriter response(nullptr, method, 11, true);
    LogCapture quiet;
    handler(*shop_, request, response);
    return {response.status(), response.body()};
  }

  // What a refusal must leave as it was.
  std::string state() {
    return value("SELECT count(*) FROM invoices") + "|" +
           value("SELECT count(*) FROM invoicePositions") + "|" +
           value("SELECT count(*) FROM products") + "|" + value("SELECT count(*) FROM taxes") +
           "|" + value("SELECT count(*) FROM discounts") + "|" +
           value("SELECT stockqty FROM products WHERE id = 'p1'") + "|" +
           value("SELECT count(*) FROM stock_adjustments");
  }
};

TEST_P(AmountLimit, TheTillsRoutesRefuseAmountsBeyondTheLimit) {
  const struct {
    shop::ShopHandler handler;
    const char* path;
    std::string body;
    Answer refused;
  } cases[] = {
      // The barcode typed into the amount, and into the quantity.
      {shop::handleInvoice, "/invoice", tillSale(1, "4006381333931"), {200, "false"}},
      {shop::handleInvoice, "/invoice", tillSale(1, "1", "4006381333931"), {200, "false"}},
      {shop::handleInvoice, "/invoice", tillSale(1, "1", "1", "1000000000000"), {200, "false"}},
      {shop::handleInvoice, "/invoice", tillSale(1, "-1000000000000.5"), {200, "false"}},
      // A batch whose second product is refused stores neither.
      {shop::handleStock, "/stock",
       R"({"products":[)" + tillProduct("ok", "2") + "," +
           tillProduct("bad", "-9223372036854775808") + "]}",
       {400, ""}},
      {shop::handleStock, "/stock", R"({"products":[)" + tillProduct("bad", "1", "1e12") + "]}",
       {400, ""}},
      {shop::handleStock, "/stock",
       R"({"products":[)" + tillProduct("bad", "1", "1", "-9223372036854775808") + "]}",
       {400, ""}},
      {shop::handleTaxes, "/tax",
       R"({"taxes":[{"id":5,"name":"ok","percentage":0.1},{"id":6,"name":"bad","percentage":1e12}]})",
       {400, ""}},
      {shop::handleDiscounts, "/discount",
       R"({"discounts":[{"id":5,"name":"bad","percentage":-4006381333931}]})", {400, ""}},
  };
  const std::string before = state();
  for (const auto& c : cases) {
    const Answer answer = till(c.handler, "POST", c.path, c.body);
    EXPECT_EQ(answer.status, c.refused.status) << c.body;
    EXPECT_EQ(answer.body, c.refused.body) << c.body;
    EXPECT_EQ(state(), before) << c.body;
  }

  // Just below the limit is an amount like any other.
  EXPECT_EQ(till(shop::handleInvoice, "POST", "/invoice", tillSale(1, "-999999999999.75")).body,
            "true");
  EXPECT_EQ(value("SELECT totalCash FROM invoices WHERE id = 1"), "-999999999999.750000");
  EXPECT_EQ(till(shop::handleStock, "POST", "/stock",
                 R"({"products":[)" + tillProduct("big", "999999999999.5") + "]}")
                .status,
            200);
  EXPECT_EQ(value("SELECT price FROM products WHERE id = 'big'"), "999999999999.500000");
}

TEST_P(AmountLimit, TheShopApiRefusesAmountsBeyondTheLimitNamingTheField) {
  const struct {
    const char* method;
    const char* target;
    const char* body;
    int status;
    const char* field;
  } cases[] = {
      {"POST", "/api/v1/sales",
       R"({"date":"2026-12-18 09:00","checkoutType":"cash","total":4006381333931,"tax":0,)"
       R"("lines":[{"productId":"p1","quantity":1,"total":4006381333931}]})",
       400, "total"},
      {"POST", "/api/v1/products", R"({"id":"p2","title":"Bad","price":4006381333931})", 400,
       "price"},
      {"POST", "/api/v1/products", R"({"id":"p2","title":"Bad","stock":-1000000000000})", 400,
       "stock"},
      {"POST", "/api/v1/products", R"({"id":"p2","title":"Bad","reorderLevel":1000000000000})",
       400, "reorderLevel"},
      {"POST", "/api/v1/products/p1/adjustments", R"({"delta":4006381333931,"reason":"count"})",
       400, "delta"},
      // Each step is allowed; the stock it would give is not.
      {"POST", "/api/v1/products/p1/adjustments",
       R"({"delta":999999999999.999999,"reason":"delivery"})", 409, "delta"},
  };
  const std::string before = state();
  for (const auto& c : cases) {
    const ApiAnswer answer = call(c.method, c.target, c.body);
    EXPECT_EQ(answer.status, c.status) << c.body << ": " << answer.body;
    const JsonValue body = answer.json();
    const JsonValue* field = body.find("field");
    EXPECT_EQ(field ? field->text : "<none>", c.field) << c.body;
    EXPECT_EQ(state(), before) << c.body;
  }
}

// The stores keep the limit themselves, for every way in that does not pass a route: the
// tools, the example data, any route to come.
TEST_P(AmountLimit, TheStoresRefuseAmountsBeyondTheLimit) {
  LogCapture quiet;
  const std::string before = state();
  Session session = database_->write();
  EXPECT_FALSE(insertProduct(session, "p2", "Bad", "", "4006381333931.000000", "1.000000", 0, 0,
                             "1.000000", "", 0, ""));
  EXPECT_FALSE(insertProduct(session, "p2", "Bad", "", "1.000000", "1.000000", 0, 0,
                             "-9223372036854775808.000000", "", 0, ""));
  EXPECT_FALSE(insertProduct(session, "p2", "Bad", "", "1.000000", "nan", 0, 0, "1.000000", "", 0,
                             ""));
  EXPECT_FALSE(insertTax(session, 7, "Bad", "1000000000000.000000"));
  EXPECT_FALSE(insertDiscount(session, 7, "Bad", "-1e13"));
  StoredProduct product;
  product.id = "p3";
  product.title = "Bad";
  product.price = "1.000000";
  product.stockqty = "4006381333931";
  EXPECT_EQ(insertStoredProduct(session, product), Found::kFailed);
  product.id = "p1";
  product.stockqty = "";
  product.costprice = "1000000000000";
  EXPECT_FALSE(updateStoredProduct(session, product));
  EXPECT_FALSE(writeStoredStock(session, "p1", "1000000000000.000000"));
  Invoice sale;
  sale.ID = 9;
  sale.Total = 4006381333931;
  EXPECT_FALSE(insertInvoices(session, Invoices{std::vector<Invoice>{sale}, 0}));
  sale.Total = 1;
  Position line;
  line.ProductID = "p1";
  line.Qty = 1e12;
  sale.Positions = std::vector<Position>{line};
  EXPECT_FALSE(insertInvoices(session, Invoices{std::vector<Invoice>{sale}, 0}));
  EXPECT_EQ(state(), before);
  // A text that is no number at all reads as 0, as it always did, and is stored as given.
  EXPECT_TRUE(insertProduct(session, "p2", "Odd", "", "", "n/a", 0, 0, "1.000000", "", 0, ""));
}

// Another program writes the till's tables as it likes: a price or stock of any length is
// stored (the triggers and indexes that work out amounts read it as 0, overflowing nowhere)
// and listed by price and by stock, and the low stock follows.
TEST_P(AmountLimit, AnotherProgramsLongAmountsAreStoredAndListed) {
  sql("INSERT INTO product_settings(id, reorderLevel, counted) VALUES ('x1', '5', 1), "
      "('x2', '-99999999999999999999', 1)");
  sql("INSERT INTO products(id, title, price, stockqty) VALUES "
      "('x1', 'Huge', '-9223372036854775808', '-9223372036854775808.000000'), "
      "('x2', 'Long', '4006381333931.000000', '99999999999999999999')");
  sql("UPDATE products SET stockqty = '-9223372036854775809' WHERE id = 'p1'");
  for (const char* sort : {"price", "stock"}) {
    const ApiAnswer listed = call("GET", std::string("/api/v1/products?sort=") + sort);
    EXPECT_EQ(listed.status, 200) << listed.body;
    EXPECT_NE(listed.body.find(R"("id":"x1")"), std::string::npos) << listed.body;
  }
  const ApiAnswer low = call("GET", "/api/v1/products?stock=low");
  EXPECT_EQ(low.status, 200) << low.body;
  EXPECT_NE(low.body.find(R"("id":"x1")"), std::string::npos) << low.body;
  EXPECT_NE(low.body.find(R"("id":"x2")"), std::string::npos) << low.body;
}

// A file of an earlier version holds indexes and triggers that worked out amounts without the
// guard against long numbers; the next start makes them anew, and such a write succeeds.
TEST(AmountLimitSqlite, IndexesAndTriggersOfAnEarlierVersionAreMadeAnew) {
  TempDir dir{"amounts"};
  const std::string path = dir.file("shop.db");
  const auto prepare = [&] {
    LogCapture quiet;
    Session session(std::make_unique<Db>(path));
    ASSERT_TRUE(createTables(session));
    ASSERT_TRUE(prepareShopApiTables(session));
  };
  prepare();
  const std::string unguarded =
      "(CASE WHEN substr(coalesce(price,''),1,1)='-' THEN -1 ELSE 1 END*"
      "(abs(CAST(substr(coalesce(price,''),1,instr(coalesce(price,'')||'.','.')-1) "
      "AS INTEGER))*1000000+CAST(substr(substr(coalesce(price,''),instr(coalesce(price,'')"
      "||'.','.')+1)||'000000',1,6) AS INTEGER)))";
  {
    Db db(path);
    ASSERT_TRUE(db.exec("DROP INDEX products_by_price; CREATE INDEX products_by_price ON "
                        "products (" + unguarded + ", id)")
                    .ok);
    EXPECT_FALSE(db.exec("INSERT INTO products(id, title, price) VALUES ('x', 'Huge', "
                         "'-9223372036854775808')")
                     .ok);
  }
  {
    LogCapture log;
    Session session(std::make_unique<Db>(path));
    ASSERT_TRUE(prepareShopApiTables(session));
    EXPECT_NE(log.text().find("Make anew: index products_by_price"), std::string::npos)
        << log.text();
  }
  Db db(path);
  const Status stored = db.exec(
      "INSERT INTO products(id, title, price) VALUES ('x', 'Huge', '-9223372036854775808')");
  EXPECT_TRUE(stored.ok) << stored.error;
  int64_t indexes = 0;
  ASSERT_TRUE(db.forEachRow("SELECT count(*) FROM sqlite_master WHERE name = 'products_by_price'",
                            [&](RowReader& row) { row.integer(indexes); })
                  .ok);
  EXPECT_EQ(indexes, 1);
}

INSTANTIATE_TEST_SUITE_P(BothEngines, AmountLimit,
                         ::testing::Values(Engine::kSqlite, Engine::kPostgres),
                         [](const ::testing::TestParamInfo<Engine>& info) {
                           return info.param == Engine::kSqlite ? "Sqlite" : "Postgres";
                         });

}  // namespace
}  // namespace possum::testing
