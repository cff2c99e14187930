// The sums per day and category kept for the best sellers per category, on both engines: after
// every way sales and products change (sales and refunds through the shop API, the till's
// replacement and delete of a sale, the till's storing and delete of a product, plain SQL) they
// equal the sums made afresh from the lines, under the category each product has now.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "database/invoice_store.h"
#include "database/product_store.h"
#include "database/report_days.h"
#include "shop/api/sales_fixture.h"

namespace possum::testing {
namespace {

class CategorySums : public ShopOnEngine {
 protected:
  std::string micros(const std::string& column) {
    return GetParam() == Engine::kPostgres ? "replace(" + column + ", '.', '')::bigint"
                                           : "CAST(replace(" + column + ", '.', '') AS INTEGER)";
  }

  // A kept sum of amounts in micro-units: SQLite keeps it in two parts.
  std::string keptSum(const std::string& name) {
    return GetParam() == Engine::kPostgres
               ? "sum(" + name + ")"
               : "(sum(" + name + "High) * 1000000000 + sum(" + name + "Low))";
  }

  // day|known|category|lines|qty|revenue, in order.
  std::vector<std::string> kept() {
    return sorted(
        column("SELECT day || '|' || known || '|' || category || '|' || sum(lines) || '|' || " +
               keptSum("qty") + " || '|' || " + keptSum("revenue") +
               " FROM reportCategoryDays GROUP BY day, known, category HAVING sum(lines) <> 0"));
  }

  // The same made from the stored lines and the products as they are now.
  std::vector<std::string> fromLines() {
    return sorted(column(
        "SELECT substr(i.date, 1, 10) || '|' || (CASE WHEN p.id IS NULL THEN 0 ELSE 1 END) || "
        "'|' || coalesce(p.category, '') || '|' || count(*) || '|' || sum(" +
        micros("l.qty") + ") || '|' || sum(" + micros("l.total") +
        ") FROM invoicePositions l JOIN invoices i ON i.id = l.invoiceId "
        "LEFT JOIN products p ON p.id = l.productId "
        "GROUP BY substr(i.date, 1, 10), CASE WHEN p.id IS NULL THEN 0 ELSE 1 END, "
        "coalesce(p.category, '')"));
  }

