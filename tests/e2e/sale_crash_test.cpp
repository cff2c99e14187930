// Sales survive the server being killed at any moment. Several tills record sales while the
// server is killed with SIGKILL at random moments and started again on the same database;
// afterwards the database file itself is read to check that every sale answered "true" is
// stored with all its positions, that no batch of sales is stored in part, and that every
// product's stock is its starting stock less exactly the quantities of the stored positions.
//
// POSSUM_KILL_ROUNDS sets the number of kills (a handful by default, to keep the suite quick);
// POSSUM_KILL_SEED repeats a run that failed, with the seed it printed.
#include <atomic>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "e2e/server_fixture.h"
#include "e2e/sql_file.h"
#include "support/eventually.h"

namespace possum::testing {
namespace {

constexpr int kDefaultKillRounds = 8;
constexpr int kTills = 4;
// Enough tills at once that sales keep arriving while others commit, and share commits.
constexpr int kManyTills = 32;
constexpr int64_t kStartingStock = 1000000;
const std::vector<std::string> kProducts = {"till-a", "till-b", "till-c"};

int64_t environmentNumber(const char* name, int64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return std::strtoll(text, nullptr, 10);
}

struct Position {
  std::string product;
  int qty = 0;
  bool operator==(const Position&) const = default;
};

struct SentInvoice {
  int64_t id = 0;
  std::vector<Position> positions;
};

// One POST /invoice: its invoices are stored together or not at all.
struct Batch {
  enum class Outcome { kCutOff, kTrue, kFalse };
  std::vector<SentInvoice> invoices;
  Outcome outcome = Outcome::kCutOff;
};

std::string toJson(const Batch& batch) {
  std::string json = R"({"invoices":[)";
  for (size_t i = 0; i < batch.invoices.size(); ++i) {
    const SentInvoice& invoice = batch.invoices[i];
    json += (i ? "," : "") + std::string(R"({"id":)") + std::to_string(invoice.id) +
            R"(,"date":"2024-05-01 12:00","checkoutStatus":"paid","customer":{"name":"Till"},)"
            R"("positions":[)";
    for (size_t p = 0; p < invoice.positions.size(); ++p) {
      json += (p ? "," : "") + std::string(R"({"productId":")") + invoice.positions[p].product +
              R"(","qty":)" + std::to_string(invoice.positions[p].qty) + "}";
    }
    json += "]}";
  }
  return json + "]}";
}

std::string describe(const Batch& batch) {
  std::string text = "batch of invoices";
  for (const SentInvoice& invoice : batch.invoices) text += " " + std::to_string(invoice.id);
  return text;
}

