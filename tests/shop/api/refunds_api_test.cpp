// Refunds through the shop API on both engines: the stock comes back once, never more than was
// sold, also when refunds race; the refunded sale stays as it was.
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "database/invoice_store.h"
#include "database/refund_store.h"
#include "shop/api/sales_fixture.h"

namespace possum::testing {
namespace {

// Sale 10: three croissants at 2.00 (total 6.00, tax 0.54) and one coffee at 3.33.
constexpr const char* kSale =
    R"({"number":10,"date":"2026-12-17 09:30","checkoutStatus":"paid","checkoutType":"card",)"
    R"("total":9.33,"tax":0.84,"table":"3","lines":[)"
    R"({"productId":"croissant","quantity":3,"subtotal":5.46,"total":6,"tax":0.54},)"
    R"({"productId":"coffee","quantity":1,"subtotal":3.03,"total":3.33,"tax":0.3}]})";

// Each test starts after sale 10, with 7 croissants and 99 coffees left in stock, and refunds it
// through the API. The stock is read from the database and the sale through the API, so both sides
// of a refund are checked.
class RefundsApi : public ShopOnEngine {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ShopOnEngine::SetUp());
    // A skip in the base SetUp returns only from that function; without this line the SQL below
    // would run with no engine set up.
    if (IsSkipped()) return;
    sql("INSERT INTO products(id, title, stockqty) VALUES ('croissant', 'Croissant', "
        "'10.000000'), ('coffee', 'Coffee', '100.000000')");
    ASSERT_EQ(call("POST", "/api/v1/sales", kSale).status, 201);
    // Kept before any refund is made, so its list of refunds is still empty; originalWith()
    // depends on that.
    original_ = call("GET", "/api/v1/sales/10").body;
  }
  std::string stock(const std::string& product) {
    return value("SELECT stockqty FROM products WHERE id = '" + product + "'");
  }
  // Refunds sale 10 unless another number is given; the body is sent as it stands, so tests can
  // also send what must be refused.
  ApiAnswer refund(const std::string& body, const std::string& number = "10") {
    return call("POST", "/api/v1/sales/" + number + "/refunds", body);
  }
  // The refunded sale as it was recorded, with `refunds` as its list of refunds.
  std::string originalWith(const std::string& refunds) {
    std::string text = original_;
    // The 12 is the length of the text "refunds":[] with its quotes. If the sale had no empty
    // list, rfind() would find nothing and replace() would throw, so the mistake can't pass
    // unnoticed.
    text.replace(text.rfind("\"refunds\":[]"), 12, "\"refunds\":[" + refunds + "]");
    return text;
  }
  std::string original_;
};

TEST_P(RefundsApi, APartRefundGivesItsShareBackAndLeavesTheSaleAsItWas) {
  const ApiAnswer first =
      refund(R"({"reason":"burnt","date":"2026-12-17 10:00","lines":[{"line":0,"quantity":1}]})");
  ASSERT_EQ(first.status, 201) << first.body;
  // A refund is recorded as a sale of its own, with a number from a range that starts at
  // 1000000000, far from the till's sale 10.
  EXPECT_EQ(*first.header("Location"), "/api/v1/sales/1000000000");
  const JsonValue made = first.json();
  EXPECT_EQ(made.find("refundOf")->text, "10");
  EXPECT_EQ(made.find("reason")->text, "burnt");
  EXPECT_EQ(made.find("checkoutType")->text, "card");
  ASSERT_EQ(made.find("lines")->items.size(), 1u);
  const JsonValue& line = made.find("lines")->items[0];
  EXPECT_EQ(line.find("refundsLine")->text, "0");
  // Quantities and amounts of a refund are negative. One of three croissants takes a third of
  // each: 6.00 gives 2, 5.46 gives 1.82 and 0.54 gives 0.18.
  EXPECT_EQ(line.find("quantity")->text, "-1");
  EXPECT_EQ(line.find("total")->text, "-2");
  EXPECT_EQ(line.find("subtotal")->text, "-1.82");
  EXPECT_EQ(line.find("tax")->text, "-0.18");
  EXPECT_EQ(made.find("total")->text, "-2");
  // The sale left 7 of the 10 croissants, and one has come back.
  EXPECT_EQ(stock("croissant"), "8.000000");

  // The rest of the sale: the croissants' line gives back exactly what is left of it.
  const ApiAnswer rest = refund(R"({"reason":"closing early"})");
  ASSERT_EQ(rest.status, 201) << rest.body;
  const JsonValue all = rest.json();
  // A refund without lines takes whatever is left of every line: two croissants for 4.00 and the
  // coffee for 3.33, together 7.33. The subtotal is 5.46 less the 1.82 already given back, which
  // is 3.64.
  ASSERT_EQ(all.find("lines")->items.size(), 2u);
  EXPECT_EQ(all.find("lines")->items[0].find("quantity")->text, "-2");
  EXPECT_EQ(all.find("lines")->items[0].find("total")->text, "-4");
  EXPECT_EQ(all.find("lines")->items[0].find("subtotal")->text, "-3.64");
  EXPECT_EQ(all.find("lines")->items[1].find("refundsLine")->text, "1");
  EXPECT_EQ(all.find("total")->text, "-7.33");
  EXPECT_EQ(stock("croissant"), "10.000000");
  EXPECT_EQ(stock("coffee"), "100.000000");

  // With nothing left to refund, the request is refused and the stock must not rise again.
  const ApiAnswer none = refund(R"({"reason":"again"})");
  EXPECT_EQ(none.status, 409) << none.body;
  EXPECT_EQ(stock("croissant"), "10.000000");

  // Apart from the two numbers in its list of refunds, the sale must read exactly as before the
  // first refund.
  EXPECT_EQ(call("GET", "/api/v1/sales/10").body, originalWith("1000000000,1000000001"));
  // The till's listing shows the refunds as the invoices they are.
  Session session = database_->read();
  Invoices listed;
  ASSERT_TRUE(loadInvoices(session, listed, 10, 0));
  // The sale and its two refunds, with the newest first.
  ASSERT_EQ(listed.Invoices->size(), 3u);
  EXPECT_EQ((*listed.Invoices)[0].ID, 1000000001);
  EXPECT_EQ((*listed.Invoices)[0].Total, -7.33);
  EXPECT_EQ((*listed.Invoices)[1].Total, -2);
}

