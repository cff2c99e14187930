#include "database/rate_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/database_fixture.h"

namespace possum {
namespace {

using testing::DatabaseTest;
using testing::LogCapture;

// Taxes and discounts behave alike; every case runs on both sides through this adapter.
struct Rate {
  int64_t id = 0;
  std::string name;
  double percentage = 0;
  bool operator==(const Rate&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Rate& r) {
  return out << r.id << ' ' << r.name << ' ' << r.percentage;
}

struct Side {
  const char* table;
  const char* insertLog;
  const char* deleteLog;
  // Loads into a list that starts as `initial`; nullopt stays distinguishable from empty.
  std::function<bool(Session&, std::optional<std::vector<Rate>>&)> load;
  std::function<bool(Session&, int64_t, std::string_view, std::string_view)> insert;
  std::function<bool(Session&, int64_t)> remove;
};

template <typename Record, typename Wrapper, auto kList, auto kLoad>
bool loadAs(Session& session, std::optional<std::vector<Rate>>& list) {
  Wrapper wrapper;
  if (list) {
    (wrapper.*kList).emplace();
    for (const Rate& r : *list) (wrapper.*kList)->push_back(Record{r.id, r.name, r.percentage});
  }
  bool ok = kLoad(session, wrapper);
  if (!(wrapper.*kList)) {
    list.reset();
  } else {
    list.emplace();
    for (const Record& r : *(wrapper.*kList)) list->push_back(Rate{r.ID, r.Name, r.Percentage});
  }
  return ok;
}

const Side kTaxSide{"taxes", "Inserting tax record", "Delete tax record",
                    loadAs<Tax, Taxes, &Taxes::Taxes, loadTaxes>, insertTax, deleteTax};
const Side kDiscountSide{"discounts", "Inserting discount record", "Delete discount record",
                         loadAs<Discount, Discounts, &Discounts::Discounts, loadDiscounts>,
                         insertDiscount, deleteDiscount};

class RateStoreTest : public DatabaseTest, public ::testing::WithParamInterface<const Side*> {
 protected:
  const Side& side() const { return *GetParam(); }

  void store(int64_t id, const std::string& name, const std::string& percentage) {
    LogCapture quiet;
    ASSERT_TRUE(side().insert(session_, id, name, percentage));
  }

  std::vector<Rate> loadAll() {
    std::optional<std::vector<Rate>> list{std::vector<Rate>{}};
    EXPECT_TRUE(side().load(session_, list));
    return list.value_or(std::vector<Rate>{});
  }
};

TEST_P(RateStoreTest, StoresThePercentageTextAsGivenAndLogsIt) {
  LogCapture log;
  ASSERT_TRUE(side().insert(session_, 0, "VAT 20", "0.20"));
  EXPECT_EQ(log.lines(), std::vector<std::string>{side().insertLog});
  EXPECT_EQ(value(std::string("SELECT typeof(id) || '|' || id || '|' || name || '|' || percentage "
                              "FROM ") + side().table),
            "integer|0|VAT 20|0.20");
  EXPECT_EQ(loadAll(), (std::vector<Rate>{{0, "VAT 20", 0.2}}));
}

TEST_P(RateStoreTest, ListsInAscendingIdOrderAndReplacesInPlace) {
  store(5, "five", "0.500000");
  store(-1, "minus", "0.010000");
  store(3, "three", "0.300000");
  store(3, "three again", "0.330000");
  EXPECT_EQ(loadAll(), (std::vector<Rate>{{-1, "minus", 0.01}, {3, "three again", 0.33},
                                          {5, "five", 0.5}}));
}

TEST_P(RateStoreTest, PercentageThatIsNoNumberReadsAsZero) {
  store(1, "odd", "twenty");
  store(2, "blank", "");
  EXPECT_EQ(loadAll(), (std::vector<Rate>{{1, "odd", 0}, {2, "blank", 0}}));
}

TEST_P(RateStoreTest, EmptyTableLeavesTheCallersListAsPassed) {
  std::optional<std::vector<Rate>> absent;
  ASSERT_TRUE(side().load(session_, absent));
  EXPECT_FALSE(absent.has_value());

  store(2, "two", "0.2");
  std::optional<std::vector<Rate>> list{std::vector<Rate>{{9, "kept", 1}}};
  ASSERT_TRUE(side().load(session_, list));
  EXPECT_EQ(list, (std::vector<Rate>{{9, "kept", 1}, {2, "two", 0.2}}));
}

TEST_P(RateStoreTest, RowWithForeignLayoutIsReadUpToTheFailingColumn) {
  // A file laid out by another writer: the id column accepts anything.
  sql(std::string("DROP TABLE ") + side().table);
  sql(std::string("CREATE TABLE ") + side().table + " (id, name, percentage)");
  sql(std::string("INSERT INTO ") + side().table +
      " VALUES (1, NULL, '0.1'), ('x', 'n', '0.2'), (3, 'c', NULL)");
  EXPECT_EQ(loadAll(), (std::vector<Rate>{{1, "", 0}, {3, "c", 0}, {0, "", 0}}));
}

TEST_P(RateStoreTest, DeleteRemovesOnlyThatRateAndAMissingIdIsNoFailure) {
  store(1, "one", "0.1");
  store(2, "two", "0.2");
  {
    LogCapture log;
    EXPECT_TRUE(side().remove(session_, 1));
    EXPECT_TRUE(side().remove(session_, 77));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{side().deleteLog, side().deleteLog}));
  }
  EXPECT_EQ(loadAll(), (std::vector<Rate>{{2, "two", 0.2}}));
}

TEST_P(RateStoreTest, FailuresAreReportedWithTheDatabasesMessage) {
  sql(std::string("DROP TABLE ") + side().table);
  const std::string missing = std::string("no such table: ") + side().table;
  LogCapture log;
  std::optional<std::vector<Rate>> list{std::vector<Rate>{}};
  EXPECT_FALSE(side().load(session_, list));
  EXPECT_FALSE(side().insert(session_, 1, "n", "0.1"));
  EXPECT_FALSE(side().remove(session_, 1));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{missing, side().insertLog, missing,
                                                   side().deleteLog, missing}));
}

INSTANTIATE_TEST_SUITE_P(BothSides, RateStoreTest,
                         ::testing::Values(&kTaxSide, &kDiscountSide),
                         [](const auto& info) { return std::string(info.param->table); });

// The two tables are apart: storing on one side leaves the other empty.
TEST_F(DatabaseTest, TaxesAndDiscountsAreKeptApart) {
  LogCapture quiet;
  ASSERT_TRUE(insertTax(session_, 1, "tax", "0.1"));
  Discounts discounts;
  ASSERT_TRUE(loadDiscounts(session_, discounts));
  EXPECT_FALSE(discounts.Discounts.has_value());
  ASSERT_TRUE(deleteDiscount(session_, 1));
  Taxes taxes;
  ASSERT_TRUE(loadTaxes(session_, taxes));
  EXPECT_EQ(taxes.Taxes, (std::vector<Tax>{{1, "tax", 0.1}}));
}

}  // namespace
}  // namespace possum
