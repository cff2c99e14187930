// The reports of the shop API against figures worked out by hand from a small shop, on both
// engines: takings per day, ISO week and month, payment types, best sellers per product and
// per category, tax per rate, the end of a day with its refunds, CSV, and the day sums kept
// beside the sales staying right through every way the sales change.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "database/engine.h"
#include "database/first_start.h"
#include "database/invoice_store.h"
#include "database/kept_counts.h"
#include "database/postgres_database.h"
#include "database/report_days.h"
#include "database/shop_api_tables.h"
#include "database/sqlite_database.h"
#include "shop/api/report_periods.h"
#include "support/api_call.h"
#include "support/log_capture.h"
#include "support/postgres.h"
#include "support/temp_dir.h"

namespace possum::testing {
namespace {

// Each test of the fixture gets a new shop on the engine of its parameter, stores sales through
// the invoice store or plain SQL, and reads them back in two ways: as report answers from callApi
// and as rows of the kept sum tables. Report bodies are compared as whole texts in most tests, so
// the order of fields and the way numbers are written count as well as the figures. The tests of
// the kept sums read them with keptSums() and compare them with sums that keepReportDays makes
// again, or with those from before a change. Helpers take a session for one call and give it back,
// so a change is finished before the next reading. The last test needs no database and checks the
// calendar functions alone.
enum class Engine { kSqlite, kPostgres };

// Tax and total stand for the whole line, not for one piece, and total includes the tax. An empty
// taxIdent is a key of its own in the tax report.
struct Line {
  std::string product;
  double qty, tax, total;
  std::string taxIdent;
};

// The total and tax of the sale are taken as given, not added up from the lines, so the caller has
// to keep them in step wherever a test compares takings with lines. Sale 3 of recordYearEnd does
// so: 1.5 + 1.8 = 3.3 and 0.25 + 0.3 = 0.55.
Invoice sale(int64_t id, std::string date, std::string type, double total, double tax,
             std::vector<Line> lines = {}, double given = 0, double returned = 0) {
  Invoice invoice;
  invoice.ID = id;
  invoice.Date = std::move(date);
  invoice.CheckoutType = std::move(type);
  invoice.Total = total;
  invoice.Tax = tax;
  invoice.GivenCash = given;
  invoice.ReturnedCash = returned;
  // Makes the optional list exist even when no lines are given, so a sale without lines carries an
  // empty list and push_back below has something to add to.
  invoice.Positions.emplace();
  for (const Line& l : lines) {
    Position p;
    p.ProductID = l.product;
    p.Qty = l.qty;
    p.Tax = l.tax;
    p.Total = l.total;
    // The subtotal is the line without its tax: a total of 1.5 with a tax of 0.25 gives 1.25.
    p.Subtotal = l.total - l.tax;
    p.TaxIdent = l.taxIdent;
    invoice.Positions->push_back(p);
  }
  return invoice;
}

// A shop with the example data (products 1 Cake and 2 Cookie in /Sweets, 3 Burger and 4 Coke
// in /, the tax 0 "VAT 20") on the engine of the test.
class Reports : public ::testing::TestWithParam<Engine> {
 protected:
  // A fatal failure or a skip in here keeps the test body from running, so the tests may use shop_
  // and database_ without checking them. The tables have to be prepared before the shop is made on
  // top of them.
  void SetUp() override {
    LogCapture quiet;
    if (GetParam() == Engine::kPostgres) {
      SKIP_WITHOUT_POSTGRES();
      postgres_ = std::make_unique<ScratchPostgres>();
      auto pool = std::make_unique<PostgresDatabase>(postgres_->conninfo(), 4);
      ASSERT_TRUE(preparePostgresDatabase(*pool));
      // The pool is handed over only after its tables are prepared, since the move leaves the
      // local pointer empty.
      database_ = std::move(pool);
    } else {
      const std::string path = dir_.file("shop.db");
      ASSERT_TRUE(createNewDatabase(path).has_value());
      // SQLite is prepared through a connection of its own, in the order file, counts, shop
      // tables. Postgres does its preparation in the one call above.
      Session session(std::make_unique<Db>(path));
      ASSERT_NE(keepCounts(session), KeptCounts::kFailed);
      ASSERT_TRUE(prepareShopApiTables(session));
      database_ = std::make_unique<SqliteDatabase>(path);
    }
    // Dereferences database_, so both branches above must have set it by now.
    shop_ = std::make_unique<shop::Shop>(shop::Shop{*database_, dir_.file("uploads"), ""});
  }

  // Stores the sales the way the till does; an id already stored is replaced. A failed ASSERT
  // leaves only this helper, not the test that called it, so the test runs on with the failure
  // noted.
  void record(std::vector<Invoice> invoices) {
    LogCapture quiet;
    Session session = database_->write();
    ASSERT_TRUE(insertInvoices(session, Invoices{std::move(invoices), 0}));
  }

  // Goes past the invoice store, so nothing but the triggers in the database can carry the change
  // into the kept sums. The text may hold several statements parted by semicolons, as the tests
  // that rebuild tables use it.
  void sql(const std::string& text) {
    Session session = database_->write();
    Status status = onEngine(session, [&](auto& db) { return db.exec(text); });
    ASSERT_TRUE(status.ok) << text << ": " << status.error;
  }

  // Gives one text per row. A failing query is reported by EXPECT, since ASSERT cannot be used in
  // a function that returns a value, and the rows read until then are returned.
  std::vector<std::string> column(const std::string& query) {
    Session session = database_->read();
    std::vector<std::string> values;
    Status status = onEngine(session, [&](auto& db) {
      return db.forEachRow(query, [&](auto& row) {
        std::string value = "<null>";
        row.text(value);
        values.push_back(value);
      });
    });
    EXPECT_TRUE(status.ok) << query << ": " << status.error;
    // The queries name no order and the engines may give rows in different ones, so the texts are
    // sorted here to make two readings comparable.
    std::sort(values.begin(), values.end());
    return values;
  }

  // A kept sum of amounts in micro-units, summed over a group (or not): SQLite keeps it in two
  // columns standing for High * 10^9 + Low, joined here as the sums of these tests allow.
  std::string keptSum(const std::string& name, bool summed = true) {
    // The tables per day are read with GROUP BY and need sum(); the table per month is read row by
    // row and takes the bare column.
    const auto sum = [&](const std::string& column) {
      return summed ? "sum(" + column + ")" : column;
    };
    if (GetParam() == Engine::kPostgres) return sum(name);
    // High 2 and Low 500000000 give 2500000000 micro-units, which is 2500. The joined number has
    // to stay within SQLite's 64-bit integers, up to about 9.22 * 10^18, so this must not be read
    // while the twenty large sales of the test near the limit are stored: theirs come to about 2 *
    // 10^19.
    return "(" + sum(name + "High") + " * 1000000000 + " + sum(name + "Low") + ")";
  }

