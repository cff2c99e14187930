// The refund store on both engines: amounts in whole coins of the shop's currency, the refunds
// of a line adding up to it exactly, and what goes back bounded by what the sale was paid,
// also for a till's sale whose lines say more; and the shop API's sales that give back only
// for a manager.
#include "database/refund_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/money.h"
#include "database/engine.h"
#include "database/invoice_store.h"
#include "database/sale_query.h"
#include "support/engine_database_test.h"

namespace possum::testing {
namespace {

const Actor kManager{"POST /api/v1/sales/{number}/refunds", "mia", "manager"};

// Sale 7 as a till sends it: one line of `quantity` items for `lineTotal` (tax a tenth of it),
// and the sale's own total, which a till need not make the sum of its lines.
Invoice tillSale(double quantity, double lineTotal, double total) {
  Invoice sale;
  sale.ID = 7;
  sale.Date = "2026-12-17 09:30";
  sale.CheckoutType = "cash";
  sale.Total = total;
  sale.Tax = lineTotal / 10;
  Position& line = sale.Positions.emplace().emplace_back();
  line.ProductID = "p";
  line.Qty = quantity;
  line.Subtotal = lineTotal;
  line.Total = lineTotal;
  line.Tax = lineTotal / 10;
  return sale;
}

class RefundStore : public EngineDatabaseTest {
 protected:
  void store(const Invoice& sale) {
    Invoices batch;
    batch.Invoices.emplace().push_back(sale);
    LogCapture quiet;
    Session session = database().write();
    ASSERT_TRUE(insertInvoices(session, batch));
  }

  // Refunds `quantity` (micro-units) of line 0 of sale 7, or all that is left when 0.
  RefundDone refund(int64_t quantity, int decimals = 2) {
    RefundAsk ask;
    ask.of = 7;
    ask.reason = "r";
    ask.date = "2026-12-17 10:00";
    ask.decimals = decimals;
    if (quantity != 0) ask.lines.push_back({0, quantity});
    RefundDone done;
    LogCapture quiet;
    const SaleOutcome outcome = database().recordSale(
        [&](Session& session) { return storeRefund(session, ask, kManager, done); });
    EXPECT_EQ(outcome == SaleOutcome::kStored, done.refused == RefundRefusal::kNone);
    return done;
  }

  // Runs SQL that sets a test's stage; a failure fails the test.
  void sql(const std::string& text) {
    Session session = database().write();
    const Status status = onEngine(session, [&](auto& db) { return db.exec(text); });
    ASSERT_TRUE(status.ok) << text << ": " << status.error;
  }
  // The first column of the first row, as text.
  std::string sql1(const std::string& query) {
    std::string value = "<no row>";
    Session session = database().read();
    const Status status = onEngine(session, [&](auto& db) {
      return db.forEachRow(query, [&](auto& row) { row.text(value); });
    });
    EXPECT_TRUE(status.ok) << query << ": " << status.error;
    return value;
  }

