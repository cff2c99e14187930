// The Idempotency-Key of the shop API's changes on both engines, through the API's routes: a
// change sent again with its key is made once and answered the same twice; the key with another
// request is refused; keys are each user's own, forgotten after a day, and two requests with
// one key at once make one change.
#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "database/idempotency_keys.h"
#include "shop/api/sales_fixture.h"

namespace possum::testing {
namespace {

// Sale 10: three croissants at 2.00 and one coffee at 3.33.
constexpr const char* kSale =
    R"({"number":10,"date":"2026-12-17 09:30","checkoutStatus":"paid","checkoutType":"card",)"
    R"("total":9.33,"tax":0.84,"table":"3","lines":[)"
    R"({"productId":"croissant","quantity":3,"subtotal":5.46,"total":6,"tax":0.54},)"
    R"({"productId":"coffee","quantity":1,"subtotal":3.03,"total":3.33,"tax":0.3}]})";
constexpr const char* kOneCroissant =
    R"({"reason":"burnt","date":"2026-12-17 10:00","lines":[{"line":0,"quantity":1}]})";
constexpr const char* kRefunds = "/api/v1/sales/10/refunds";
constexpr const char* kAdjustments = "/api/v1/products/croissant/adjustments";

class IdempotencyKeys : public ShopOnEngine {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ShopOnEngine::SetUp());
    if (IsSkipped()) return;
    sql("INSERT INTO products(id, title, stockqty) VALUES ('croissant', 'Croissant', "
        "'10.000000'), ('coffee', 'Coffee', '100.000000')");
    ASSERT_EQ(call("POST", "/api/v1/sales", kSale).status, 201);
  }
  ApiAnswer keyed(const std::string& target, const std::string& body, const std::string& key,
                  const std::string& user = "admin") {
    LogCapture quiet;
    return callApi(*shop_, "POST", target, body, {{"Idempotency-Key", key}}, user);
  }
  std::string stock() { return value("SELECT stockqty FROM products WHERE id = 'croissant'"); }
  std::string refunds() { return value("SELECT count(*) FROM refunds WHERE refundOf = 10"); }
};

// The answers are the same byte for byte, with the header fields a client reads.
void expectSameAnswer(const ApiAnswer& first, const ApiAnswer& again) {
  EXPECT_EQ(again.status, first.status);
  EXPECT_EQ(again.body, first.body);
  for (const char* name : {"Content-Type", "Location"}) {
    const std::string* before = first.header(name);
    const std::string* after = again.header(name);
    ASSERT_EQ(before == nullptr, after == nullptr) << name;
    if (before != nullptr) {
      EXPECT_EQ(*after, *before) << name;
    }
  }
}

TEST_P(IdempotencyKeys, ARefundSentTwiceWithItsKeyIsMadeOnceAndAnsweredTheSame) {
  const ApiAnswer first = keyed(kRefunds, kOneCroissant, "refund-7f3a");
  ASSERT_EQ(first.status, 201) << first.body;
  ASSERT_NE(first.header("Location"), nullptr);
  EXPECT_EQ(*first.header("Location"), "/api/v1/sales/1000000000");
  const ApiAnswer again = keyed(kRefunds, kOneCroissant, "refund-7f3a");
  expectSameAnswer(first, again);
  EXPECT_EQ(refunds(), "1");
  EXPECT_EQ(stock(), "8.000000");
  EXPECT_EQ(value("SELECT count(*) FROM invoices"), "2");

  // Another key is another refund; no key at all is served as ever, each time anew.
  EXPECT_EQ(keyed(kRefunds, kOneCroissant, "refund-7f3b").status, 201);
  EXPECT_EQ(call("POST", kRefunds, kOneCroissant).status, 201);
  EXPECT_EQ(refunds(), "3");
  EXPECT_EQ(stock(), "10.000000");
}