  // Written for use in a HAVING clause, as it compares the sum over the group.
  std::string keptNotZero(const std::string& name) { return keptSum(name) + " <> 0"; }

  // Every kept sum, one text per key, in order.
  std::vector<std::string> keptSums() {
    // Keys whose count has gone back to 0 are left out, because sums made afresh have no row for
    // them while a row of zeros may stay behind after a delete. For the sales per day a key is
    // still listed when an amount is not 0 although the count is, so that a leftover amount makes
    // the comparison fail.
    std::vector<std::string> all;
    for (const std::string& query :
         {"SELECT day || '|' || checkoutType || '|' || sum(sales) || '|' || " + keptSum("gross") +
              " || '|' || " + keptSum("tax") +
              " FROM reportSalesDays GROUP BY day, checkoutType HAVING sum(sales) <> 0 OR " +
              keptNotZero("gross") + " OR " + keptNotZero("tax"),
          "SELECT day || '|' || productId || '|' || sum(lines) || '|' || " + keptSum("qty") +
              " || '|' || " + keptSum("revenue") +
              " FROM reportProductDays GROUP BY day, productId HAVING sum(lines) <> 0",
          "SELECT day || '|' || taxIdent || '|' || sum(lines) || '|' || " + keptSum("tax") +
              " || '|' || " + keptSum("gross") +
              " FROM reportTaxDays GROUP BY day, taxIdent HAVING sum(lines) <> 0",
          "SELECT month || '|' || productId || '|' || lines || '|' || " +
              keptSum("qty", false) + " || '|' || " + keptSum("revenue", false) +
              " FROM reportProductMonths WHERE lines <> 0",
          "SELECT day || '|' || known || '|' || category || '|' || sum(lines) || '|' || " +
              keptSum("qty") + " || '|' || " + keptSum("revenue") +
              " FROM reportCategoryDays GROUP BY day, known, category HAVING sum(lines) <> 0"}) {
      // Rows are sorted within one query only; the queries follow one another in a fixed order, so
      // the whole list can still be compared element by element.
      for (std::string& row : column(query)) all.push_back(std::move(row));
    }
    return all;
  }

  // The format is chosen by the Accept header alone; the target is the same for JSON and CSV.
  ApiAnswer get(const std::string& target, bool csv = false) {
    std::vector<std::pair<std::string, std::string>> fields;
    if (csv) fields.emplace_back("Accept", "text/csv");
    return callApi(*shop_, "GET", "/api/v1/" + target, std::nullopt, fields);
  }

  // Sales over the turn of 2024 into 2025: 2024-12-29 is the Sunday that ends 2024-W52, and
  // 2024-12-30 the Monday that begins 2025-W01. Product 2 is deleted after its sale and
  // product 9 never existed; one sale is undated.
  void recordYearEnd() {
    // The five dated sales come to 0.7 + 0.1 + 0.2 + 3.3 + 5 = 9.3 with a tax of 0.1 + 0.02 + 0.03
    // + 0.55 = 0.7, the totals many expected answers below rest on. The undated sale is far larger
    // than these, so it would show at once if a range took it in. Changing a figure here changes
    // the expected texts of several tests.
    record({
        sale(6, "2024-12-28", "cash", 0.7, 0.1, {{"4", 1, 0.1, 0.7, "0"}}),
        sale(1, "2024-12-29 09:00", "cash", 0.1, 0.02, {{"1", 1, 0.02, 0.1, "0"}}),
        sale(2, "2024-12-30 10:00", "cash", 0.2, 0.03, {{"2", 2, 0.03, 0.2, "0"}}),
        sale(3, "2024-12-31T23:59", "card", 3.3, 0.55,
             {{"1", 1.5, 0.25, 1.5, "0"}, {"3", 1, 0.3, 1.8, "7"}}),
        sale(4, "2025-01-01 00:00", "card", 5, 0, {{"9", 4, 0, 5, ""}}),
        sale(5, "undated: ask Bob", "cash", 100, 10, {{"1", 10, 10, 100, "0"}}),
    });
    // Has to follow the sales: the line of sale 2 keeps the id "2" but finds no product any more,
    // so reports give it a null title and the category null instead of /Sweets.
    sql("DELETE FROM products WHERE id = '2'");
  }