TEST_P(RefundsApi, RefusesWhatCannotBeRefunded) {
  // Gives back the only coffee first, so that asking for it again below is a refusal for want of
  // anything left.
  ASSERT_EQ(refund(R"({"reason":"r","lines":[{"line":1,"quantity":1}]})").status, 201);
  // The status tells the kinds of refusal apart: 400 for a request that is malformed or names a
  // line the sale doesn't have, 409 for one that asks for more than is left or refunds a refund,
  // and 404 for an unknown sale. Two entries for one line count together: 2 and 2 exceed the 3
  // sold, and the second entry is named.
  const struct {
    std::string number;
    std::string body;
    int status;
    std::string field;
  } cases[] = {
      {"10", R"({"lines":[{"line":0,"quantity":1}]})", 400, "reason"},
      {"10", R"({"reason":"","lines":[{"line":0,"quantity":1}]})", 400, "reason"},
      {"10", R"({"reason":"r","lines":[]})", 400, "lines"},
      {"10", R"({"reason":"r","lines":[{"line":0}]})", 400, "lines[0].quantity"},
      {"10", R"({"reason":"r","lines":[{"line":0,"quantity":0}]})", 400, "lines[0].quantity"},
      {"10", R"({"reason":"r","lines":[{"line":-1,"quantity":1}]})", 400, "lines[0].line"},
      {"10", R"({"reason":"r","lines":[{"line":0,"quantity":1},{"line":2,"quantity":1}]})", 400,
       "lines[1].line"},
      {"10", R"({"reason":"r","lines":[{"line":0,"quantity":3.000001}]})", 409,
       "lines[0].quantity"},
      {"10", R"({"reason":"r","lines":[{"line":1,"quantity":1}]})", 409, "lines[0].quantity"},
      {"10", R"({"reason":"r","lines":[{"line":0,"quantity":2},{"line":0,"quantity":2}]})", 409,
       "lines[1].quantity"},
      {"1000000000", R"({"reason":"r"})", 409, ""},
      {"99", R"({"reason":"r"})", 404, ""},
  };
  for (const auto& c : cases) {
    const ApiAnswer answer = refund(c.body, c.number);
    EXPECT_EQ(answer.status, c.status) << c.number << " " << c.body << ": " << answer.body;
    const JsonValue json = answer.json();
    const JsonValue* field = json.find("field");
    // An answer without a field reads as empty here, which is what the last two cases expect.
    EXPECT_EQ(field ? field->text : "", c.field) << c.body;
  }
  // Still the 7 left by the sale: a request with one good and one bad line must not give back the
  // good one either.
  EXPECT_EQ(stock("croissant"), "7.000000");
  EXPECT_EQ(value("SELECT count(*) FROM invoices"), "2");
  // A refusal for too large a quantity also says how much can still be refunded, here all 3.
  const JsonValue over = refund(R"({"reason":"r","lines":[{"line":0,"quantity":3.5}]})").json();
  ASSERT_NE(over.find("left"), nullptr);
  EXPECT_EQ(over.find("left")->text, "3");
}

