// The listing of sales on both engines: walking it by cursor visits every sale the filters
// take exactly once, in the listing's order, whatever the page size.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "database/sale_query.h"
#include "shop/api/sales_fixture.h"

namespace possum::testing {
namespace {

struct Row {
  int64_t number;
  std::string date;
  std::string type;
};

// Days out of order, two sales at one time, a date that only its time tells apart, undated
// texts that sort among dated ones and after them.
const Row kRows[] = {
    {1, "2026-12-01 08:00", "cash"}, {2, "2026-12-03 12:00", "card"},
    {3, "2026-12-02 09:00", "card"}, {4, "2026-12-03 12:00", "cash"},
    {5, "yesterday", "cash"},        {6, "2026-11-30 23:59", "card"},
    {7, "17.12.2026", "card"},       {8, "2026-12-03", "card"},
    {9, "2026-12-02 09:00", "card"}, {10, "2026-12-04 00:00", "cash"},
    {11, "2026-12-0x", "cash"},      {12, "2026-12-01 18:30", "card"},
};

class SalesListing : public ShopOnEngine {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ShopOnEngine::SetUp());
    if (IsSkipped()) return;
    for (const Row& row : kRows) {
      sql("INSERT INTO invoices(id, date, checkoutType, totalCash) VALUES (" +
          std::to_string(row.number) + ", '" + row.date + "', '" + row.type + "', '1.000000')");
    }
  }

  // Every page of the listing for `query`, `limit` at a time, followed by cursor.
  std::vector<int64_t> walk(const std::string& query, int limit) {
    std::vector<int64_t> numbers;
    std::string after;
    for (int page = 0; page < 100; ++page) {
      std::string target = "/api/v1/sales?limit=" + std::to_string(limit) + query;
      if (!after.empty()) target += "&after=" + after;
      const ApiAnswer answer = call("GET", target);
      EXPECT_EQ(answer.status, 200) << target << ": " << answer.body;
      const JsonValue json = answer.json();
      for (const JsonValue& item : json.find("items")->items) {
        numbers.push_back(*item.find("number")->integer());
      }
      if (json.find("next")->isNull()) return numbers;
      after = json.find("next")->text;
    }
    ADD_FAILURE() << "the listing did not end";
    return numbers;
  }
};

// The listing's order, worked out here from the rows: dated sales by date text then number,
// newest first, then the undated ones by number, highest first.
std::vector<int64_t> expected(const std::string& from, const std::string& to,
                              const std::string& type) {
  std::vector<Row> dated, undated;
  for (const Row& row : kRows) {
    if (!type.empty() && row.type != type) continue;
    if (isDatedText(row.date)) {
      const std::string day = row.date.substr(0, 10);
      if ((!from.empty() && day < from) || (!to.empty() && day > to)) continue;
      dated.push_back(row);
    } else if (from.empty() && to.empty()) {
      undated.push_back(row);
    }
  }
  std::sort(dated.begin(), dated.end(), [](const Row& a, const Row& b) {
    return std::tie(a.date, a.number) > std::tie(b.date, b.number);
  });
  std::sort(undated.begin(), undated.end(),
            [](const Row& a, const Row& b) { return a.number > b.number; });
  std::vector<int64_t> numbers;
  for (const Row& row : dated) numbers.push_back(row.number);
  for (const Row& row : undated) numbers.push_back(row.number);
  return numbers;
}

TEST_P(SalesListing, ACursorWalkVisitsEverySaleOnceInOrder) {
  const struct {
    std::string from, to, type;
  } cases[] = {
      {"", "", ""},
      {"", "", "card"},
      {"", "", "cash"},
      {"2026-12-01", "2026-12-03", ""},
      {"2026-12-02", "2026-12-02", "card"},
      {"2026-12-03", "", ""},
      {"", "2026-12-01", "cash"},
      {"2027-01-01", "", ""},
  };
  for (const auto& c : cases) {
    std::string query;
    if (!c.from.empty()) query += "&from=" + c.from;
    if (!c.to.empty()) query += "&to=" + c.to;
    if (!c.type.empty()) query += "&checkoutType=" + c.type;
    const std::vector<int64_t> want = expected(c.from, c.to, c.type);
    for (int limit : {1, 2, 5, 500}) {
      EXPECT_EQ(walk(query, limit), want) << query << " limit " << limit;
    }
  }
  EXPECT_EQ(expected("", "", "").front(), 10);
  EXPECT_EQ(expected("", "", "").back(), 5);
}

TEST_P(SalesListing, RefusesQueriesNamingTheParameter) {
  const struct {
    const char* query;
    const char* field;
  } cases[] = {
      {"from=2026-13-01", "from"},
      {"from=2026-12-1", "from"},
      {"to=2026-02-30", "to"},
      {"to=yesterday", "to"},
      {"from=2026-12-02&to=2026-12-01", "to"},
      {"limit=0", "limit"},
      {"limit=501", "limit"},
      {"limit=x", "limit"},
      {"after=WzFd", "after"},
      {"after=!", "after"},
  };
  for (const auto& c : cases) {
    const ApiAnswer answer = call("GET", std::string("/api/v1/sales?") + c.query);
    EXPECT_EQ(answer.status, 400) << c.query;
    const JsonValue json = answer.json();
    const JsonValue* field = json.find("field");
    EXPECT_EQ(field ? field->text : "<none>", c.field) << c.query;
  }
}

INSTANTIATE_TEST_SUITE_P(BothEngines, SalesListing,
                         ::testing::Values(Engine::kSqlite, Engine::kPostgres), engineName);

}  // namespace
}  // namespace possum::testing
