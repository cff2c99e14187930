// Two servers on one PostgreSQL database while tills sell and delete sales, the shop API sells
// and refunds, and the back office moves products to other categories, deletes and stores them
// again, all at once: afterwards every kept sum (per day, product, category, tax and month, the
// row counts, the low stock) equals a fresh sum of the stored rows, and no request met a
// deadlock on the way.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e/possum_server.h"
#include "support/books.h"
#include "support/postgres.h"

namespace possum::testing {
namespace {

constexpr int kProducts = 5;
constexpr int kStepsPerWorker = 60;
constexpr auto kTimeLimit = std::chrono::seconds(120);
const char* const kCategories[] = {"/A", "/B", "/C"};
const char* const kDays[] = {"2026-03-31", "2026-04-01"};

std::string productId(int index) { return "k" + std::to_string(index); }

std::string productJson(int index, const std::string& category) {
  return R"({"id":")" + productId(index) + R"(","title":"Item )" + std::to_string(index) +
         R"(","price":2.5,"stockqty":1000,"category":")" + category + R"("})";
}

// Lines of 1 to 3 products in any order, so that sales meet each other's products both ways.
struct Line {
  int product;
  int qty;
};
std::vector<Line> someLines(std::mt19937& random) {
  std::vector<Line> lines;
  const int count = 1 + static_cast<int>(random() % 3);
  for (int i = 0; i < count; ++i)
    lines.push_back({static_cast<int>(random() % kProducts), 1 + static_cast<int>(random() % 3)});
  return lines;
}

// An amount of `cents` as the tills write it.
std::string amount(int cents) {
  return std::to_string(cents / 100) + "." + (cents % 100 < 10 ? "0" : "") +
         std::to_string(cents % 100);
}

// A line of `qty` pieces costs qty * 2.00 + 0.50, with 0.25 of tax.
std::string tillSale(int64_t id, const std::string& day, const std::vector<Line>& lines) {
  std::string positions;
  int total = 0, tax = 0;
  for (const Line& line : lines) {
    if (!positions.empty()) positions += ",";
    const int cents = line.qty * 200 + 50;
    positions += R"({"productId":")" + productId(line.product) + R"(","qty":)" +
                 std::to_string(line.qty) + R"(,"total":)" + amount(cents) +
                 R"(,"tax":0.25,"taxIdent":"0"})";
    total += cents;
    tax += 25;
  }
  return R"({"invoices":[{"id":)" + std::to_string(id) + R"(,"date":")" + day +
         R"( 10:00","checkoutType":"cash","total":)" + amount(total) + R"(,"tax":)" + amount(tax) +
         R"(,"positions":[)" + positions + "]}]}";
}

// A line of `qty` pieces costs qty * 3.00, with 0.50 of tax. The numbers lie far above the
// tills' counters, so that the refunds, numbered above them, never meet a till's number.
std::string apiSale(int64_t number, const std::string& day, const std::vector<Line>& lines) {
  std::string body = R"({"number":)" + std::to_string(number) + R"(,"date":")" + day +
                     R"( 11:00","checkoutType":"card","lines":[)";
  int total = 0, tax = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) body += ",";
    body += R"({"productId":")" + productId(lines[i].product) + R"(","quantity":)" +
            std::to_string(lines[i].qty) + R"(,"total":)" + amount(lines[i].qty * 300) +
            R"(,"tax":0.50,"taxIdent":"0"})";
    total += lines[i].qty * 300;
    tax += 50;
  }
  return body + R"(],"total":)" + amount(total) + R"(,"tax":)" + amount(tax) + "}";
}

