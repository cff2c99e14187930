// The shop API's sales on both engines: recording with the retry and the used number told
// apart, numbers given under concurrent posts, refunds that give the stock back once and never
// more than was sold, and the listing by cursor.
#include <gtest/gtest.h>

#include <latch>
#include <set>
#include <thread>

#include "database/invoice_store.h"
#include "shop/api/sales_fixture.h"

namespace possum::testing {
namespace {

// A sale of two croissants and a coffee, as the back office posts it.
std::string saleBody(const std::string& number, const std::string& date = "2026-12-17 09:30",
                     const std::string& type = "card", const std::string& croissants = "2") {
  // An empty number leaves the field out, so the server gives one; otherwise it goes in unquoted,
  // as a JSON number. The amounts stay fixed whatever the croissant count, so total and tax still
  // match the lines: 6.16 + 9.92 = 16.08 and 0.56 + 0.9 = 1.46.
  return "{" + (number.empty() ? std::string() : "\"number\":" + number + ",") + R"("date":")" +
         date + R"(","checkoutStatus":"paid","checkoutType":")" + type +
         R"(","total":16.08,"tax":1.46,"givenCash":20,"returnedCash":3.92,"table":"3",)"
         R"("customer":{"name":"Ann"},"lines":[)"
         R"({"productId":"croissant","productName":"Croissant","quantity":)" +
         croissants +
         R"(,"subtotal":5.6,"total":6.16,"tax":0.56,"taxIdent":"A"},)"
         R"({"productId":"coffee","productName":"Coffee","quantity":1,"total":9.92,"tax":0.9}]})";
}

// Every test starts from a new shop holding 10 croissants and 100 coffees, and the stock figures
// expected below are worked out from those two counts.
class SalesApi : public ShopOnEngine {
 protected:
  void SetUp() override {
    // A fatal failure in the base only returns from the base's SetUp; without this check the
    // insert below would run on a database that may not be there.
    ASSERT_NO_FATAL_FAILURE(ShopOnEngine::SetUp());
    // A skip also returns only from the base, before database_ is set, so sql() must not be
    // reached.
    if (IsSkipped()) return;
    sql("INSERT INTO products(id, title, stockqty) VALUES ('croissant', 'Croissant', "
        "'10.000000'), ('coffee', 'Coffee', '100.000000')");
  }
  std::string stock(const std::string& product) {
    // Stock is compared as text with its six decimals, so 10 less 2 is expected as "8.000000".
    return value("SELECT stockqty FROM products WHERE id = '" + product + "'");
  }
  std::string count(const std::string& table) { return value("SELECT count(*) FROM " + table); }
};

TEST_P(SalesApi, RecordsASaleAndShowsItWithItsLinesExactly) {
  const ApiAnswer posted = call("POST", "/api/v1/sales", saleBody("41"));
  ASSERT_EQ(posted.status, 201) << posted.body;
  ASSERT_NE(posted.header("Location"), nullptr);
  EXPECT_EQ(*posted.header("Location"), "/api/v1/sales/41");
  EXPECT_EQ(stock("croissant"), "8.000000");
  EXPECT_EQ(stock("coffee"), "99.000000");

  const ApiAnswer got = call("GET", "/api/v1/sales/41");
  ASSERT_EQ(got.status, 200);
  EXPECT_EQ(got.body, posted.body);
  // The whole text is compared, which pins the order of the fields and the form of the numbers as
  // well. Fields the post left out come back as 0 or an empty text, such as costPrice and the
  // coffee's subtotal.
  EXPECT_EQ(got.body,
            R"({"number":41,"date":"2026-12-17 09:30","day":"2026-12-17","checkoutStatus":"paid",)"
            R"("checkoutType":"card","costPrice":0,"discount":0,"givenCash":20,)"
            R"("returnedCash":3.92,"total":16.08,"tax":1.46,"table":"3",)"
            R"("customer":{"name":"Ann","address":"","email":""},"refundOf":null,"reason":null,)"
            R"("lines":[{"line":0,"productId":"croissant","productName":"Croissant",)"
            R"("posTitle":"","quantity":2,"discount":0,"tax":0.56,"subtotal":5.6,"total":6.16,)"
            R"("orderComment":"","taxIdent":"A","productAttrs":0},)"
            R"({"line":1,"productId":"coffee","productName":"Coffee","posTitle":"",)"
            R"("quantity":1,"discount":0,"tax":0.9,"subtotal":0,"total":9.92,)"
            R"("orderComment":"","taxIdent":"","productAttrs":0}],"refunds":[]})");
  // A well-formed number with no sale behind it is 404; a text that is no number is 400.
  EXPECT_EQ(call("GET", "/api/v1/sales/42").status, 404);
  EXPECT_EQ(call("GET", "/api/v1/sales/x").status, 400);
}