  // Members are destroyed from the last to the first, so the shop goes before its database, the
  // database before the scratch server it is connected to, and the directory with the SQLite file
  // last. Keep this order when adding members.
  TempDir dir_{"reports"};
  std::unique_ptr<ScratchPostgres> postgres_;
  std::unique_ptr<Database> database_;
  std::unique_ptr<shop::Shop> shop_;
};

// The second field is the whole expected body; the CSV test puts its CSV text there too.
struct Case {
  const char* target;
  const char* json;
};

// The undated count is 1 in each of these answers, even for the year 2023 without sales, because a
// sale without a readable day belongs to no range. The periods list holds only periods that have
// sales.
TEST_P(Reports, TakingsPerDayWeekAndMonthAreExactAndLeaveUndatedSalesOut) {
  recordYearEnd();
  // The average is the gross by the number of sales: 9.3 / 5 = 1.86 over the whole range and 4.3 /
  // 4 = 1.075 for December. A week or month is given with its own first and last day even when the
  // range covers only part of it, as 2024-12-31 alone gives the week from 2024-12-30 to
  // 2025-01-05.
  const Case cases[] = {
      {"reports/takings?from=2024-12-28&to=2025-01-01",
       R"({"from":"2024-12-28","to":"2025-01-01","per":"day","periods":[)"
       R"({"period":"2024-12-28","first":"2024-12-28","last":"2024-12-28","sales":1,"gross":0.7,"tax":0.1,"net":0.6,"average":0.7},)"
       R"({"period":"2024-12-29","first":"2024-12-29","last":"2024-12-29","sales":1,"gross":0.1,"tax":0.02,"net":0.08,"average":0.1},)"
       R"({"period":"2024-12-30","first":"2024-12-30","last":"2024-12-30","sales":1,"gross":0.2,"tax":0.03,"net":0.17,"average":0.2},)"
       R"({"period":"2024-12-31","first":"2024-12-31","last":"2024-12-31","sales":1,"gross":3.3,"tax":0.55,"net":2.75,"average":3.3},)"
       R"({"period":"2025-01-01","first":"2025-01-01","last":"2025-01-01","sales":1,"gross":5,"tax":0,"net":5,"average":5}],)"
       R"("total":{"sales":5,"gross":9.3,"tax":0.7,"net":8.6,"average":1.86},"undated":1})"},
      // Whole ISO weeks, the last one reaching into the next year; 8.5 / 3 rounds to 2.833333.
      {"reports/takings?from=2024-12-01&to=2025-01-31&per=week",
       R"({"from":"2024-12-01","to":"2025-01-31","per":"week","periods":[)"
       R"({"period":"2024-W52","first":"2024-12-23","last":"2024-12-29","sales":2,"gross":0.8,"tax":0.12,"net":0.68,"average":0.4},)"
       R"({"period":"2025-W01","first":"2024-12-30","last":"2025-01-05","sales":3,"gross":8.5,"tax":0.58,"net":7.92,"average":2.833333}],)"
       R"("total":{"sales":5,"gross":9.3,"tax":0.7,"net":8.6,"average":1.86},"undated":1})"},
      {"reports/takings?from=2024-01-01&to=2025-12-31&per=month",
       R"({"from":"2024-01-01","to":"2025-12-31","per":"month","periods":[)"
       R"({"period":"2024-12","first":"2024-12-01","last":"2024-12-31","sales":4,"gross":4.3,"tax":0.7,"net":3.6,"average":1.075},)"
       R"({"period":"2025-01","first":"2025-01-01","last":"2025-01-31","sales":1,"gross":5,"tax":0,"net":5,"average":5}],)"
       R"("total":{"sales":5,"gross":9.3,"tax":0.7,"net":8.6,"average":1.86},"undated":1})"},
      // 0.1 + 0.2 is 0.3, not 0.30000000000000004; a range ends with the whole of its last
      // day, and a date written with a T counts as well as one with a blank.
      {"reports/takings?from=2024-12-29&to=2024-12-30&per=month",
       R"({"from":"2024-12-29","to":"2024-12-30","per":"month","periods":[)"
       R"({"period":"2024-12","first":"2024-12-01","last":"2024-12-31","sales":2,"gross":0.3,"tax":0.05,"net":0.25,"average":0.15}],)"
       R"("total":{"sales":2,"gross":0.3,"tax":0.05,"net":0.25,"average":0.15},"undated":1})"},
      {"reports/takings?from=2024-12-31&to=2024-12-31&per=week",
       R"({"from":"2024-12-31","to":"2024-12-31","per":"week","periods":[)"
       R"({"period":"2025-W01","first":"2024-12-30","last":"2025-01-05","sales":1,"gross":3.3,"tax":0.55,"net":2.75,"average":3.3}],)"
       R"("total":{"sales":1,"gross":3.3,"tax":0.55,"net":2.75,"average":3.3},"undated":1})"},
      {"reports/takings?from=2023-01-01&to=2023-12-31",
       R"({"from":"2023-01-01","to":"2023-12-31","per":"day","periods":[],)"
       R"("total":{"sales":0,"gross":0,"tax":0,"net":0,"average":0},"undated":1})"},
  };
  for (const Case& c : cases) {
    ApiAnswer answer = get(c.target);
    // EXPECT lets the loop run on after a mismatch, so one run shows which of the ranges differ;
    // the target in the message tells them apart.
    EXPECT_EQ(answer.status, 200) << c.target;
    EXPECT_EQ(answer.body, c.json) << c.target;
    EXPECT_EQ(*answer.header("Content-Type"), "application/json");
  }
}

// Revenue is the lines' total with tax, and quantities may be fractions. Product 1 was sold once
// for 0.1 and 1.5 times for 1.5, which gives 2 lines, quantity 2.5 and revenue 1.6. Product 9
// leads by quantity and by revenue when 2025-01-01 is in the range, and is missing from the
// answers for December alone.
TEST_P(Reports, PaymentTypesBestSellersAndTaxesOfARange) {
  recordYearEnd();
  // Taxes are added from the lines: rate 0 has the lines of sales 6, 1 and 2 and the first of sale
  // 3, so 0.7 + 0.1 + 0.2 + 1.5 = 2.5 gross and 0.1 + 0.02 + 0.03 + 0.25 = 0.4 tax. With 5 under
  // the empty identifier and 1.8 under 7 the total is 9.3, the same as the takings of that range.
  const Case cases[] = {
      {"reports/payment-types?from=2024-12-28&to=2025-01-01",
       R"({"from":"2024-12-28","to":"2025-01-01","types":[)"
       R"({"checkoutType":"card","sales":2,"gross":8.3,"tax":0.55,"net":7.75},)"
       R"({"checkoutType":"cash","sales":3,"gross":1,"tax":0.15,"net":0.85}],)"
       R"("total":{"sales":5,"gross":9.3,"tax":0.7,"net":8.6},"undated":1})"},
      // Product 2 is gone and 9 never was: both keep their ids, without a title. Equal
      // quantities go by id.
      {"reports/best-sellers?from=2024-12-28&to=2025-01-01",
       R"({"from":"2024-12-28","to":"2025-01-01","by":"quantity","group":"product","items":[)"
       R"({"productId":"9","title":null,"lines":1,"qty":4,"revenue":5},)"
       R"({"productId":"1","title":"Cake","lines":2,"qty":2.5,"revenue":1.6},)"
       R"({"productId":"2","title":null,"lines":1,"qty":2,"revenue":0.2},)"
       R"({"productId":"3","title":"Burger","lines":1,"qty":1,"revenue":1.8},)"
       R"({"productId":"4","title":"Coke","lines":1,"qty":1,"revenue":0.7}]})"},
      // Whole months come from the months' sums, the days around them from the days'.
      {"reports/best-sellers?from=2024-11-15&to=2025-01-01&by=revenue&limit=3",
       R"({"from":"2024-11-15","to":"2025-01-01","by":"revenue","group":"product","items":[)"
       R"({"productId":"9","title":null,"lines":1,"qty":4,"revenue":5},)"
       R"({"productId":"3","title":"Burger","lines":1,"qty":1,"revenue":1.8},)"
       R"({"productId":"1","title":"Cake","lines":2,"qty":2.5,"revenue":1.6}]})"},
      {"reports/best-sellers?from=2024-12-01&to=2025-01-31&limit=2",
       R"({"from":"2024-12-01","to":"2025-01-31","by":"quantity","group":"product","items":[)"
       R"({"productId":"9","title":null,"lines":1,"qty":4,"revenue":5},)"
       R"({"productId":"1","title":"Cake","lines":2,"qty":2.5,"revenue":1.6}]})"},
      // One calendar month: the database picks the best of its sums.
      {"reports/best-sellers?from=2024-12-01&to=2024-12-31&by=revenue",
       R"({"from":"2024-12-01","to":"2024-12-31","by":"revenue","group":"product","items":[)"
       R"({"productId":"3","title":"Burger","lines":1,"qty":1,"revenue":1.8},)"
       R"({"productId":"1","title":"Cake","lines":2,"qty":2.5,"revenue":1.6},)"
       R"({"productId":"4","title":"Coke","lines":1,"qty":1,"revenue":0.7},)"
       R"({"productId":"2","title":null,"lines":1,"qty":2,"revenue":0.2}]})"},
      {"reports/best-sellers?from=2024-12-01&to=2024-12-31&limit=2",
       R"({"from":"2024-12-01","to":"2024-12-31","by":"quantity","group":"product","items":[)"
       R"({"productId":"1","title":"Cake","lines":2,"qty":2.5,"revenue":1.6},)"
       R"({"productId":"2","title":null,"lines":1,"qty":2,"revenue":0.2}]})"},
      {"reports/best-sellers?from=2024-12-30&to=2025-02-28",
       R"({"from":"2024-12-30","to":"2025-02-28","by":"quantity","group":"product","items":[)"
       R"({"productId":"9","title":null,"lines":1,"qty":4,"revenue":5},)"
       R"({"productId":"2","title":null,"lines":1,"qty":2,"revenue":0.2},)"
       R"({"productId":"1","title":"Cake","lines":1,"qty":1.5,"revenue":1.5},)"
       R"({"productId":"3","title":"Burger","lines":1,"qty":1,"revenue":1.8}]})"},
      {"reports/best-sellers?from=2024-12-28&to=2025-01-01&by=revenue&limit=2",
       R"({"from":"2024-12-28","to":"2025-01-01","by":"revenue","group":"product","items":[)"
       R"({"productId":"9","title":null,"lines":1,"qty":4,"revenue":5},)"
       R"({"productId":"3","title":"Burger","lines":1,"qty":1,"revenue":1.8}]})"},
      {"reports/best-sellers?from=2024-12-29&to=2024-12-31&group=category",
       R"({"from":"2024-12-29","to":"2024-12-31","by":"quantity","group":"category","items":[)"
       R"({"category":"/Sweets","lines":2,"qty":2.5,"revenue":1.6},)"
       R"({"category":null,"lines":1,"qty":2,"revenue":0.2},)"
       R"({"category":"/","lines":1,"qty":1,"revenue":1.8}]})"},
      // Equal figures: a category before the lines of products that are gone.
      {"reports/best-sellers?from=2024-12-01&to=2024-12-31&group=category",
       R"({"from":"2024-12-01","to":"2024-12-31","by":"quantity","group":"category","items":[)"
       R"({"category":"/Sweets","lines":2,"qty":2.5,"revenue":1.6},)"
       R"({"category":"/","lines":2,"qty":2,"revenue":2.5},)"
       R"({"category":null,"lines":1,"qty":2,"revenue":0.2}]})"},
      {"reports/best-sellers?from=2024-12-28&to=2025-01-01&group=category&by=revenue",
       R"({"from":"2024-12-28","to":"2025-01-01","by":"revenue","group":"category","items":[)"
       R"({"category":null,"lines":2,"qty":6,"revenue":5.2},)"
       R"({"category":"/","lines":2,"qty":2,"revenue":2.5},)"
       R"({"category":"/Sweets","lines":2,"qty":2.5,"revenue":1.6}]})"},
      // The lines' own tax figures, named by the rate whose id the identifier is.
      {"reports/taxes?from=2024-12-28&to=2025-01-01",
       R"({"from":"2024-12-28","to":"2025-01-01","rates":[)"
       R"({"taxIdent":"","name":null,"percentage":null,"lines":1,"net":5,"tax":0,"gross":5},)"
       R"({"taxIdent":"0","name":"VAT 20","percentage":0.2,"lines":4,"net":2.1,"tax":0.4,"gross":2.5},)"
       R"({"taxIdent":"7","name":null,"percentage":null,"lines":1,"net":1.5,"tax":0.3,"gross":1.8}],)"
       R"("total":{"lines":6,"net":8.6,"tax":0.7,"gross":9.3}})"},
  };
  for (const Case& c : cases) {
    ApiAnswer answer = get(c.target);
    EXPECT_EQ(answer.status, 200) << c.target;
    EXPECT_EQ(answer.body, c.json) << c.target;
  }
}

// Sale 15 at 23:59 the evening before and sale 14 the day after stand just outside the day and
// must not count. The four inside give 12.5 + 8 - 4 - 8 = 8.5 gross and 2 + 1 - 0.5 - 1 = 1.5 tax.
TEST_P(Reports, EndOfDayCountsRefundsAndTheCashInTheDrawer) {
  record({
      sale(15, "2025-02-02 23:59", "cash", 50, 5),
      sale(10, "2025-02-03 09:00", "cash", 12.5, 2, {}, 20, 7.5),
      sale(11, "2025-02-03 10:00", "card", 8, 1),
      sale(12, "2025-02-03 11:00", "Cash", -4, -0.5, {}, 0, 4),
      sale(13, "2025-02-03 12:00", "card", -8, -1),
      sale(14, "2025-02-04", "cash", 99, 9),
  });
  // These rows tie sales 12 and 13 to the sales they take back and give the reasons listed in the
  // report. The first reason has a comma and quotes, so it has to be escaped in JSON and quoted in
  // CSV.
  sql("INSERT INTO refunds(id, refundOf, reason) VALUES (12, 10, 'broken, \"cup\"'), "
      "(13, 11, 'wrong')");
  ApiAnswer answer = get("reports/end-of-day?day=2025-02-03");
  EXPECT_EQ(answer.status, 200);
  // "Cash" and "cash" stay separate payment types, as they were written, yet both count for the
  // drawer: 12.5 - 4 = 8.5 expected. The money that changed hands agrees, as 20 was given and 7.5
  // + 4 = 11.5 returned. Types are ordered by their bytes, which puts the capital letter first.
  EXPECT_EQ(answer.body,
            R"({"day":"2025-02-03","sales":4,"gross":8.5,"tax":1.5,"net":7,"types":[)"
            R"({"checkoutType":"Cash","sales":1,"gross":-4,"tax":-0.5,"net":-3.5},)"
            R"({"checkoutType":"card","sales":2,"gross":0,"tax":0,"net":0},)"
            R"({"checkoutType":"cash","sales":1,"gross":12.5,"tax":2,"net":10.5}],)"
            R"("refunds":{"sales":2,"gross":-12,"tax":-1.5,"net":-10.5,"items":[)"
            R"({"number":12,"refundOf":10,"checkoutType":"Cash","gross":-4,"tax":-0.5,"reason":"broken, \"cup\""},)"
            R"({"number":13,"refundOf":11,"checkoutType":"card","gross":-8,"tax":-1,"reason":"wrong"}]},)"
            R"("cash":{"sales":12.5,"refunds":-4,"expected":8.5,"given":20,"returned":11.5}})");