  static std::vector<std::string> sorted(std::vector<std::string> rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  static Invoice tillSale(int64_t id, std::string date, std::vector<std::string> products) {
    Invoice invoice;
    invoice.ID = id;
    invoice.Date = std::move(date);
    invoice.CheckoutType = "cash";
    invoice.Total = 2.5 * static_cast<double>(products.size());
    invoice.Positions.emplace();
    for (const std::string& product : products) {
      Position p;
      p.ProductID = product;
      p.Qty = 2;
      p.Total = 2.5;
      p.Subtotal = 2.5;
      invoice.Positions->push_back(p);
    }
    return invoice;
  }

  void tillStores(const std::string& id, const std::string& category) {
    LogCapture quiet;
    Session session = database_->write();
    ASSERT_TRUE(insertProduct(session, id, "Product " + id, "", "2.500000", "1.000000", 0, 0,
                              "5.000000", category, 0, ""));
  }
};

TEST_P(CategorySums, FollowSalesAndTheCategoriesProductsHaveNow) {
  const std::string sale =
      R"({"number":10,"date":"2026-03-01 09:30","checkoutType":"card","total":10.5,"tax":0,)"
      R"("lines":[{"productId":"a","quantity":3,"subtotal":6,"total":6,"tax":0},)"
      R"({"productId":"b","quantity":1,"subtotal":1.5,"total":1.5,"tax":0},)"
      R"({"productId":"x","quantity":2,"subtotal":3,"total":3,"tax":0}]})";
  const struct {
    const char* what;
    std::function<void()> change;
  } changes[] = {
      {"products and sales",
       [&] {
         sql("INSERT INTO products(id, title, category) VALUES ('a', 'A', '/Sweets'), "
             "('b', 'B', '/Sweets'), ('c', 'C', NULL)");
         ASSERT_EQ(call("POST", "/api/v1/sales", sale).status, 201);
         LogCapture quiet;
         Session session = database_->write();
         ASSERT_TRUE(insertInvoices(
             session,
             Invoices{std::vector<Invoice>{tillSale(20, "2026-03-02 10:00", {"a", "c", "c"}),
                                           tillSale(21, "2026-03-02 11:00", {"b"})},
                      0}));
       }},
      {"a refund of a line",
       [&] {
         ASSERT_EQ(call("POST", "/api/v1/sales/10/refunds",
                        R"({"reason":"burnt","date":"2026-03-03 08:00",)"
                        R"("lines":[{"line":0,"quantity":1}]})")
                       .status,
                   201);
       }},
      {"a sale stored again by the till with other lines on another day",
       [&] {
         LogCapture quiet;
         Session session = database_->write();
         ASSERT_TRUE(insertInvoices(
             session,
             Invoices{std::vector<Invoice>{tillSale(20, "2026-03-04 10:00", {"b", "x"})}, 0}));
       }},
      {"a sale deleted as the till deletes",
       [&] {
         LogCapture quiet;
         Session session = database_->write();
         ASSERT_TRUE(deleteInvoice(session, 21));
       }},
      {"a product stored by the till under another category", [&] { tillStores("a", "/Bread"); }},
      {"a product stored by the till for an id sold without one",
       [&] { tillStores("x", "/Sweets"); }},
      {"a category changed by plain SQL",
       [&] { sql("UPDATE products SET category = NULL WHERE id = 'b'"); }},
      {"an id changed by plain SQL", [&] { sql("UPDATE products SET id = 'c2' WHERE id = 'c'"); }},
      {"an id given back by plain SQL",
       [&] { sql("UPDATE products SET id = 'c' WHERE id = 'c2'"); }},
      {"a product deleted by the till",
       [&] {
         LogCapture quiet;
         Session session = database_->write();
         ASSERT_TRUE(deleteProduct(session, "a"));
       }},
      {"a product deleted by plain SQL", [&] { sql("DELETE FROM products WHERE id = 'x'"); }},
  };
  for (const auto& c : changes) {
    ASSERT_NO_FATAL_FAILURE(c.change()) << c.what;
    const std::vector<std::string> expected = fromLines();
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(kept(), expected) << "after " << c.what;
  }
  // The report reads them: the lines of a and x, whose products are gone, as one entry; b's
  // and c's under the empty category they have now. The till's sale 20 stored again keeps the
  // lines it had beside its new ones, as the till stores them.
  EXPECT_EQ(call("GET",
                 "/api/v1/reports/best-sellers?from=2026-03-01&to=2026-03-31&"
                 "group=category&by=revenue")
                .body,
            R"({"from":"2026-03-01","to":"2026-03-31","by":"revenue","group":"category","items":[)"
            R"({"category":null,"lines":5,"qty":8,"revenue":12},)"
            R"({"category":"","lines":4,"qty":7,"revenue":9}]})");
}

// A database whose kept sums were made by functions that took no locks, as an older possum
// made them, and whose sums drifted meanwhile: the next start makes the functions anew, and the
// sums with them from the stored rows.
TEST_P(CategorySums, FunctionsThatTakeNoLocksAreMadeAnewWithTheSums) {
  if (GetParam() != Engine::kPostgres) GTEST_SKIP() << "SQLite lets one writer in at a time";
  ASSERT_EQ(call("POST", "/api/v1/sales",
                 R"({"number":10,"date":"2026-03-01 09:30","total":6,"tax":0,)"
                 R"("lines":[{"productId":"a","quantity":3,"total":6,"tax":0}]})")
                .status,
            201);
  sql("CREATE OR REPLACE FUNCTION report_move_product(product text, k integer, cat text) "
      "RETURNS void LANGUAGE plpgsql AS $$ BEGIN END $$");
  sql("UPDATE reportCategoryDays SET revenue = revenue + 1000000");
  ASSERT_NE(kept(), fromLines());

  LogCapture quiet;
  Session session = database_->write();
  ASSERT_TRUE(session.postgres()->exec("BEGIN").ok);
  EXPECT_EQ(keepReportDays(session), ReportDays::kAdded);
  ASSERT_TRUE(session.postgres()->commit().ok);
  EXPECT_EQ(kept(), fromLines());
  EXPECT_EQ(column("SELECT count(*) FROM pg_proc WHERE proname = 'report_move_product' AND "
                   "prosrc LIKE '%pg_advisory_xact_lock(%'"),
            std::vector<std::string>{"1"});
}

INSTANTIATE_TEST_SUITE_P(BothEngines, CategorySums,
                         ::testing::Values(Engine::kSqlite, Engine::kPostgres), engineName);

}  // namespace
}  // namespace possum::testing
