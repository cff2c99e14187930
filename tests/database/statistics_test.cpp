/*
 * Checks loadStatistic against a database that is empty, filled with demo data, missing a table or
 * locked by another connection. Each test brings the tables into a known state, then compares the
 * four counts and the return value, and where logging matters a LogCapture opened just before the
 * call.
 */
#include "database/statistics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/demo_data.h"
#include "database/invoice_store.h"
#include "support/database_fixture.h"

namespace possum {
namespace {

using testing::DatabaseTest;
using testing::LogCapture;

class StatisticsTest : public DatabaseTest {
 protected:
  void fillDemo() {
    LogCapture quiet;
    ASSERT_TRUE(createDemoData(session_));
  }
};

TEST_F(StatisticsTest, EmptyTablesCountZero) {
  // Starting from nines shows that the zeros are written by the call and not left over from
  // initialisation.
  Statistic statistic{9, 9, 9, 9};
  LogCapture log;
  EXPECT_TRUE(loadStatistic(session_, statistic));
  EXPECT_EQ(statistic, (Statistic{0, 0, 0, 0}));
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(StatisticsTest, CountsTheFirstRunContent) {
  fillDemo();
  Statistic statistic;
  EXPECT_TRUE(loadStatistic(session_, statistic));
  EXPECT_EQ(statistic, (Statistic{4, 0, 1, 1}));
}

TEST_F(StatisticsTest, AnInvoiceCountsOnceWhateverItsPositions) {
  fillDemo();
  Invoices invoices;
  Invoice invoice;
  invoice.ID = 1;
  invoice.Positions = std::vector<Position>(3);
  (*invoice.Positions)[0].ProductID = "1";
  (*invoice.Positions)[1].ProductID = "2";
  (*invoice.Positions)[2].ProductID = "3";
  invoices.Invoices = std::vector<Invoice>{invoice};
  {
    LogCapture quiet;
    ASSERT_TRUE(insertInvoices(session_, invoices));
  }
  Statistic statistic;
  EXPECT_TRUE(loadStatistic(session_, statistic));
  // Three positions raise the second count only from 0 to 1; the other counts keep their demo
  // values.
  EXPECT_EQ(statistic, (Statistic{4, 1, 1, 1}));
}

TEST_F(StatisticsTest, MissingTableEndsTheCountingThere) {
  fillDemo();
  sql("DROP TABLE invoices");
  LogCapture log;
  Statistic statistic;
  EXPECT_FALSE(loadStatistic(session_, statistic));
  // The 4 was counted before the missing table was reached; the last two stay 0 although the demo
  // data would give 1 each.
  EXPECT_EQ(statistic, (Statistic{4, 0, 0, 0}));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"no such table: invoices"});
}

TEST_F(StatisticsTest, CountsThatCannotBeReadStayZeroAndTheOthersAreStillMade) {
  fillDemo();
  Statistic before;
  ASSERT_TRUE(loadStatistic(session_, before));  // the schema is known to the handle from here on
  Db writer(path_);
  ASSERT_TRUE(writer.exec("BEGIN EXCLUSIVE").ok);
  // Each blocked read gives up after about 20 ms, so four failing counts stay quick.
  sql("PRAGMA busy_timeout = 20");
  LogCapture log;
  Statistic statistic{9, 9, 9, 9};
  EXPECT_FALSE(loadStatistic(session_, statistic));
  EXPECT_EQ(statistic, (Statistic{0, 0, 0, 0}));
  // One message per count: unlike a missing table, a lock does not end the counting.
  EXPECT_EQ(log.lines(), std::vector<std::string>(4, "database is locked"));
  ASSERT_TRUE(writer.rollback().ok);
}

}  // namespace
}  // namespace possum