  ApiAnswer csv = get("reports/end-of-day?day=2025-02-03", true);
  EXPECT_EQ(csv.status, 200);
  EXPECT_EQ(*csv.header("Content-Type"), "text/csv; charset=utf-8; header=present");
  // The CSV puts payment types, refunds, the total and the expected cash into one table, told
  // apart by the first column; columns that do not apply to a row stay empty. A quote inside a
  // quoted field is doubled, and lines end with a carriage return and a line feed.
  EXPECT_EQ(csv.body,
            "line,checkoutType,number,refundOf,sales,gross,tax,net,reason\r\n"
            "payment type,Cash,,,1,-4,-0.5,-3.5,\r\n"
            "payment type,card,,,2,0,0,0,\r\n"
            "payment type,cash,,,1,12.5,2,10.5,\r\n"
            "refund,Cash,12,10,1,-4,-0.5,-3.5,\"broken, \"\"cup\"\"\"\r\n"
            "refund,card,13,11,1,-8,-1,-7,wrong\r\n"
            "total,,,,4,8.5,1.5,7,\r\n"
            "cash expected,cash,,,,8.5,,,\r\n");

  // A day without sales is answered with zeros and empty lists, not with an error or missing
  // fields.
  EXPECT_EQ(get("reports/end-of-day?day=2025-02-05").body,
            R"({"day":"2025-02-05","sales":0,"gross":0,"tax":0,"net":0,"types":[],)"
            R"("refunds":{"sales":0,"gross":0,"tax":0,"net":0,"items":[]},)"
            R"("cash":{"sales":0,"refunds":0,"expected":0,"given":0,"returned":0}})");
}