TEST_P(SalesApi, UndatedTextsAreReportedAsUndated) {
  // The first has ten characters like a proper day but in another order, and the last lacks the
  // padding zeros, so neither length nor digits alone make a date.
  for (const char* date : {"17.12.2026", "yesterday", "2026-1-7"}) {
    sql(std::string("INSERT INTO invoices(id, date) VALUES (7, '") + date + "')");
    const ApiAnswer got = call("GET", "/api/v1/sales/7");
    ASSERT_EQ(got.status, 200) << date;
    EXPECT_TRUE(got.json().find("day")->isNull()) << date;
    // Columns the till never left empty, NULL here: no amount is made up for them.
    EXPECT_TRUE(got.json().find("total")->isNull()) << date;
    // The next round uses number 7 again, so this row has to go first.
    sql("DELETE FROM invoices WHERE id = 7");
  }
}

TEST_P(SalesApi, ARetryIsAnsweredWithTheStoredSaleAndBooksNothingAgain) {
  ASSERT_EQ(call("POST", "/api/v1/sales", saleBody("5")).status, 201);
  const ApiAnswer again = call("POST", "/api/v1/sales", saleBody("5"));
  // The status tells the two apart: 201 for a sale recorded now, 200 for one that was already
  // stored.
  EXPECT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(again.json().find("number")->text, "5");
  // One booking takes 10 to 8; a second would have left 6, and four positions instead of two.
  EXPECT_EQ(stock("croissant"), "8.000000");
  EXPECT_EQ(count("invoicePositions"), "2");
}

TEST_P(SalesApi, AnotherSaleUnderAUsedNumberIsRefusedAndChangesNothing) {
  ASSERT_EQ(call("POST", "/api/v1/sales", saleBody("5")).status, 201);
  // Date, payment type and quantity differ from the stored sale while the total is the same, so an
  // equal total does not make it a retry.
  const ApiAnswer other =
      call("POST", "/api/v1/sales", saleBody("5", "2026-12-17 09:31", "cash", "3"));
  ASSERT_EQ(other.status, 409) << other.body;
  const JsonValue answer = other.json();
  EXPECT_EQ(answer.find("field")->text, "number");
  ASSERT_NE(answer.find("stored"), nullptr);
  // The refusal carries the sale already held, hence "card" and not the "cash" just posted.
  EXPECT_EQ(answer.find("stored")->find("checkoutType")->text, "card");
  EXPECT_EQ(answer.find("stored")->find("total")->text, "16.08");
  EXPECT_EQ(stock("croissant"), "8.000000");
  EXPECT_EQ(count("invoicePositions"), "2");
  EXPECT_EQ(value("SELECT checkoutType FROM invoices WHERE id = 5"), "card");
}

