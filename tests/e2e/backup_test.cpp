// Backing up a running shop: copies taken with scripts/backup-database while tills record
// sales are each consistent, every sale in them whole and the stock matching their positions.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <thread>

#include "e2e/server_fixture.h"
#include "e2e/sql_file.h"

namespace possum::testing {
namespace {

constexpr int kProducts = 3;
constexpr int kStartStock = 1'000'000;

// The positions of invoice `id`: 1 to 3 of them, each of a product and quantity that follow
// from the id, so that a copy can be checked without knowing which sales it caught.
struct Line {
  int product;
  int qty;
};
std::vector<Line> linesOf(int id) {
  std::vector<Line> lines;
  for (int i = 0; i <= id % 3; ++i) lines.push_back({(id + i) % kProducts, 1 + (id + i) % 5});
  return lines;
}

std::string saleBody(int id) {
  std::string positions;
  for (const Line& line : linesOf(id)) {
    if (!positions.empty()) positions += ",";
    positions += R"({"productId":"b)" + std::to_string(line.product) + R"(","qty":)" +
                 std::to_string(line.qty) + "}";
  }
  return R"({"invoices":[{"id":)" + std::to_string(id) + R"(,"positions":[)" + positions + "]}]}";
}

// The repository: named by POSSUM_SOURCE_DIR, or else found from this file's own path.
std::string sourceDir() {
  if (const char* named = std::getenv("POSSUM_SOURCE_DIR")) return named;
  const std::string self = __FILE__;
  return self.substr(0, self.rfind("/tests/e2e/"));
}

// Runs the backup script; its exit status, or -1 when it could not run.
int runBackup(const std::string& database, const std::string& copy) {
  const std::string script = sourceDir() + "/scripts/backup-database";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(script.c_str(), script.c_str(), database.c_str(), copy.c_str(), nullptr);
    ::_exit(127);
  }
  if (pid < 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Backup : public ServerFixture {};

TEST_F(Backup, CopiesTakenDuringSalesAreEachConsistent) {
  makeFolder("uploads");
  ASSERT_NO_FATAL_FAILURE(startServer());
  std::string products;
  for (int p = 0; p < kProducts; ++p) {
    products += std::string(p ? "," : "") + R"({"id":"b)" + std::to_string(p) +
                R"(","title":"Item","price":1,"stockqty":)" + std::to_string(kStartStock) + "}";
  }
  ASSERT_EQ(send("POST /stock HTTP/1.1\r\nHost: x\r\n" + authorization() + "Content-Length: " +
                 std::to_string(products.size() + 15) + "\r\n\r\n" + R"({"products":[)" +
                 products + "]}")
                .status,
            200);

  constexpr int kTills = 3;
  std::atomic<bool> selling{true};
  std::atomic<int> confirmed{0};
  std::vector<std::thread> tills;
  // The tills stop and are joined however the test ends.
  struct StopTills {
    std::atomic<bool>& selling;
    std::vector<std::thread>& tills;
    ~StopTills() {
      selling.store(false);
      for (std::thread& till : tills)
        if (till.joinable()) till.join();
    }
  } stopTills{selling, tills};
  for (int t = 0; t < kTills; ++t) {
    tills.emplace_back([&, t] {
      TestClient client;
      for (int id = 1000 + t; selling.load(); id += kTills) {
        const std::string body = saleBody(id);
        const std::string request = "POST /invoice HTTP/1.1\r\nHost: x\r\n" + authorization() +
                                    "Content-Length: " + std::to_string(body.size()) +
                                    "\r\n\r\n" + body;
        if (client.fd() < 0 && !connect(client)) return;
        if (!client.send(request)) return;
        std::vector<HttpResponse> answer = parseHttpResponses(client.readResponse());
        if (answer.size() != 1 || answer[0].body != "true") return;
        confirmed.fetch_add(1);
      }
    });
  }

  // Copies while the tills sell, and one after they stopped.
  constexpr int kCopies = 6;
  std::vector<std::string> copies;
  for (int i = 0; i <= kCopies; ++i) {
    if (i == kCopies) {
      selling.store(false);
      for (std::thread& till : tills) till.join();  // every answered sale is in before the copy
    } else {
      const int before = confirmed.load();
      while (confirmed.load() < before + 5) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    copies.push_back(path("copy-" + std::to_string(i) + ".db"));
    ASSERT_EQ(runBackup(path("possum.db"), copies.back()), 0) << "copy " << i;
  }

  int lastCount = 0;
  for (size_t i = 0; i < copies.size(); ++i) {
    SqlFile copy(copies[i]);
    ASSERT_EQ(copy.openError(), "") << copies[i];
    EXPECT_EQ(copy.value("PRAGMA integrity_check"), "ok") << copies[i];
    // Every sale whole: exactly its positions, with their products and quantities.
    std::map<int, std::vector<std::string>> stored;
    for (const auto& row : copy.rows("SELECT invoiceId, productId, CAST(qty AS INTEGER) FROM "
                                     "invoicePositions ORDER BY id"))
      stored[std::stoi(row[0])].push_back(row[1] + "x" + row[2]);
    std::map<int, int64_t> sold;
    const auto invoices = copy.rows("SELECT id FROM invoices");
    for (const auto& row : invoices) {
      const int id = std::stoi(row[0]);
      std::vector<std::string> expected;
      for (const Line& line : linesOf(id)) {
        expected.push_back("b" + std::to_string(line.product) + "x" + std::to_string(line.qty));
        sold[line.product] += line.qty;
      }
      EXPECT_EQ(stored[id], expected) << copies[i] << ": invoice " << id;
    }
    EXPECT_EQ(stored.size(), invoices.size()) << copies[i] << ": positions without an invoice";
    // The stock is the starting stock less exactly the positions in the copy.
    for (int p = 0; p < kProducts; ++p) {
      EXPECT_EQ(copy.value("SELECT CAST(stockqty AS INTEGER) FROM products WHERE id = 'b" +
                           std::to_string(p) + "'"),
                std::to_string(kStartStock - sold[p]))
          << copies[i] << ": product b" << p;
    }
    // Later copies hold at least what earlier ones did.
    EXPECT_GE(static_cast<int>(invoices.size()), lastCount) << copies[i];
    lastCount = static_cast<int>(invoices.size());
  }
  // The copy after the tills stopped holds every confirmed sale.
  EXPECT_EQ(lastCount, confirmed.load());
  EXPECT_GT(confirmed.load(), kCopies * 5);
}

TEST_F(Backup, RefusesToOverwriteAnExistingFileAndToCopyNothing) {
  writeFile("taken.db", "earlier copy");
  writeFile("possum.db", "");
  const struct {
    const char* name;
    std::string database, copy;
  } cases[] = {
      {"existing copy", path("possum.db"), path("taken.db")},
      {"no database", path("missing.db"), path("new.db")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(runBackup(c.database, c.copy), 1) << c.name;
  }
  EXPECT_EQ(readFile("taken.db"), "earlier copy");
  EXPECT_FALSE(exists("new.db"));
}

}  // namespace
}  // namespace possum::testing