TEST_P(Reports, CsvAnswersHaveAHeaderRowAndQuoteWhatNeedsIt) {
  // The payment type holds a comma and quotes, the tax identifier only a comma; both need quoting.
  // 2025-03-03 is a Monday, so week 2025-W10 begins on the day of the sale.
  record({sale(1, "2025-03-03", "card, \"gold\"", 2.5, 0.5, {{"1", 1, 0.5, 2.5, "0,a"}})});
  // CSV has no null, so the column "known" tells whether the product or category is there. The
  // total and the undated count of the JSON answer are not in the CSV, and a range without sales
  // leaves the header row alone.
  const Case cases[] = {
      {"reports/takings?from=2025-03-01&to=2025-03-31&per=week",
       "period,first,last,sales,gross,tax,net,average\r\n"
       "2025-W10,2025-03-03,2025-03-09,1,2.5,0.5,2,2.5\r\n"},
      {"reports/payment-types?from=2025-03-01&to=2025-03-31",
       "checkoutType,sales,gross,tax,net\r\n\"card, \"\"gold\"\"\",1,2.5,0.5,2\r\n"},
      {"reports/best-sellers?from=2025-03-01&to=2025-03-31",
       "productId,title,known,lines,qty,revenue\r\n1,Cake,true,1,1,2.5\r\n"},
      {"reports/best-sellers?from=2025-03-01&to=2025-03-31&group=category",
       "category,known,lines,qty,revenue\r\n/Sweets,true,1,1,2.5\r\n"},
      {"reports/taxes?from=2025-03-01&to=2025-03-31",
       "taxIdent,name,percentage,lines,net,tax,gross\r\n\"0,a\",,,1,2,0.5,2.5\r\n"},
      {"reports/takings?from=2025-04-01&to=2025-04-30",
       "period,first,last,sales,gross,tax,net,average\r\n"},
  };
  for (const Case& c : cases) {
    ApiAnswer answer = get(c.target, true);
    EXPECT_EQ(answer.status, 200) << c.target;
    EXPECT_EQ(answer.body, c.json) << c.target;
  }
}

// Each request has one thing wrong, so the field named in the answer is certain. 2025-02-30 is
// well formed but no day of the calendar, 2025-1-1 lacks digits, an empty value is refused like a
// missing one, and a range that ends before it begins is put down to "to".
TEST_P(Reports, RefusedParametersAreNamed) {
  const struct {
    const char* target;
    const char* field;
  } cases[] = {
      {"reports/takings?to=2025-01-01", "from"},
      {"reports/takings?from=2025-01-01", "to"},
      {"reports/takings?from=2025-02-30&to=2025-03-01", "from"},
      {"reports/takings?from=2025-1-1&to=2025-03-01", "from"},
      {"reports/takings?from=2025-03-02&to=2025-03-01", "to"},
      {"reports/takings?from=2025-03-01&to=2025-03-01&per=year", "per"},
      {"reports/payment-types?from=2025-03-01&to=tomorrow", "to"},
      {"reports/best-sellers?from=2025-03-01&to=2025-03-01&by=price", "by"},
      {"reports/best-sellers?from=2025-03-01&to=2025-03-01&group=shelf", "group"},
      {"reports/best-sellers?from=2025-03-01&to=2025-03-01&limit=0", "limit"},
      {"reports/best-sellers?from=2025-03-01&to=2025-03-01&limit=501", "limit"},
      {"reports/best-sellers?from=2025-03-01&to=2025-03-01&limit=ten", "limit"},
      {"reports/taxes?from=&to=2025-03-01", "from"},
      {"reports/end-of-day", "day"},
      {"reports/end-of-day?day=2025-13-01", "day"},
  };
  for (const auto& c : cases) {
    ApiAnswer answer = get(c.target);
    EXPECT_EQ(answer.status, 400) << c.target;
    // Kept in a variable because field points into it; a temporary would be gone before its text
    // is read.
    const JsonValue json = answer.json();
    const JsonValue* field = json.find("field");
    // Stops here when the answer names no field, since the next line reads through the pointer.
    ASSERT_NE(field, nullptr) << c.target << ": " << answer.body;
    EXPECT_EQ(field->text, c.field) << c.target << ": " << answer.body;
  }
}

