// The products kept as low on stock, on both engines: after every way a stock, a reorder level
// or a product changes (sales, stock adjustments, the till's storing and delete of a product,
// plain SQL) they are the products whose stock is at or below their level now, and the listing
// of low stock shows exactly those.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "database/product_store.h"
#include "shop/api/sales_fixture.h"

namespace possum::testing {
namespace {

// Holds three views of one set of ids: kept() reads the product_low table, low() works the answer
// out afresh, and listed() asks the API. Each returns a sorted vector and not a set, so an id kept
// or listed twice also fails the comparison.
class LowStock : public ShopOnEngine {
 protected:
  std::vector<std::string> kept() {
    std::vector<std::string> ids = column("SELECT id FROM product_low");
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  // Worked out from the products and their settings as they are now.
  std::vector<std::string> low() {
    const bool postgres = GetParam() == Engine::kPostgres;
    // Both sides of the comparison are cast to numbers because as text '5.000000' sorts after
    // '10.000000'. The inner join leaves out a product without a settings row, so c is not low
    // until it gets a level.
    std::vector<std::string> ids =
        column(std::string("SELECT p.id FROM products p JOIN product_settings s ON s.id = p.id "
                           "WHERE s.counted = 1 AND s.reorderLevel IS NOT NULL AND ") +
               (postgres ? "p.stockqty::numeric <= s.reorderLevel::numeric"
                         : "CAST(p.stockqty AS REAL) <= CAST(s.reorderLevel AS REAL)"));
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  std::vector<std::string> listed() {
    std::vector<std::string> ids;
    // Only one page is read and "next" is not followed, so the limit has to exceed the handful of
    // products used here.
    const ApiAnswer answer = call("GET", "/api/v1/products?stock=low&limit=500");
    EXPECT_EQ(answer.status, 200) << answer.body;
    const JsonValue page = answer.json();
    for (const JsonValue& item : page.find("items")->items) {
      ids.push_back(item.find("id")->text);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  void tillStores(const std::string& id, const std::string& stockqty) {
    LogCapture quiet;
    Session session = database_->write();
    ASSERT_TRUE(insertProduct(session, id, "Product " + id, "", "2.500000", "1.000000", 0, 0,
                              stockqty, "/Sweets", 0, ""));
  }
};

TEST_P(LowStock, KeptLowProductsAreTheLowOnesAfterEveryChange) {
  // The steps build on each other and must stay in this order; each starts from the stocks and
  // levels the one before it left.
  const struct {
    const char* what;
    std::function<void()> change;
  } changes[] = {
      {"products and levels",
       [&] {
         // Against the levels below, a (5 of 10) and d (10 of 10, exactly at its level) start low,
         // b (20 of 10) does not, and c has no level yet.
         sql("INSERT INTO products(id, title, stockqty) VALUES ('a', 'A', '5.000000'), "
             "('b', 'B', '20.000000'), ('c', 'C', '1.000000'), ('d', 'D', '10.000000')");
         sql("INSERT INTO product_settings(id, reorderLevel, counted) VALUES "
             "('a', '10.000000', 1), ('b', '10.000000', 1), ('d', '10.000000', 1)");
       }},
      {"a sale takes b down to its level",
       [&] {
         // Takes b from 20 to 10, which equals its level, so b has to join the set.
         ASSERT_EQ(call("POST", "/api/v1/sales",
                        R"({"number":1,"date":"2026-03-01 09:30","checkoutType":"cash",)"
                        R"("total":25,"tax":0,"lines":[{"productId":"b","quantity":10,)"
                        R"("subtotal":25,"total":25,"tax":0}]})")
                       .status,
                   201);
       }},
      {"a delivery brings d above its level",
       [&] {
         // Takes d from 10 to 10.5, just over its level of 10, so d has to leave the set.
         ASSERT_EQ(
             call("POST", "/api/v1/products/d/adjustments", R"({"delta":0.5,"reason":"delivery"})")
                 .status,
             201);
       }},
      {"the till stores a again with more stock", [&] { tillStores("a", "50.000000"); }},
      {"the till stores a again with less", [&] { tillStores("a", "2.000000"); }},
      {"c gets a level",
       [&] {
         // The stock '1.000000' and the level '1' are equal only as numbers, so c becomes low
         // here.
         sql("INSERT INTO product_settings(id, reorderLevel, counted) VALUES ('c', '1', 1)");
       }},
      {"b made to order", [&] { sql("UPDATE product_settings SET counted = 0 WHERE id = 'b'"); }},
      {"a level raised",
       [&] { sql("UPDATE product_settings SET reorderLevel = '20.5' WHERE id = 'd'"); }},
      {"an id changed", [&] { sql("UPDATE products SET id = 'c2' WHERE id = 'c'"); }},
      {"an id given back", [&] { sql("UPDATE products SET id = 'c' WHERE id = 'c2'"); }},
      {"a level removed", [&] { sql("DELETE FROM product_settings WHERE id = 'd'"); }},
      {"a product deleted by the till",
       [&] {
         LogCapture quiet;
         Session session = database_->write();
         ASSERT_TRUE(deleteProduct(session, "a"));
       }},
  };
  for (const auto& c : changes) {
    // A failed ASSERT inside a lambda only returns from that lambda; this wrapper makes it end the
    // test, so later steps don't run on a state that was never reached.
    ASSERT_NO_FATAL_FAILURE(c.change()) << c.what;
    EXPECT_EQ(kept(), low()) << "after " << c.what;
    EXPECT_EQ(listed(), low()) << "after " << c.what;
  }
  // Shows that the comparisons above did not merely match empty lists: b is no longer counted, d
  // has lost its level and a is deleted, which leaves c with stock 1 at level 1.
  EXPECT_EQ(low(), std::vector<std::string>{"c"});
}

INSTANTIATE_TEST_SUITE_P(BothEngines, LowStock,
                         ::testing::Values(Engine::kSqlite, Engine::kPostgres), engineName);

}  // namespace
}  // namespace possum::testing
