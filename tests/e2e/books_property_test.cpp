// Random sequences of what a shop does, through every route that writes sales and products (the
// till's POST and DELETE /invoice and POST /stock, the shop API's sales, refunds, products and
// stock adjustments): sales, the same sale sent again, another sale under a stored number,
// refunds of whole sales and of some lines, deletes, category moves, products deleted and
// stored again, amounts far too large. After every step every report equals a fresh sum of the
// stored rows (support/books.h) and no refund gives back more than its sale, or a part of a
// cent. What the server refuses is fine: the books must hold whatever it refuses.
//
// The sequence is drawn from a seed, printed with any failure together with the steps so far;
// POSSUM_BOOKS_SEED=<seed> runs that sequence again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/server_fixture.h"
#include "e2e/sql_file.h"
#include "support/books.h"
#include "support/postgres.h"

namespace possum::testing {
namespace {

enum class Engine { kSqlite, kPostgres };

constexpr int kSteps = 120;
constexpr int kProducts = 4;
const char* const kCategories[] = {"/Bread", "/Cake", "/Drinks"};
const char* const kDates[] = {"2025-03-31 09:00", "2025-04-01 12:00", "2025-04-01 18:30",
                              "2025-04-02 08:15"};

// One request of the sequence, as sent.
struct Step {
  std::string method, target, body, headers;
};

class BooksProperty : public ServerFixture, public ::testing::WithParamInterface<Engine> {
 protected:
  void SetUp() override {
    if (GetParam() == Engine::kPostgres) {
      SKIP_WITHOUT_POSTGRES();
      postgres_ = std::make_unique<ScratchPostgres>();
    }
    ServerFixture::SetUp();
    makeFolder("uploads");
    if (postgres_) settings.extraYaml = "postgres: " + yamlQuoted(postgres_->conninfo()) + "\n";
    ASSERT_NO_FATAL_FAILURE(startServer());
  }

  void TearDown() override {
    file_.reset();
    ServerFixture::TearDown();
    postgres_.reset();
  }

  BookRows rows(const std::string& sql) {
    if (postgres_) return postgres_->rows(sql);
    if (!file_) file_ = std::make_unique<SqlFile>(path("possum.db"));
    std::string error;
    BookRows out = file_->rows(sql, &error);
    if (!error.empty()) ADD_FAILURE() << sql << ": " << error;
    return out;
  }

  HttpResponse send(const Step& step) {
    return ServerFixture::send(step.method + " " + step.target + " HTTP/1.1\r\nHost: x\r\n" +
                               authorization() + step.headers +
                               "Content-Length: " + std::to_string(step.body.size()) +
                               "\r\nConnection: close\r\n\r\n" + step.body);
  }

  // Sends `step`, noting it and its answer for the report of a failure.
  HttpResponse run(const Step& step) {
    const HttpResponse answer = send(step);
    history_ << "  " << step.method << " " << step.target << " " << step.body << " -> "
             << answer.status << " " << answer.body.substr(0, 200) << "\n";
    return answer;
  }

  std::vector<std::string> disagreements() {
    const QueryBooks query = [&](const std::string& sql) { return rows(sql); };
    const CallBooks call = [&](const std::string& method, const std::string& target) {
      return ServerFixture::call(method, target);
    };
    std::vector<std::string> out = booksDisagreements(query, call);
    for (std::string& beyond : refundsBeyondSales(books::readStored(query)))
      out.push_back(std::move(beyond));
    return out;
  }

  std::unique_ptr<ScratchPostgres> postgres_;
  std::unique_ptr<SqlFile> file_;  // the server's file, read after every step
  std::ostringstream history_;
};

// Draws the steps of one sequence and keeps what a shop would know: its numbers and what it
// sent under them.
class Shop {
 public:
  explicit Shop(uint64_t seed) : random_(seed) {}

  int below(int n) { return static_cast<int>(random_() % static_cast<uint64_t>(n)); }
  bool chance(int percent) { return below(100) < percent; }

  std::string productId(int i) const { return i < kProducts - 1 ? std::to_string(i + 1) : "q1"; }

  // An amount with at most two decimals, or now and then one that no till should send.
  std::string amount(int cents) {
    if (chance(1)) return "4006381333931";
    std::string text = std::to_string(cents / 100);
    const int rest = cents % 100;
    if (rest != 0) text += "." + std::string(rest < 10 ? "0" : "") + std::to_string(rest);
    return text;
  }