class SaleCrashes : public ServerFixture {
 protected:
  // Records sales until `stop`, each a batch of one to three invoices with one to four
  // positions. A batch is kept only when it was sent whole: the server may have stored it.
  void till(uint32_t seed, const std::atomic<bool>& stop, std::atomic<int64_t>& nextInvoice,
            std::atomic<int>& confirmedSoFar, std::vector<Batch>& sent) const {
    std::mt19937 random(seed);
    auto pick = [&](int low, int high) {
      return std::uniform_int_distribution<int>(low, high)(random);
    };
    while (!stop) {
      Batch batch;
      for (int i = pick(1, 3); i > 0; --i) {
        SentInvoice& invoice = batch.invoices.emplace_back();
        invoice.id = nextInvoice++;
        for (int p = pick(1, 4); p > 0; --p)
          invoice.positions.push_back({kProducts[pick(0, 2)], pick(1, 5)});
      }
      const std::string body = toJson(batch);
      TestClient client;
      if (!client.connect("127.0.0.1", port()) ||
          !client.send("POST /invoice HTTP/1.1\r\nHost: till\r\n" + authorization() +
                       "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body)) {
        // The server is down; the round is ending.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      std::vector<HttpResponse> answer = parseHttpResponses(client.readResponse());
      if (!answer.empty() && answer[0].status == 200 && answer[0].body == "true") {
        batch.outcome = Batch::Outcome::kTrue;
        ++confirmedSoFar;
      } else if (!answer.empty() && answer[0].status == 200 && answer[0].body == "false") {
        batch.outcome = Batch::Outcome::kFalse;
      }
      sent.push_back(std::move(batch));
    }
  }

  // Reads listings while the tills sell, so that kills also meet readers.
  void reader(const std::atomic<bool>& stop) const {
    while (!stop) {
      if (get("/stock?pageSize=10", authorization()).status == 0 ||
          get("/invoice?pageSize=5", authorization()).status == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // Sells from `tills` tills at once while the server is killed and restarted
  // POSSUM_KILL_ROUNDS times, then reads the database file and checks every sale.
  void sellThroughKills(int tills) {
    const int rounds =
        static_cast<int>(environmentNumber("POSSUM_KILL_ROUNDS", kDefaultKillRounds));
    const uint32_t seed = static_cast<uint32_t>(
        environmentNumber("POSSUM_KILL_SEED", static_cast<int64_t>(std::random_device{}())));
    SCOPED_TRACE("POSSUM_KILL_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);

    ASSERT_NO_FATAL_FAILURE(startServer());
    std::string products = R"({"products":[)";
    for (const std::string& id : kProducts) {
      products += (id == kProducts.front() ? "" : ",") + std::string(R"({"id":")") + id +
                  R"(","title":"Crash test )" + id + R"(","stockqty":)" +
                  std::to_string(kStartingStock) + "}";
    }
    products += "]}";
    ASSERT_EQ(send("POST /stock HTTP/1.1\r\nHost: till\r\n" + authorization() +
                   "Content-Length: " + std::to_string(products.size()) + "\r\n\r\n" + products)
                  .status,
              200);

    std::vector<Batch> sent;
    std::atomic<int64_t> nextInvoice{1000};
    std::atomic<int> confirmedSoFar{0};
    int killsInsideATransaction = 0;  // a rollback journal was left for the next start
    for (int round = 0; round < rounds; ++round) {
      if (round > 0) {
        ASSERT_NO_FATAL_FAILURE(startServer()) << "restart " << round;
      }
      std::atomic<bool> stop{false};
      const int confirmedBefore = confirmedSoFar;
      std::vector<std::vector<Batch>> byTill(static_cast<size_t>(tills));
      std::vector<std::thread> clients;
      for (int t = 0; t < tills; ++t) {
        const uint32_t tillSeed = static_cast<uint32_t>(random());
        clients.emplace_back([&, t, tillSeed] {
          till(tillSeed, stop, nextInvoice, confirmedSoFar, byTill[static_cast<size_t>(t)]);
        });
      }
      clients.emplace_back([&] { reader(stop); });
      // The kill comes once the round has sold something, however slow the machine, and then
      // at a random moment.
      EXPECT_TRUE(eventually([&] { return confirmedSoFar > confirmedBefore; }))
          << "round " << round << " sold nothing";
      std::this_thread::sleep_for(
          std::chrono::milliseconds(std::uniform_int_distribution<int>(10, 400)(random)));
      stopServer();  // SIGKILL, in the middle of whatever it was doing
      if (exists("possum.db-journal")) ++killsInsideATransaction;
      stop = true;
      for (std::thread& client : clients) client.join();
      for (std::vector<Batch>& batches : byTill)
        for (Batch& batch : batches) sent.push_back(std::move(batch));
    }

    // The server comes back on the database the kills left, and sells.
    ASSERT_NO_FATAL_FAILURE(startServer());
    Batch last;
    last.invoices.push_back({nextInvoice++, {{kProducts[0], 1}}});
    const std::string body = toJson(last);
    HttpResponse answer =
        send("POST /invoice HTTP/1.1\r\nHost: till\r\n" + authorization() +
             "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(answer.body, "true");
    if (answer.body == "true") last.outcome = Batch::Outcome::kTrue;
    sent.push_back(last);
    stopServer();

    SqlFile file(path("possum.db"));
    ASSERT_EQ(file.openError(), "");
    ASSERT_EQ(file.value("PRAGMA integrity_check"), "ok");
    std::set<int64_t> storedInvoices;
    for (const auto& row : file.rows("SELECT id FROM invoices"))
      storedInvoices.insert(std::stoll(row[0]));
    std::map<int64_t, std::vector<Position>> storedPositions;
    for (const auto& row :
         file.rows("SELECT invoiceId, productId, qty FROM invoicePositions ORDER BY id")) {
      const double qty = std::stod(row[2]);
      storedPositions[std::stoll(row[0])].push_back({row[1], static_cast<int>(qty)});
      EXPECT_EQ(qty, static_cast<int>(qty)) << "a quantity changed on its way: " << row[2];
    }

    int confirmed = 0;
    int refused = 0;
    int cutOff = 0;
    int cutOffButStored = 0;
    std::set<int64_t> sentInvoices;
    std::map<std::string, int64_t> soldQuantity;
    for (const Batch& batch : sent) {
      size_t stored = 0;
      for (const SentInvoice& invoice : batch.invoices) {
        sentInvoices.insert(invoice.id);
        if (storedInvoices.count(invoice.id) == 0) continue;
        ++stored;
        EXPECT_EQ(storedPositions[invoice.id], invoice.positions)
            << "invoice " << invoice.id << " is stored with other positions than it was sent with";
        for (const Position& position : invoice.positions)
          soldQuantity[position.product] += position.qty;
      }
      EXPECT_TRUE(stored == 0 || stored == batch.invoices.size())
          << describe(batch) << ": " << stored << " of " << batch.invoices.size() << " stored";
      switch (batch.outcome) {
        case Batch::Outcome::kTrue:
          ++confirmed;
          EXPECT_EQ(stored, batch.invoices.size()) << describe(batch) << " was confirmed but lost";
          break;
        case Batch::Outcome::kFalse:
          ++refused;
          EXPECT_EQ(stored, 0u) << describe(batch) << " was refused but stored";
          break;
        case Batch::Outcome::kCutOff:
          ++cutOff;
          if (stored > 0) ++cutOffButStored;
          break;
      }
    }
    for (int64_t id : storedInvoices)
      EXPECT_EQ(sentInvoices.count(id), 1u) << "invoice " << id << " was stored but never sent";
    for (const auto& [id, positions] : storedPositions)
      EXPECT_EQ(storedInvoices.count(id), 1u) << positions.size() << " positions of invoice " << id
                                              << " are stored without their invoice";
    // The counts kept beside the rows went through every kill with them.
    for (const char* table : {"products", "invoices", "taxes", "discounts"}) {
      EXPECT_EQ(file.value(std::string("SELECT n FROM keptCounts WHERE tableName = '") + table +
                           "'"),
                file.value(std::string("SELECT COUNT(*) FROM ") + table))
          << table;
    }
    for (const std::string& product : kProducts) {
      const double stock =
          std::stod(file.value("SELECT stockqty FROM products WHERE id = '" + product + "'"));
      EXPECT_EQ(stock, static_cast<double>(kStartingStock - soldQuantity[product])) << product;
    }

    std::cout << "[ KILLS    ] " << rounds << " kills, " << killsInsideATransaction
              << " inside a write transaction; batches confirmed " << confirmed << ", refused "
              << refused << ", cut off by a kill " << cutOff << " (stored anyway "
              << cutOffButStored << ")\n";
    EXPECT_GT(confirmed, rounds) << "too few sales went through for the kills to prove anything";
    EXPECT_GT(cutOff, 0) << "no kill met a sale in flight";
  }
};

TEST_F(SaleCrashes, EveryConfirmedSaleIsStoredWholeAndStockMatchesAfterKills) {
  sellThroughKills(kTills);
}

// With many tills the kills meet sales that share a commit: a group's sales are all stored or,
// when the kill came before its commit, none of them.
TEST_F(SaleCrashes, KillsWhileSalesShareACommitLoseNoConfirmedSale) {
  sellThroughKills(kManyTills);
}

}  // namespace
}  // namespace possum::testing