  StoredSale load(int64_t number) {
    StoredSale sale;
    Session session = database().read();
    EXPECT_EQ(loadSale(session, number, sale), SaleLookup::kFound) << number;
    return sale;
  }
};

TEST_P(RefundStore, AmountsAreWholeCoinsAndTheLastRefundOfALineTakesTheRest) {
  const struct {
    const char* name;
    double quantity;
    double lineTotal;
    int decimals;
    std::vector<int64_t> refunds;      // quantities in micro-units
    std::vector<std::string> totals;   // each refund's total
    std::vector<std::string> taxes;    // and its tax
  } cases[] = {
      {"thirds of 10.00", 3, 10, 2, {1'000'000, 1'000'000, 1'000'000},
       {"-3.33", "-3.33", "-3.34"}, {"-0.33", "-0.33", "-0.34"}},
      {"two thirds, then the rest", 3, 10, 2, {2'000'000, 1'000'000},
       {"-6.67", "-3.33"}, {"-0.67", "-0.33"}},
      {"shares rounded up never pass the line", 4, 0.02, 2,
       {1'000'000, 1'000'000, 1'000'000, 1'000'000}, {"-0.01", "-0.01", "0", "0"},
       {"0", "0", "0", "-0.002"}},
      {"no minor unit", 3, 100, 0, {1'000'000, 1'000'000, 1'000'000}, {"-33", "-33", "-34"},
       {"-3", "-3", "-4"}},
      {"three decimals", 3, 1, 3, {1'000'000, 1'000'000, 1'000'000},
       {"-0.333", "-0.333", "-0.334"}, {"-0.033", "-0.033", "-0.034"}},
      {"a till's line of no whole cents", 2, 3.333333, 2, {1'000'000, 1'000'000},
       {"-1.67", "-1.663333"}, {"-0.17", "-0.163333"}},
      {"part of a weighed line", 1.5, 10, 2, {500'000, 0}, {"-3.33", "-6.67"},
       {"-0.33", "-0.67"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(store(tillSale(c.quantity, c.lineTotal, c.lineTotal)));
    int64_t sum = 0;
    for (std::size_t i = 0; i < c.refunds.size(); ++i) {
      const RefundDone done = refund(c.refunds[i], c.decimals);
      ASSERT_EQ(done.refused, RefundRefusal::kNone) << "refund " << i;
      const StoredSale made = load(done.number);
      ASSERT_EQ(made.lines.size(), 1u);
      EXPECT_EQ(formatMicros(*parseMicros(made.total)), c.totals[i]) << "refund " << i;
      EXPECT_EQ(formatMicros(*parseMicros(made.lines[0].total)), c.totals[i]) << "refund " << i;
      EXPECT_EQ(formatMicros(*parseMicros(made.lines[0].tax)), c.taxes[i]) << "refund " << i;
      sum += *parseMicros(made.lines[0].total);
    }
    EXPECT_EQ(sum, -*parseMicros(load(7).lines[0].total)) << "the refunds add up to the line";
    // The next case starts from a sale of its own.
    sql("DELETE FROM refundLines; DELETE FROM refunds; DELETE FROM invoicePositions; "
        "DELETE FROM invoices");
  }
}

TEST_P(RefundStore, NeverGivesBackMoreThanTheSaleWasPaid) {
  // A till's sale paid 0 whose line says 50: nothing of it goes back.
  ASSERT_NO_FATAL_FAILURE(store(tillSale(1, 50, 0)));
  RefundDone done = refund(0);
  EXPECT_EQ(done.refused, RefundRefusal::kOverTotal);
  EXPECT_EQ(done.left, 0);
  EXPECT_EQ(sql1("SELECT count(*) FROM invoices"), "1");
  EXPECT_EQ(sql1("SELECT count(*) FROM refunds"), "0");
}

TEST_P(RefundStore, AllRefundsOfASaleTogetherStayWithinItsTotal) {
  // Two items for 50 by their line, 45 paid (a discount on the whole sale).
  ASSERT_NO_FATAL_FAILURE(store(tillSale(2, 50, 45)));
  RefundDone first = refund(1'000'000);
  ASSERT_EQ(first.refused, RefundRefusal::kNone);
  EXPECT_EQ(load(first.number).total, "-25.000000");
  // The second item's 25 would pass the 45 paid: refused, 20 left.
  RefundDone second = refund(1'000'000);
  EXPECT_EQ(second.refused, RefundRefusal::kOverTotal);
  EXPECT_EQ(second.left, 20'000'000);
  EXPECT_EQ(sql1("SELECT count(*) FROM refunds"), "1");
  // Half an item, 12.50, still fits.
  RefundDone third = refund(500'000);
  ASSERT_EQ(third.refused, RefundRefusal::kNone);
  EXPECT_EQ(load(third.number).total, "-12.500000");
  EXPECT_EQ(refund(0).left, 7'500'000);
}

// The shop API's way of storing a sale: one that gives money or stock back is stored for a
// manager or the owner only; the tills' way stores it for anyone, as it always has.
TEST_P(RefundStore, ASaleThatGivesBackNeedsAManagerOnTheShopApi) {
  Invoice back = tillSale(-1, -5, -5);
  back.ID = 0;
  const struct {
    const char* role;
    UsedNumber used;
    bool stored;
  } cases[] = {
      {"till", UsedNumber::kRefuse, false},  {"", UsedNumber::kRefuse, false},
      {"manager", UsedNumber::kRefuse, true}, {"owner", UsedNumber::kRefuse, true},
      {"till", UsedNumber::kReplace, true},
  };
  int64_t tillNumber = 100;
  for (const auto& c : cases) {
    Invoices batch;
    Invoice& sale = batch.Invoices.emplace().emplace_back(back);
    if (c.used == UsedNumber::kReplace) sale.ID = tillNumber++;
    const Actor actor{"POST /api/v1/sales", "someone", c.role};
    std::vector<SaleStored> stored;
    LogCapture quiet;
    const SaleOutcome outcome = database().recordSale([&](Session& session) {
      stored.clear();
      return storeSale(session, batch, actor, c.used, &stored);
    });
    EXPECT_EQ(outcome == SaleOutcome::kStored, c.stored) << c.role;
    ASSERT_EQ(stored.size(), 1u) << c.role;
    EXPECT_EQ(stored[0].needsManager, !c.stored) << c.role;
  }
  EXPECT_EQ(sql1("SELECT count(*) FROM invoices"), "3");
}

INSTANTIATE_TEST_SUITE_P(BothEngines, RefundStore,
                         ::testing::Values(Engine::kSqlite, Engine::kPostgres), engineName);

}  // namespace
}  // namespace possum::testing