  // Lines of one to three products: quantity, total and tax (a tenth of the total) in cents.
  struct Line {
    std::string product;
    int qty, total, tax;
  };
  std::vector<Line> lines() {
    std::vector<Line> out;
    for (int n = 1 + below(3); n > 0; --n) {
      const int qty = 1 + below(3);
      const int total = qty * (150 + 100 * below(4));
      out.push_back({productId(below(kProducts)), qty, total, total / 10});
    }
    return out;
  }

  std::string tillSale(int64_t id) {
    const std::vector<Line> sold = lines();
    int total = 0, tax = 0;
    std::string positions;
    for (const Line& line : sold) {
      if (!positions.empty()) positions += ",";
      positions += R"({"productId":")" + line.product + R"(","qty":)" + std::to_string(line.qty) +
                   R"(,"total":)" + amount(line.total) + R"(,"tax":)" + amount(line.tax) +
                   R"(,"taxIdent":")" + std::to_string(below(2)) + R"("})";
      total += line.total;
      tax += line.tax;
    }
    const bool cash = chance(60);
    const std::string given = cash ? amount(total + 500) : "0";
    const std::string returned = cash ? amount(500) : "0";
    return R"({"invoices":[{"id":)" + std::to_string(id) + R"(,"date":")" + date() +
           R"(","checkoutType":")" + (cash ? "cash" : "card") + R"(","total":)" + amount(total) +
           R"(,"tax":)" + amount(tax) + R"(,"givenCash":)" + given + R"(,"returnedCash":)" +
           returned + R"(,"positions":[)" + positions + "]}]}";
  }

  // A sale of the shop API; now and then with a total that is not its lines' sum.
  std::string apiSale(int64_t number) {
    const std::vector<Line> sold = lines();
    int total = 0, tax = 0;
    std::string body = number > 0 ? R"({"number":)" + std::to_string(number) + "," : "{";
    body += R"("date":")" + date() + R"(","checkoutType":")" + (chance(50) ? "cash" : "card") +
            R"(","lines":[)";
    for (std::size_t i = 0; i < sold.size(); ++i) {
      if (i > 0) body += ",";
      body += R"({"productId":")" + sold[i].product + R"(","quantity":)" +
              std::to_string(sold[i].qty) + R"(,"total":)" + amount(sold[i].total) + R"(,"tax":)" +
              amount(sold[i].tax) + R"(,"taxIdent":"0"})";
      total += sold[i].total;
      tax += sold[i].tax;
    }
    if (chance(10)) total = 0;
    return body + R"(],"total":)" + amount(total) + R"(,"tax":)" + amount(tax) + "}";
  }

  std::string refund() {
    std::string body = R"({"reason":"back")";
    if (chance(30)) body += R"(,"date":")" + date() + R"(")";
    if (chance(40)) return body + "}";
    body += R"(,"lines":[)";
    for (int n = 1 + below(2); n > 0; --n) {
      body += R"({"line":)" + std::to_string(below(3)) + R"(,"quantity":)" +
              std::to_string(1 + below(2)) + "}" + (n > 1 ? "," : "");
    }
    return body + "]}";
  }

  std::string product(int i) {
    const std::string id = productId(i);
    return R"({"products":[{"id":")" + id + R"(","title":"Item )" + id +
           R"(","price":2.5,"stockqty":20,"category":")" + kCategories[below(3)] + R"("}]})";
  }

  std::string date() { return chance(5) ? "someday" : kDates[below(4)]; }

  std::mt19937_64 random_;
  int64_t tillCounter = 0;                  // the till counts its numbers upwards
  std::map<int64_t, std::string> tillSent;  // what the till sent under each number
  std::map<int64_t, std::string> apiSent;   // what the shop API was sent under a number
  std::vector<int64_t> numbers;             // every number the shop has seen stored
};