TEST_P(IdempotencyKeys, EveryKeyedChangeIsMadeOnceAndAnsweredTheSame) {
  const struct {
    std::string target;
    std::string body;
    std::string count;  // counts the rows the change adds
    int status;
  } cases[] = {
      {"/api/v1/sales",
       R"({"number":20,"date":"2026-12-17 11:00","checkoutType":"cash","total":2,"tax":0.18,)"
       R"("lines":[{"productId":"croissant","quantity":1,"subtotal":1.82,"total":2,"tax":0.18}]})",
       "SELECT count(*) FROM invoices", 201},
      {kRefunds, kOneCroissant, "SELECT count(*) FROM refunds", 201},
      {kAdjustments, R"({"delta":5,"reason":"delivery","note":"bakery"})",
       "SELECT count(*) FROM stock_adjustments", 201},
  };
  for (const auto& c : cases) {
    const std::string before = value(c.count);
    const std::string stockBefore = stock();
    const ApiAnswer first = keyed(c.target, c.body, "key of " + c.target);
    ASSERT_EQ(first.status, c.status) << c.target << ": " << first.body;
    const std::string after = value(c.count);
    const std::string stockAfter = stock();
    EXPECT_NE(after, before) << c.target;
    EXPECT_NE(stockAfter, stockBefore) << c.target;
    const ApiAnswer again = keyed(c.target, c.body, "key of " + c.target);
    expectSameAnswer(first, again);
    EXPECT_EQ(value(c.count), after) << c.target;
    EXPECT_EQ(stock(), stockAfter) << c.target;
  }
}

TEST_P(IdempotencyKeys, AKeyWithAnotherRequestIsRefusedAndChangesNothing) {
  ASSERT_EQ(keyed(kRefunds, kOneCroissant, "k1").status, 201);
  const struct {
    std::string target;
    std::string body;
  } cases[] = {
      {kRefunds,
       R"({"reason":"burnt","date":"2026-12-17 10:00","lines":[{"line":0,"quantity":2}]})"},
      {kRefunds,
       R"({"reason":"cold","date":"2026-12-17 10:00","lines":[{"line":0,"quantity":1}]})"},
      {kAdjustments, kOneCroissant},
      {"/api/v1/sales/1000000000/refunds", kOneCroissant},
  };
  for (const auto& c : cases) {
    const ApiAnswer answer = keyed(c.target, c.body, "k1");
    EXPECT_EQ(answer.status, 409) << c.target << " " << c.body << ": " << answer.body;
    const JsonValue json = answer.json();
    ASSERT_NE(json.find("error"), nullptr) << answer.body;
    ASSERT_NE(json.find("field"), nullptr) << answer.body;
    EXPECT_EQ(json.find("field")->text, "Idempotency-Key");
  }
  EXPECT_EQ(refunds(), "1");
  EXPECT_EQ(stock(), "8.000000");
  EXPECT_EQ(value("SELECT count(*) FROM stock_adjustments"), "0");
}

TEST_P(IdempotencyKeys, AKeyIsItsUsersOwn) {
  const std::string body = R"({"delta":1,"reason":"count"})";
  const ApiAnswer anna = keyed(kAdjustments, body, "shared", "anna");
  ASSERT_EQ(anna.status, 201) << anna.body;
  // Bert's key of the same name is his own: his request is made, and answered for him.
  const ApiAnswer bert = keyed(kAdjustments, body, "shared", "bert");
  ASSERT_EQ(bert.status, 201) << bert.body;
  EXPECT_NE(bert.body, anna.body);
  EXPECT_NE(bert.json().find("user")->text, "anna");
  EXPECT_EQ(stock(), "9.000000");
  // And each gets their own answer again.
  expectSameAnswer(anna, keyed(kAdjustments, body, "shared", "anna"));
  expectSameAnswer(bert, keyed(kAdjustments, body, "shared", "bert"));
  // Another body under Anna's key is refused to her, not to Bert, whose key it is not.
  EXPECT_EQ(keyed(kRefunds, kOneCroissant, "shared", "anna").status, 409);
  EXPECT_EQ(keyed(kRefunds, kOneCroissant, "shared", "carl").status, 201);
  EXPECT_EQ(stock(), "10.000000");
}