// The kept sums against sums made afresh from the stored rows, after each change.
TEST_P(Reports, DaySumsStayRightThroughReplacementsDeletesAndPlainSql) {
  const auto snapshot = [&] { return keptSums(); };
  // Drops a trigger, so that the next preparation makes the sums afresh from the rows.
  const auto fresh = [&] {
    // With the trigger gone keepReportDays finds its set incomplete and makes the sums again.
    // Without this step it would find everything present, and the kept sums would only be compared
    // with themselves. Postgres has one trigger here and SQLite one for inserts, hence the two
    // names.
    sql(GetParam() == Engine::kPostgres ? "DROP TRIGGER reportDays_line ON invoicePositions"
                                        : "DROP TRIGGER reportDays_line_insert");
    LogCapture quiet;
    Session session = database_->write();
    // On Postgres the caller opens the transaction for keepReportDays and commits it; on SQLite
    // session.postgres() is null and neither is done here.
    if (PgDb* pg = session.postgres()) {
      EXPECT_TRUE(pg->exec("BEGIN").ok);
    }
    EXPECT_EQ(keepReportDays(session), ReportDays::kAdded);
    if (PgDb* pg = session.postgres()) {
      // Must come before the snapshot, which reads through another session and sees only what is
      // committed.
      EXPECT_TRUE(pg->commit().ok);
    }
    return snapshot();
  };

  // The changes build on one another in the same shop: a later one relies on the sales, dates and
  // lines the earlier ones left, so they cannot be reordered or dropped one by one.
  const struct {
    const char* what;
    std::function<void()> change;
  } changes[] = {
      {"sales recorded", [&] { recordYearEnd(); }},
      {"a sale stored again under its number with another day, type and lines",
       [&] {
         // Sale 3 was a card sale of 3.3 on 2024-12-31. Its figures have to leave that day and
         // type and appear under the voucher on 2025-01-02, and lines already stored for it move
         // to the new day along with it.
         record({sale(3, "2025-01-02 08:00", "voucher", 1.25, 0.25,
                      {{"4", 2, 0.25, 1.25, "0"}})});
       }},
      {"the same sale sent again", [&] {
         // Sending the same sale twice must not count it twice: the report at the end of the test
         // still has one voucher sale of 1.25.
         record({sale(3, "2025-01-02 08:00", "voucher", 1.25, 0.25,
                      {{"4", 2, 0.25, 1.25, "0"}})});
       }},
      {"a sale deleted as the till deletes", [&] {
         // The session ends with this function, so the delete is finished before the kept sums are
         // read.
         LogCapture quiet;
         Session session = database_->write();
         ASSERT_TRUE(deleteInvoice(session, 1));
       }},
      {"a date moved by plain SQL", [&] { sql("UPDATE invoices SET date = '2024-11-11' WHERE id = 2"); }},
      {"a date made undated", [&] { sql("UPDATE invoices SET date = 'soon' WHERE id = 6"); }},
      {"a line changed and one deleted by plain SQL", [&] {
         // Changes an amount and a key at once: the line's quantity goes from 4 to 3, and its tax
         // sums move from the empty identifier to 9.
         sql("UPDATE invoicePositions SET qty = '3.000000', taxIdent = '9' WHERE invoiceId = 4");
         sql("DELETE FROM invoicePositions WHERE productId = '2'");
       }},
      {"an invoice deleted, its lines left", [&] { sql("DELETE FROM invoices WHERE id = 4"); }},
      {"an invoice made again for lines left behind", [&] {
         // Invoice 4 was deleted in the step before and its line then had no day to count under.
         // With the invoice back, the same line has to count again, now on 2025-01-05 instead of
         // 2025-01-01.
         sql("INSERT INTO invoices(id, date, totalCash, tax) VALUES (4, '2025-01-05', '2.99', '1')");
       }},
  };
  for (const auto& c : changes) {
    c.change();
    // Has to be read before fresh(), which writes the sums anew. Because fresh() also restores the
    // trigger, the next change starts from right sums, and a failure points to the change that
    // caused it.
    const std::vector<std::string> kept = snapshot();
    EXPECT_EQ(kept, fresh()) << "after " << c.what;
  }
  // Nothing was left out by both: the replaced sale counts under its new day only.
  EXPECT_EQ(get("reports/payment-types?from=2025-01-02&to=2025-01-02").body,
            R"({"from":"2025-01-02","to":"2025-01-02","types":[)"
            R"({"checkoutType":"voucher","sales":1,"gross":1.25,"tax":0.25,"net":1}],)"
            R"("total":{"sales":1,"gross":1.25,"tax":0.25,"net":1},"undated":2})");
}