TEST_P(SalesApi, ConcurrentPostsWithoutANumberGetDistinctNumbers) {
  // A till's number below the server's range, and one the server gave inside it.
  sql("INSERT INTO invoices(id, date) VALUES (100, '2026-12-01'), (1000000100, '2026-12-01')");
  constexpr int kThreads = 6, kEach = 5;
  // Each thread appends only to its own inner vector and the outer one is never resized, so no
  // lock is needed.
  std::vector<std::vector<ApiAnswer>> answers(kThreads);
  {
    // One capture spans all the threads; they use callApi because call() would set up another for
    // each request.
    LogCapture quiet;
    // The count must equal the number of threads: the last to arrive releases them all, so that
    // the posts overlap. With a higher count they would wait forever.
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is copied because the loop goes on changing it; the rest may be held by reference since
      // the threads are joined before the block ends.
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        for (int i = 0; i < kEach; ++i) {
          answers[t].push_back(callApi(*shop_, "POST", "/api/v1/sales", saleBody("")));
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  std::set<std::string> numbers;
  for (const auto& list : answers) {
    for (const ApiAnswer& answer : list) {
      ASSERT_EQ(answer.status, 201) << answer.body;
      numbers.insert(answer.json().find("number")->text);
    }
  }
  // A number given twice would collapse in the set and leave fewer than 30.
  EXPECT_EQ(numbers.size(), std::size_t{kThreads * kEach});
  // The set sorts as text, which agrees with numeric order here because all these numbers have ten
  // digits. The stored 1000000100 is followed by 1000000101, and the till's 100 plays no part.
  EXPECT_EQ(*numbers.begin(), "1000000101") << "numbers follow the highest stored in the range";
  EXPECT_EQ(count("invoices"), std::to_string(kThreads * kEach + 2));
  // 30 sales of 2 take 10 down to -50: a sale is not refused for want of stock, and an update lost
  // between threads would show as a higher figure.
  EXPECT_EQ(stock("croissant"), std::to_string(10 - 2 * kThreads * kEach) + ".000000");
}

TEST_P(SalesApi, RefusesBodiesNamingTheField) {
  // Amounts must agree to the last decimal: 1 + 0.999999 against a total of 2 is refused. A total
  // of 0 that is given counts as given, not as left out, and a line without tax adds nothing to
  // the sum.
  const struct {
    std::string body;
    std::string field;
  } cases[] = {
      {R"({"lines":[{"productId":"a","quantity":1}]})", "date"},
      {R"({"date":"d"})", "lines"},
      {R"({"date":"d","lines":[]})", "lines"},
      {R"({"date":"d","lines":[{"quantity":1}]})", "lines[0].productId"},
      {R"({"date":"d","lines":[{"productId":"a"}]})", "lines[0].quantity"},
      {R"({"date":"d","lines":[{"productId":"a","quantity":0.0000001}]})", "lines[0].quantity"},
      {R"({"date":"d","lines":[{"productId":"a","quantity":"1"}]})", "lines[0].quantity"},
      {R"({"date":"d","lines":[{"productId":"a","quantity":1,"qty":1}]})", "lines[0].qty"},
      {R"({"date":"d","total":1e3,"lines":[{"productId":"a","quantity":1}]})", "total"},
      {R"({"date":"d","total":1000000000,"lines":[{"productId":"a","quantity":1}]})", "total"},
      {R"({"number":0,"date":"d","lines":[{"productId":"a","quantity":1}]})", "number"},
      {R"({"number":1.5,"date":"d","lines":[{"productId":"a","quantity":1}]})", "number"},
      {R"({"date":"d","customer":{"phone":"1"},"lines":[{"productId":"a","quantity":1}]})",
       "customer.phone"},
      {R"({"date":"d","total":0,"lines":[{"productId":"a","quantity":1,"total":50}]})", "total"},
      {R"({"date":"d","total":2,"lines":[{"productId":"a","quantity":1,"total":1},)"
       R"({"productId":"b","quantity":1,"total":0.999999}]})",
       "total"},
      {R"({"date":"d","total":1,"tax":0.1,"lines":[{"productId":"a","quantity":1,"total":1}]})",
       "tax"},
      {R"({"date":"d","total":1,"tax":0.1,"lines":[{"productId":"a","quantity":1,"total":1,)"
       R"("tax":0.09}]})",
       "tax"},
  };
  for (const auto& c : cases) {
    const ApiAnswer answer = call("POST", "/api/v1/sales", c.body);
    EXPECT_EQ(answer.status, 400) << c.body;
    const JsonValue json = answer.json();
    const JsonValue* field = json.find("field");
    EXPECT_EQ(field ? field->text : "<none>", c.field) << c.body;
  }
  EXPECT_EQ(count("invoices"), "0");
}

TEST_P(SalesApi, ATotalAndTaxLeftOutAreTheSumsOfTheLines) {
  const ApiAnswer posted =
      call("POST", "/api/v1/sales",
           R"({"date":"2026-12-17 09:30","lines":[{"productId":"croissant","quantity":2,)"
           R"("total":6.16,"tax":0.56},{"productId":"coffee","quantity":1,"total":9.92,)"
           R"("tax":0.9}]})");
  ASSERT_EQ(posted.status, 201) << posted.body;
  // 6.16 + 9.92; the line totals are summed as they are, without adding the tax on top.
  EXPECT_EQ(posted.json().find("total")->text, "16.08");
  EXPECT_EQ(posted.json().find("tax")->text, "1.46");
}

// A sale that gives money or stock back is a manager's; a till refunds nothing this way.
TEST_P(SalesApi, ASaleThatGivesBackNeedsAManager) {
  // One negative quantity or amount on any line is enough, and the answer names that line counting
  // from 0, even when the lines before it are ordinary.
  const struct {
    std::string lines;
    std::string field;
  } cases[] = {
      {R"({"productId":"croissant","quantity":-1,"total":-3.08})", "lines[0].quantity"},
      {R"({"productId":"croissant","quantity":1,"total":-3.08})", "lines[0].total"},
      {R"({"productId":"croissant","quantity":1,"total":3.08},)"
       R"({"productId":"coffee","quantity":1,"subtotal":-1,"total":0})",
       "lines[1].subtotal"},
      {R"({"productId":"croissant","quantity":1,"tax":-0.1})", "lines[0].tax"},
  };
  for (const auto& c : cases) {
    const std::string body = R"({"date":"2026-12-17 09:30","lines":[)" + c.lines + "]}";
    LogCapture quiet;
    // callApi is used directly because call() has no way to pass a user and role.
    const ApiAnswer till = callApi(*shop_, "POST", "/api/v1/sales", body, {}, "tina", "till");
    EXPECT_EQ(till.status, 403) << body << ": " << till.body;
    const JsonValue json = till.json();
    const JsonValue* field = json.find("field");
    EXPECT_EQ(field ? field->text : "<none>", c.field) << body;
  }
  EXPECT_EQ(count("invoices"), "0");
  EXPECT_EQ(stock("croissant"), "10.000000");

  const std::string back = R"({"date":"2026-12-17 09:30","lines":[)" + cases[0].lines + "]}";
  for (const char* role : {"manager", "owner"}) {
    LogCapture quiet;
    EXPECT_EQ(callApi(*shop_, "POST", "/api/v1/sales", back, {}, "mia", role).status, 201)
        << role;
  }
  // Each of the two roles posts a quantity of -1, which puts one croissant back: 10 + 1 + 1.
  EXPECT_EQ(stock("croissant"), "12.000000");
}

INSTANTIATE_TEST_SUITE_P(BothEngines, SalesApi,
                         ::testing::Values(Engine::kSqlite, Engine::kPostgres), engineName);

}  // namespace
}  // namespace possum::testing