TEST_P(IdempotencyKeys, AKeyThatIsNoKeyIsRefused) {
  const std::string cases[] = {"", std::string(256, 'k'), "tab\there", "caf\xc3\xa9",
                               std::string("nul\0", 4)};
  for (const std::string& key : cases) {
    const ApiAnswer answer = keyed(kRefunds, kOneCroissant, key);
    EXPECT_EQ(answer.status, 400) << key << ": " << answer.body;
    const JsonValue json = answer.json();
    const JsonValue* field = json.find("field");
    EXPECT_EQ(field ? field->text : "", "Idempotency-Key") << key;
  }
  EXPECT_EQ(refunds(), "0");
  EXPECT_EQ(keyed(kRefunds, kOneCroissant, std::string(255, 'k')).status, 201);
}

TEST_P(IdempotencyKeys, ARefusedRequestKeepsNoKey) {
  // Nothing changed, so nothing is kept: the same request is answered anew once it can be made.
  const std::string body = R"({"delta":1,"reason":"count"})";
  const std::string target = "/api/v1/products/bread/adjustments";
  EXPECT_EQ(keyed(target, body, "bread").status, 404);
  sql("INSERT INTO products(id, title, stockqty) VALUES ('bread', 'Bread', '1.000000')");
  EXPECT_EQ(keyed(target, body, "bread").status, 201);
  EXPECT_EQ(value("SELECT stockqty FROM products WHERE id = 'bread'"), "2.000000");
}

TEST_P(IdempotencyKeys, AKeyIsForgottenAfterADay) {
  const ApiAnswer first = keyed(kRefunds, kOneCroissant, "yesterday");
  ASSERT_EQ(first.status, 201);
  const int64_t day = kIdempotencyKeep.count();
  sql("UPDATE idempotency_keys SET madeAt = madeAt - " + std::to_string(day - 60));
  expectSameAnswer(first, keyed(kRefunds, kOneCroissant, "yesterday"));
  EXPECT_EQ(refunds(), "1");
  sql("UPDATE idempotency_keys SET madeAt = madeAt - 61");
  const ApiAnswer later = keyed(kRefunds, kOneCroissant, "yesterday");
  EXPECT_EQ(later.status, 201);
  EXPECT_NE(later.body, first.body);
  EXPECT_EQ(refunds(), "2");
  EXPECT_EQ(value("SELECT count(*) FROM idempotency_keys"), "1");

  // The old keys go; the ones of the last day stay.
  sql("UPDATE idempotency_keys SET madeAt = 1000");
  ASSERT_EQ(keyed(kRefunds, kOneCroissant, "today").status, 201);
  Session session = database_->write();
  ASSERT_TRUE(forgetIdempotencyKeys(session, 1001));
  EXPECT_EQ(value("SELECT idemKey FROM idempotency_keys"), "today");
}

TEST_P(IdempotencyKeys, OneKeySentTwiceAtOnceMakesOneChange) {
  constexpr int kThreads = 4;
  std::vector<ApiAnswer> answers(kThreads);
  {
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        answers[t] = keyed(kRefunds, kOneCroissant, "at once");
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  EXPECT_EQ(refunds(), "1");
  EXPECT_EQ(stock(), "8.000000");
  // The one that made it, and the others its answer or 409 while it had none yet.
  const auto made = std::find_if(answers.begin(), answers.end(),
                                 [](const ApiAnswer& a) { return a.status == 201; });
  ASSERT_NE(made, answers.end());
  for (const ApiAnswer& answer : answers) {
    if (answer.status == 201) {
      EXPECT_EQ(answer.body, made->body);
    } else {
      EXPECT_EQ(answer.status, 409) << answer.body;
      EXPECT_NE(answer.body.find("not been answered yet"), std::string::npos) << answer.body;
    }
  }
  expectSameAnswer(*made, keyed(kRefunds, kOneCroissant, "at once"));
}

INSTANTIATE_TEST_SUITE_P(BothEngines, IdempotencyKeys,
                         ::testing::Values(Engine::kSqlite, Engine::kPostgres), engineName);

}  // namespace
}  // namespace possum::testing