// Amounts just below the limit, twenty on one day: their sums pass 64 bits of micro-units and
// come out exact in every report, the same on both engines; taking the sales away again leaves
// every kept sum as it was, to the micro-unit.
TEST_P(Reports, AmountsNearTheLimitAreSummedExactlyAndTakenBackExactly) {
  recordYearEnd();
  // Read before the large sales are stored, while the sums still fit the joined form of keptSum;
  // the second reading waits until those sales are gone.
  const std::vector<std::string> keptBefore = keptSums();
  // The expected cases and the answers from before are matched to these by position, so a new
  // target must keep all three in step.
  const char* targets[] = {
      "reports/takings?from=2024-12-31&to=2024-12-31",
      "reports/payment-types?from=2024-12-28&to=2025-01-01",
      "reports/end-of-day?day=2024-12-31",
      "reports/best-sellers?from=2024-12-01&to=2024-12-31&by=revenue&limit=1",
      "reports/best-sellers?from=2024-11-15&to=2025-01-01&limit=1",
      "reports/best-sellers?from=2024-12-01&to=2024-12-31&group=category&by=revenue&limit=1",
      "reports/taxes?from=2024-12-31&to=2024-12-31",
  };
  std::vector<std::string> answersBefore;
  for (const char* target : targets) answersBefore.push_back(get(target).body);

  std::vector<Invoice> large;
  // Twenty sales of 999999999999.75 make 19999999999995, in micro-units about 2 * 10^19. The
  // largest signed 64-bit number is about 9.22 * 10^18, which ten of them already pass.
  for (int64_t id = 100; id < 120; ++id) {
    // The fractions .75 and .5 are exact in a double at this size, so the amounts go in without
    // rounding and a difference in the answer comes from the summing.
    large.push_back(sale(id, "2024-12-31 12:00", "cash", 999999999999.75, 199999999999.5,
                         {{"1", 999999999999.5, 199999999999.5, 999999999999.75, "0"}},
                         999999999999.75, 0));
  }
  record(large);

  // The card sale of 3.3 on the same day must survive beside the large ones: 19999999999995 + 3.3
  // = 19999999999998.3, and with the tax of 3999999999990.55 taken off the net is
  // 16000000000007.75. Divided by 21 sales this averages 952380952380.871429, rounded to six
  // decimals.
  const Case cases[] = {
      {targets[0],
       R"({"from":"2024-12-31","to":"2024-12-31","per":"day","periods":[)"
       R"({"period":"2024-12-31","first":"2024-12-31","last":"2024-12-31","sales":21,)"
       R"("gross":19999999999998.3,"tax":3999999999990.55,"net":16000000000007.75,)"
       R"("average":952380952380.871429}],"total":{"sales":21,"gross":19999999999998.3,)"
       R"("tax":3999999999990.55,"net":16000000000007.75,"average":952380952380.871429},)"
       R"("undated":1})"},
      {targets[1],
       R"({"from":"2024-12-28","to":"2025-01-01","types":[)"
       R"({"checkoutType":"card","sales":2,"gross":8.3,"tax":0.55,"net":7.75},)"
       R"({"checkoutType":"cash","sales":23,"gross":19999999999996,"tax":3999999999990.15,)"
       R"("net":16000000000005.85}],"total":{"sales":25,"gross":20000000000004.3,)"
       R"("tax":3999999999990.7,"net":16000000000013.6},"undated":1})"},
      {targets[2],
       R"({"day":"2024-12-31","sales":21,"gross":19999999999998.3,"tax":3999999999990.55,)"
       R"("net":16000000000007.75,"types":[)"
       R"({"checkoutType":"card","sales":1,"gross":3.3,"tax":0.55,"net":2.75},)"
       R"({"checkoutType":"cash","sales":20,"gross":19999999999995,"tax":3999999999990,)"
       R"("net":16000000000005}],"refunds":{"sales":0,"gross":0,"tax":0,"net":0,"items":[]},)"
       R"("cash":{"sales":19999999999995,"refunds":0,"expected":19999999999995,)"
       R"("given":19999999999995,"returned":0}})"},
      {targets[3],
       R"({"from":"2024-12-01","to":"2024-12-31","by":"revenue","group":"product","items":[)"
       R"({"productId":"1","title":"Cake","lines":22,"qty":19999999999992.5,)"
       R"("revenue":19999999999996.6}]})"},
      {targets[4],
       R"({"from":"2024-11-15","to":"2025-01-01","by":"quantity","group":"product","items":[)"
       R"({"productId":"1","title":"Cake","lines":22,"qty":19999999999992.5,)"
       R"("revenue":19999999999996.6}]})"},
      {targets[5],
       R"({"from":"2024-12-01","to":"2024-12-31","by":"revenue","group":"category","items":[)"
       R"({"category":"/Sweets","lines":22,"qty":19999999999992.5,)"
       R"("revenue":19999999999996.6}]})"},
      {targets[6],
       R"({"from":"2024-12-31","to":"2024-12-31","rates":[)"
       R"({"taxIdent":"0","name":"VAT 20","percentage":0.2,"lines":21,"net":16000000000006.25,)"
       R"("tax":3999999999990.25,"gross":19999999999996.5},)"
       R"({"taxIdent":"7","name":null,"percentage":null,"lines":1,"net":1.5,"tax":0.3,)"
       R"("gross":1.8}],"total":{"lines":22,"net":16000000000007.75,"tax":3999999999990.55,)"
       R"("gross":19999999999998.3}})"},
  };
  for (const Case& c : cases) {
    const ApiAnswer answer = get(c.target);
    EXPECT_EQ(answer.status, 200) << c.target;
    EXPECT_EQ(answer.body, c.json) << c.target;
  }

  {
    // The inner block gives the write session back before the sums and reports are read again.
    LogCapture quiet;
    Session session = database_->write();
    for (int64_t id = 100; id < 120; ++id) ASSERT_TRUE(deleteInvoice(session, id));
  }
  // Compared as text, so a single micro-unit left over from adding and taking away would fail
  // here.
  EXPECT_EQ(keptSums(), keptBefore);
  for (std::size_t i = 0; i < std::size(targets); ++i) {
    EXPECT_EQ(get(targets[i]).body, answersBefore[i]) << targets[i];
  }
}

// Another program may write any text into the till's tables: a barcode in the amount, as many
// digits as it likes. The kept sums stay whole numbers that overflow nowhere (such a text counts
// as 0, on both engines alike), and taking the rows away leaves them exactly as they were.
TEST_P(Reports, AmountsWrittenByOtherProgramsNeverBreakTheKeptSums) {
  recordYearEnd();
  const std::vector<std::string> keptBefore = keptSums();
  // Kept to compare with the answers after the odd rows are deleted, so the year-end sales have to
  // come out untouched.
  const std::string before = get("reports/takings?from=2024-12-31&to=2024-12-31").body;
  const std::string endOfDayBefore = get("reports/end-of-day?day=2024-12-31").body;
  // The first three totals would each fit 64 bits as about 4 * 10^18 micro-units, but not when
  // added together. Sales 203 and 204 carry opposite amounts and cancel out. The other texts try
  // the ends of the 64-bit range, an exponent, a leading blank and a plus sign.
  sql("INSERT INTO invoices(id, date, checkoutType, totalCash, tax, givenCash) VALUES "
      "(200, '2024-12-31', 'card', '4006381333931.000000', '4006381333931', "
      "'-9223372036854775808'), "
      "(201, '2024-12-31', 'card', '4006381333931.000000', '1e300', '9223372036854775807'), "
      "(202, '2024-12-31', 'card', '4006381333931.000000', ' 1', '+2'), "
      "(203, '2024-12-31', 'card', '999999999999.999999', '-999999999999.999999', '0'), "
      "(204, '2024-12-31', 'card', '-999999999999.999999', '999999999999.999999', '0')");
  // The texts '1.5.5' and '12abc' begin like numbers: a plain cast in SQLite would take the
  // leading part, while one in Postgres would fail and refuse the insert. The statement has to
  // succeed on both, although the triggers do their sums within it.
  sql("INSERT INTO invoicePositions(invoiceId, productId, qty, tax, total, taxIdent) VALUES "
      "(200, '1', '4006381333931', '-9223372036854775808', '99999999999999999999', '0'), "
      "(201, '1', '4006381333931', '1.5.5', '12abc', '0'), "
      "(203, '1', '999999999999.999999', '999999999999.999999', '999999999999.999999', '0'), "
      "(204, '1', '-999999999999.999999', '-999999999999.999999', '-999999999999.999999', '0')");
  // The five sales count; their amounts come to nothing.
  EXPECT_EQ(get("reports/takings?from=2024-12-31&to=2024-12-31").body,
            R"({"from":"2024-12-31","to":"2024-12-31","per":"day","periods":[)"
            R"({"period":"2024-12-31","first":"2024-12-31","last":"2024-12-31","sales":6,)"
            R"("gross":3.3,"tax":0.55,"net":2.75,"average":0.55}],"total":{"sales":6,)"
            R"("gross":3.3,"tax":0.55,"net":2.75,"average":0.55},"undated":1})");
  const ApiAnswer endOfDay = get("reports/end-of-day?day=2024-12-31");
  EXPECT_EQ(endOfDay.status, 200);
  EXPECT_NE(endOfDay.body.find(R"("sales":6,"gross":3.3,"tax":0.55,"net":2.75,)"),
            std::string::npos)
      << endOfDay.body;
  // The year-end sales have the numbers 1 to 6, so this limit takes only the rows added here.
  sql("DELETE FROM invoicePositions WHERE invoiceId >= 200");
  sql("DELETE FROM invoices WHERE id >= 200");
  EXPECT_EQ(keptSums(), keptBefore);
  EXPECT_EQ(get("reports/takings?from=2024-12-31&to=2024-12-31").body, before);
  EXPECT_EQ(get("reports/end-of-day?day=2024-12-31").body, endOfDayBefore);
}

