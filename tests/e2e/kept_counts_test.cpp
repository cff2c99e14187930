// The totals of the listings and the statistics stay equal to the rows of the server's file
// while tills sell, sales are deleted and another program (the sqlite3 shell) adds and removes
// rows of the same tables at the same time.
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "e2e/server_fixture.h"
#include "e2e/sql_file.h"

namespace possum::testing {
namespace {

class KeptCountsServed : public ServerFixture {
 protected:

  static std::string sale(int64_t id) {
    return R"({"invoices":[{"id":)" + std::to_string(id) +
           R"(,"date":"2024-05-01 12:00","positions":[{"productId":"1","qty":1},)"
           R"({"productId":"2","qty":2}]}]})";
  }

  // The number after `key` in a JSON body, or -1.
  static int64_t number(const std::string& body, const std::string& key) {
    const size_t at = body.find("\"" + key + "\":");
    if (at == std::string::npos) return -1;
    return std::strtoll(body.c_str() + at + key.size() + 3, nullptr, 10);
  }
};

TEST_F(KeptCountsServed, TotalsEqualTheRowsAfterSalesDeletesAndAnotherProgramsChanges) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  std::vector<std::thread> clients;
  for (int till = 0; till < 2; ++till) {
    clients.emplace_back([this, till] {
      for (int i = 0; i < 40; ++i) {
        const int64_t id = 1000 * (till + 1) + i;
        EXPECT_EQ(call("POST", "/invoice", sale(id)).body, "true") << id;
        if (i % 3 == 0) {
          EXPECT_EQ(call("DELETE", "/invoice/" + std::to_string(id)).status, 200) << id;
        }
      }
    });
  }
  // Meanwhile the shop's own tools write the same tables straight into the file.
  const std::string shell =
      "for i in $(seq 1 20); do printf '.timeout 10000\\nREPLACE INTO invoices(id, date) "
      "VALUES (5000 + %d, \"x\");\\nINSERT OR IGNORE INTO taxes VALUES (%d, \"t\", \"0.1\");\\n"
      "DELETE FROM invoices WHERE id = 5000 + %d - 2;\\nREPLACE INTO products(id, title) VALUES "
      "(\"1\", \"Cake\");\\n' $i $((i % 4)) $i | sqlite3 '" +
      path("possum.db") + "' || exit 1; done";
  const int shellStatus = std::system(shell.c_str());
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(shellStatus, 0);

  SqlFile file(path("possum.db"));
  ASSERT_EQ(file.openError(), "");
  const HttpResponse statistics = call("GET", "/statistics");
  ASSERT_EQ(statistics.status, 200);
  EXPECT_EQ(number(statistics.body, "nrOfProducts"),
            std::stoll(file.value("SELECT COUNT(*) FROM products")));
  EXPECT_EQ(number(statistics.body, "nrOfInvoices"),
            std::stoll(file.value("SELECT COUNT(*) FROM invoices")));
  EXPECT_EQ(number(statistics.body, "nrOfTaxes"),
            std::stoll(file.value("SELECT COUNT(*) FROM taxes")));
  EXPECT_EQ(number(statistics.body, "nrOfDiscounts"),
            std::stoll(file.value("SELECT COUNT(*) FROM discounts")));
  EXPECT_EQ(number(call("GET", "/invoice?pageSize=1").body, "totalNrInvoices"),
            std::stoll(file.value("SELECT COUNT(*) FROM invoices")));
  EXPECT_EQ(number(call("GET", "/stock?pageSize=1").body, "totalNrProducts"),
            std::stoll(file.value("SELECT COUNT(*) FROM products")));
  // ... and they were kept, not counted.
  EXPECT_EQ(file.value("SELECT n FROM keptCounts WHERE tableName = 'invoices'"),
            file.value("SELECT COUNT(*) FROM invoices"));
  EXPECT_NE(file.value("SELECT COUNT(*) FROM invoices"), "0");
}

}  // namespace
}  // namespace possum::testing