TEST_P(BooksProperty, EveryReportEqualsTheStoredRowsAfterEveryStep) {
  uint64_t seed = std::random_device{}();
  if (const char* given = std::getenv("POSSUM_BOOKS_SEED"))
    seed = std::strtoull(given, nullptr, 10);
  Shop shop(seed);

  // The shop: three products of the till, and one of the shop API that is low on stock at or
  // below 15 pieces.
  for (int i = 0; i < kProducts - 1; ++i) run({"POST", "/stock", shop.product(i), ""});
  run({"POST", "/api/v1/products",
       R"({"id":"q1","title":"Quark","price":1.5,"stock":20,"category":"/Cake","reorderLevel":15})",
       ""});

  for (int step = 0; step < kSteps; ++step) {
    const int kind = shop.below(13);
    const auto stored = [&] {
      return shop.numbers.empty() ? int64_t{1}
                                  : shop.numbers[shop.below(static_cast<int>(shop.numbers.size()))];
    };
    if (kind <= 2) {  // a sale of the till
      const int64_t id = ++shop.tillCounter;
      const std::string body = shop.tillSale(id);
      if (run({"POST", "/invoice", body, ""}).body == "true") {
        shop.tillSent[id] = body;
        shop.numbers.push_back(id);
      }
    } else if (kind == 3 && !shop.tillSent.empty()) {  // the till sends a sale again
      auto sent = shop.tillSent.begin();
      std::advance(sent, shop.below(static_cast<int>(shop.tillSent.size())));
      run({"POST", "/invoice", sent->second, ""});
    } else if (kind == 4) {  // another sale under a stored number
      run({"POST", "/invoice", shop.tillSale(stored()), ""});
    } else if (kind == 5) {  // a delete through the till's route
      run({"DELETE", "/invoice/" + std::to_string(stored()), "", ""});
    } else if (kind <= 7) {  // a sale of the shop API, numbered by the server or by the caller
      const int64_t number = shop.chance(50) ? 0 : 500 + step;
      const std::string body = shop.apiSale(number);
      const HttpResponse answer = run({"POST", "/api/v1/sales", body, ""});
      const int64_t given = books::numberIn(answer.body, "number");
      if (answer.status == 201 && given > 0) {
        shop.numbers.push_back(given);
        shop.apiSent[given] = body;
      }
    } else if (kind == 8) {  // the shop API gets a sale again, or another under its number
      if (shop.apiSent.empty()) continue;
      auto sent = shop.apiSent.begin();
      std::advance(sent, shop.below(static_cast<int>(shop.apiSent.size())));
      run({"POST", "/api/v1/sales", shop.chance(50) ? sent->second : shop.apiSale(sent->first),
           ""});
    } else if (kind == 9) {  // a refund
      const HttpResponse answer = run(
          {"POST", "/api/v1/sales/" + std::to_string(stored()) + "/refunds", shop.refund(), ""});
      const int64_t number = books::numberIn(answer.body, "number");
      if (answer.status == 201 && number > 0) shop.numbers.push_back(number);
    } else if (kind == 10) {  // a category move through the till's route
      run({"POST", "/stock", shop.product(shop.below(kProducts)), ""});
    } else if (kind == 11) {  // a move or a stock change through the shop API
      const std::string id = shop.productId(shop.below(kProducts));
      const HttpResponse read = ServerFixture::call("GET", "/api/v1/products/" + id);
      if (read.status != 200) continue;
      const std::string ifMatch = "If-Match: " + read.value("ETag") + "\r\n";
      if (shop.chance(50)) {
        run({"PATCH", "/api/v1/products/" + id,
             R"({"category":")" + std::string(kCategories[shop.below(3)]) + R"("})", ifMatch});
      } else {
        run({"POST", "/api/v1/products/" + id + "/adjustments",
             R"({"delta":)" + std::to_string(shop.below(9) - 6) + R"(,"reason":"count"})", ""});
      }
    } else {  // a product deleted through either route, or made again through the shop API
      const int i = shop.below(kProducts);
      const std::string id = shop.productId(i);
      const HttpResponse read = ServerFixture::call("GET", "/api/v1/products/" + id);
      if (read.status == 404) {
        run({"POST", "/api/v1/products",
             R"({"id":")" + id + R"(","title":"Again","price":2,"stock":16,"category":")" +
                 kCategories[shop.below(3)] + R"(","reorderLevel":15})",
             ""});
      } else if (shop.chance(50)) {
        run({"DELETE", "/stock/" + id, "", ""});
      } else if (read.status == 200) {
        run({"DELETE", "/api/v1/products/" + id, "", "If-Match: " + read.value("ETag") + "\r\n"});
      }
    }

    const std::vector<std::string> wrong = disagreements();
    if (!wrong.empty()) {
      std::string lines;
      for (const std::string& line : wrong) lines += "  " + line + "\n";
      FAIL() << "seed " << seed << " (POSSUM_BOOKS_SEED=" << seed << "), after step " << step
             << ", the books disagree:\n"
             << lines << "the steps:\n"
             << history_.str();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothEngines, BooksProperty,
                         ::testing::Values(Engine::kSqlite, Engine::kPostgres),
                         [](const ::testing::TestParamInfo<Engine>& info) {
                           return info.param == Engine::kSqlite ? "Sqlite" : "Postgres";
                         });

}  // namespace
}  // namespace possum::testing