// A database kept by an earlier version held each sum whole, in one 64-bit column: the next
// start makes the kept sums anew, in the present form, from the stored sales.
TEST_P(Reports, KeptSumsOfAnEarlierVersionAreMadeAnew) {
  recordYearEnd();
  const std::vector<std::string> kept = keptSums();
  if (GetParam() == Engine::kPostgres) {
    // The column types are put back to bigint, and the gross sums are set to 0 so that they can
    // match the earlier reading only if they are really made again from the sales.
    sql("ALTER TABLE reportProductDays ALTER COLUMN revenue TYPE bigint; "
        "ALTER TABLE reportProductMonths ALTER COLUMN revenue TYPE bigint; "
        "ALTER TABLE reportCategoryDays ALTER COLUMN revenue TYPE bigint; "
        "UPDATE reportSalesDays SET gross = 0");
  } else {
    // Puts one column each for gross and tax where the present form has a High and a Low. The new
    // table is empty, so the later comparison needs it both reshaped and filled.
    sql("DROP TABLE reportSalesDays; CREATE TABLE reportSalesDays (day TEXT NOT NULL, "
        "checkoutType TEXT NOT NULL, sales INTEGER NOT NULL, gross INTEGER NOT NULL, "
        "tax INTEGER NOT NULL, PRIMARY KEY (day, checkoutType)) WITHOUT ROWID");
  }
  LogCapture quiet;
  Session session = database_->write();
  PgDb* pg = session.postgres();
  if (pg) {
    ASSERT_TRUE(pg->exec("BEGIN").ok);
  }
  // kAdded says that the sums were made again although the triggers had not been dropped; the form
  // of the tables alone is enough to bring this about.
  EXPECT_EQ(keepReportDays(session), ReportDays::kAdded);
  if (pg) {
    ASSERT_TRUE(pg->commit().ok);
  }
  // A second call finds the present form and leaves it, so the rebuilding happens once and not at
  // each start.
  EXPECT_EQ(keepReportDays(session), ReportDays::kPresent);
  EXPECT_EQ(keptSums(), kept);
}

INSTANTIATE_TEST_SUITE_P(BothEngines, Reports,
                         ::testing::Values(Engine::kSqlite, Engine::kPostgres),
                         [](const ::testing::TestParamInfo<Engine>& info) {
                           // The text becomes the end of the test's name, where GoogleTest allows
                           // only letters, digits and underscores and wants each name once.
                           return info.param == Engine::kSqlite ? "Sqlite" : "Postgres";
                         });

// An ISO week belongs to the year its Thursday falls in. The week of Sunday 2021-01-03 has its
// Thursday on 2020-12-31 and is 2020-W53; the week of Monday 2024-12-30 has it on 2025-01-02 and
// is 2025-W01. The February cases check the last day of the month in a leap year and in an
// ordinary one.
TEST(ReportPeriods, IsoWeeksAndMonthsOfADay) {
  using shop::api::Period;
  const struct {
    const char* day;
    Period per;
    const char* name;
    const char* first;
    const char* last;
  } cases[] = {
      {"2024-12-29", Period::kWeek, "2024-W52", "2024-12-23", "2024-12-29"},
      {"2024-12-30", Period::kWeek, "2025-W01", "2024-12-30", "2025-01-05"},
      {"2021-01-03", Period::kWeek, "2020-W53", "2020-12-28", "2021-01-03"},
      {"2021-01-04", Period::kWeek, "2021-W01", "2021-01-04", "2021-01-10"},
      {"2026-12-31", Period::kWeek, "2026-W53", "2026-12-28", "2027-01-03"},
      {"2024-02-29", Period::kMonth, "2024-02", "2024-02-01", "2024-02-29"},
      {"2023-02-10", Period::kMonth, "2023-02", "2023-02-01", "2023-02-28"},
      {"2024-12-31", Period::kMonth, "2024-12", "2024-12-01", "2024-12-31"},
      {"2024-07-04", Period::kDay, "2024-07-04", "2024-07-04", "2024-07-04"},
  };
  for (const auto& c : cases) {
    const shop::api::PeriodOfDay period = shop::api::periodOf(c.day, c.per);
    EXPECT_EQ(period.name, c.name) << c.day;
    EXPECT_EQ(period.first, c.first) << c.day;
    EXPECT_EQ(period.last, c.last) << c.day;
  }
  // A year that ends a century is a leap year only if 400 divides it: 2000 is one, and 1900 in the
  // list below is not.
  for (const char* day : {"2024-02-29", "2000-02-29", "2025-12-31"}) {
    EXPECT_TRUE(shop::api::isCalendarDay(day)) << day;
  }
  // Besides days the calendar lacks, these have a month 00, a month of one digit, a blank at the
  // end and a full-width digit at the start, which looks like a 2 but is other bytes.
  for (const char* day : {"2023-02-29", "1900-02-29", "2025-00-10", "2025-04-31", "2025-4-01",
                          "2025-04-01 ", "２025-04-01"}) {
    EXPECT_FALSE(shop::api::isCalendarDay(day)) << day;
  }
}

}  // namespace
}  // namespace possum::testing