TEST_P(RefundsApi, RacingRefundsOfOneLineNeverGiveBackMoreThanWasSold) {
  // Twice as many requests as there are croissants to give back, so exactly half of them must
  // fail.
  constexpr int kThreads = 6;
  // Sized before the threads start, so each one writes only its own element and the vector never
  // moves.
  std::vector<int> statuses(kThreads);
  {
    LogCapture quiet;
    // Holds every thread until all six have arrived, so the requests overlap as much as possible.
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        statuses[t] = callApi(*shop_, "POST", "/api/v1/sales/10/refunds",
                              R"({"reason":"r","lines":[{"line":0,"quantity":1}]})")
                          .status;
      });
    }
    // All threads have to finish before the statuses are read and before the log capture they run
    // under ends.
    for (std::thread& thread : threads) thread.join();
  }
  // Three refunds of one croissant each use up the line, and the other three must be told of the
  // conflict, not fail in some other way. The stock goes from 7 back to 10 and no further.
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 201), 3);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 409), 3);
  EXPECT_EQ(stock("croissant"), "10.000000");
  EXPECT_EQ(value("SELECT count(*) FROM refunds WHERE refundOf = 10"), "3");
}

// Refunds of a line in whole coins of the shop's currency: the last one takes the rest.
TEST_P(RefundsApi, RefundsAreInWholeCoinsOfTheShopsCurrency) {
  // A third of 10 is 3.33 with two decimals and 3 with none. Two such refunds leave 3.34 or 4 for
  // the last, so the three always add up to the 10 that was paid.
  const struct {
    int decimals;
    std::vector<std::string> totals;
  } cases[] = {{2, {"-3.33", "-3.33", "-3.34"}}, {0, {"-3", "-3", "-4"}}};
  // Each currency gets a sale of its own, number 20 and then 30, as the first is fully refunded by
  // the time the second case starts.
  int64_t number = 20;
  for (const auto& c : cases) {
    shop_->currency.decimals = c.decimals;
    const std::string sale = std::to_string(number);
    ASSERT_EQ(call("POST", "/api/v1/sales",
                   R"({"number":)" + sale + R"(,"date":"2026-12-17 09:30","lines":[)"
                   R"({"productId":"coffee","quantity":3,"total":10}]})")
                  .status,
              201);
    number += 10;
    for (const std::string& total : c.totals) {
      const ApiAnswer made = refund(R"({"reason":"r","lines":[{"line":0,"quantity":1}]})", sale);
      ASSERT_EQ(made.status, 201) << made.body;
      EXPECT_EQ(made.json().find("total")->text, total) << c.decimals;
    }
  }
}

TEST(RefundShare, RoundsHalfAwayFromZero) {
  // The share is amount times part divided by whole: 2'000'000 * 1 / 3 rounds up to 666'667, and
  // -5 * 1 / 2 is -2.5, which goes to -3 and not to -2. A whole of 0 gives 0 and must not be
  // divided by.
  const struct {
    int64_t amount, part, whole, share;
  } cases[] = {
      {6'000'000, 1'000'000, 3'000'000, 2'000'000},
      {1'000'000, 1'000'000, 3'000'000, 333'333},
      {2'000'000, 1'000'000, 3'000'000, 666'667},
      {-5, 1, 2, -3},
      {5, 1, 2, 3},
      {7, 1, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shareOf(c.amount, c.part, c.whole), c.share)
        << c.amount << "*" << c.part << "/" << c.whole;
  }
}

TEST(RefundShare, RoundsToAWholeMinorUnit) {
  // The share is rounded to a multiple of the unit: a third of 10'000'000 is 3'333'333, which in
  // units of 10'000 gives 3'330'000. It has to be rounded only once: half of 9'999 is 4'999.5, and
  // rounding that to 5'000 first would then wrongly give 10'000 and not 0. A unit of 1 gives the
  // same result as leaving it out.
  const struct {
    int64_t amount, part, whole, unit, share;
  } cases[] = {
      {10'000'000, 1'000'000, 3'000'000, 10'000, 3'330'000},
      {20'000'000, 1'000'000, 3'000'000, 10'000, 6'670'000},
      {-10'000'000, 1'000'000, 3'000'000, 10'000, -3'330'000},
      {10'000, 1, 2, 10'000, 10'000},     // half a cent goes up
      {-10'000, 1, 2, 10'000, -10'000},   // and away from zero when negative
      {9'999, 1, 2, 10'000, 0},           // just under half a cent: nothing
      {100'000'000, 1, 3, 1'000'000, 33'000'000},
      {1'000'000, 1, 3, 1, 333'333},
      {7, 1, 0, 10'000, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shareOf(c.amount, c.part, c.whole, c.unit), c.share)
        << c.amount << "*" << c.part << "/" << c.whole << " in " << c.unit;
  }
}

INSTANTIATE_TEST_SUITE_P(BothEngines, RefundsApi,
                         ::testing::Values(Engine::kSqlite, Engine::kPostgres), engineName);

}  // namespace
}  // namespace possum::testing