class KeptSumsOfTwoServers : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_POSTGRES();
    database_ = std::make_unique<ScratchPostgres>();
    servers_[0] = std::make_unique<PossumServer>("server-a", database_->conninfo());
    servers_[1] = std::make_unique<PossumServer>("server-b", database_->conninfo());
    ASSERT_TRUE(servers_[0]->spawn());
    ASSERT_TRUE(servers_[0]->ready()) << servers_[0]->log();
    ASSERT_TRUE(servers_[1]->spawn());
    ASSERT_TRUE(servers_[1]->ready()) << servers_[1]->log();
    std::string products;
    for (int i = 0; i < kProducts; ++i)
      products += (i > 0 ? "," : "") + productJson(i, kCategories[i % 3]);
    ASSERT_EQ(servers_[0]->call("POST", "/stock", R"({"products":[)" + products + "]}").status,
              200);
  }

  void TearDown() override {
    for (auto& server : servers_) server.reset();
    database_.reset();
  }

  const PossumServer& server(int i) const { return *servers_[i % 2]; }

  // Notes an answer that is neither a success nor a refusal the shop's rules give.
  void note(const std::string& what, const HttpResponse& answer) {
    if (answer.status == 200 || answer.status == 201 || answer.status == 204 ||
        answer.status == 404 || answer.status == 409 || answer.status == 412) {
      if (answer.body != "false") return;
    }
    std::lock_guard lock(mutex_);
    failed_.push_back(what + " answered " + std::to_string(answer.status) + " " + answer.body);
  }

  bool late() const { return std::chrono::steady_clock::now() > deadline_; }

  // A till: sales to both servers in turn, and every fourth step the deletion of one of its
  // own earlier sales.
  void till(int number) {
    std::mt19937 random(100 + number);
    std::vector<int64_t> sold;
    for (int step = 0; step < kStepsPerWorker && !late(); ++step) {
      if (step % 4 == 3 && !sold.empty()) {
        const int64_t id = sold[random() % sold.size()];
        note("DELETE /invoice/" + std::to_string(id),
             server(step).call("DELETE", "/invoice/" + std::to_string(id)));
        continue;
      }
      const int64_t id = 1000 * (number + 1) + step;
      note("POST /invoice " + std::to_string(id),
           server(step).call("POST", "/invoice",
                             tillSale(id, kDays[random() % 2], someLines(random))));
      sold.push_back(id);
    }
  }

  // The shop API: sales, and refunds of whole sales or of one line of them.
  void shopApi() {
    std::mt19937 random(7);
    std::vector<std::string> sold;
    for (int step = 0; step < kStepsPerWorker && !late(); ++step) {
      if (step % 3 == 2 && !sold.empty()) {
        const std::string& number = sold[random() % sold.size()];
        const std::string body = random() % 2 == 0
                                     ? std::string(R"({"reason":"back"})")
                                     : R"({"reason":"one","lines":[{"line":0,"quantity":1}]})";
        note("POST refund of " + number,
             server(step).call("POST", "/api/v1/sales/" + number + "/refunds", body));
        continue;
      }
      const HttpResponse answer = server(step).call(
          "POST", "/api/v1/sales", apiSale(900000 + step, kDays[random() % 2], someLines(random)));
      note("POST /api/v1/sales", answer);
      const int64_t number = books::numberIn(answer.body, "number");
      if (answer.status == 201 && number > 0) sold.push_back(std::to_string(number));
    }
  }

  // The back office: products moved to another category through the till's route and the
  // shop API in turn, and now and then deleted and stored again.
  void backOffice(unsigned seed) {
    std::mt19937 random(seed);
    for (int step = 0; step < kStepsPerWorker && !late(); ++step) {
      const int product = static_cast<int>(random() % kProducts);
      const std::string category = kCategories[random() % 3];
      const std::string id = productId(product);
      if (step % 10 == 9) {
        note("DELETE /stock/" + id, server(step).call("DELETE", "/stock/" + id));
        note("POST /stock " + id,
             server(step + 1).call("POST", "/stock",
                                   R"({"products":[)" + productJson(product, category) + "]}"));
      } else if (step % 2 == 0) {
        note("POST /stock " + id,
             server(step).call("POST", "/stock",
                               R"({"products":[)" + productJson(product, category) + "]}"));
      } else {
        const HttpResponse read = server(step).call("GET", "/api/v1/products/" + id);
        if (read.status != 200) continue;
        note("PATCH " + id, server(step + 1).call("PATCH", "/api/v1/products/" + id,
                                                  R"({"category":")" + category + R"("})",
                                                  "If-Match: " + read.value("ETag") + "\r\n"));
      }
    }
  }

  std::unique_ptr<ScratchPostgres> database_;
  std::unique_ptr<PossumServer> servers_[2];
  std::mutex mutex_;
  std::vector<std::string> failed_;
  std::chrono::steady_clock::time_point deadline_;
};

TEST_F(KeptSumsOfTwoServers, SalesRefundsMovesAndDeletesAtOnceLeaveEveryKeptSumRight) {
  deadline_ = std::chrono::steady_clock::now() + kTimeLimit;
  std::vector<std::thread> workers;
  workers.emplace_back([this] { till(0); });
  workers.emplace_back([this] { till(1); });
  workers.emplace_back([this] { shopApi(); });
  workers.emplace_back([this] { backOffice(11); });
  workers.emplace_back([this] { backOffice(12); });
  for (std::thread& worker : workers) worker.join();

  for (int i = 0; i < 2; ++i) {
    const std::string log = server(i).log();
    const std::size_t deadlock = log.find("deadlock");
    EXPECT_EQ(deadlock, std::string::npos)
        << "server " << i << " met a deadlock:\n"
        << log.substr(deadlock < 1500 ? 0 : deadlock - 1500, 2500);
  }
  for (const std::string& failure : failed_) ADD_FAILURE() << failure;

  const QueryBooks query = [&](const std::string& sql) { return database_->rows(sql); };
  for (int i = 0; i < 2; ++i) {
    const CallBooks call = [&](const std::string& method, const std::string& target) {
      return server(i).call(method, target);
    };
    for (const std::string& difference : booksDisagreements(query, call))
      ADD_FAILURE() << "server " << i << ": " << difference;
  }
  EXPECT_NE(database_->query("SELECT count(*) FROM invoices"), std::vector<std::string>{"0"});
}

}  // namespace
}  // namespace possum::testing
