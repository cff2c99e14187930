// Who may take or replace a sale's number, on both engines: the server numbers its own sales in
// a range of its own, the tills' way never replaces what belongs to the server's books (a
// refund, a refunded sale, a shop API sale) nor lets a till user replace anything, deletes take
// their refund links with them, and the dates the server makes are on the shop's clock.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "database/engine.h"
#include "database/invoice_store.h"
#include "database/refund_store.h"
#include "database/sale_query.h"
#include "database/shop_api_tables.h"
#include "support/engine_database_test.h"
#include "support/shop_clock_at.h"

namespace possum::testing {
namespace {

const Actor kOwner{"POST /invoice", "admin", "owner"};
const Actor kManager{"POST /invoice", "mia", "manager"};
const Actor kTill{"POST /invoice", "tom", "till"};
const Actor kApiOwner{"POST /api/v1/sales", "admin", "owner"};
const Actor kApiTill{"POST /api/v1/sales", "tom", "till"};

Invoice saleOf(int64_t id, double total, const std::string& date = "2026-03-01 10:00:00") {
  Invoice invoice;
  invoice.ID = id;
  invoice.Date = date;
  invoice.CheckoutType = "cash";
  invoice.Total = total;
  invoice.Positions.emplace();
  Position& line = invoice.Positions->emplace_back();
  line.ProductID = "p";
  line.Qty = 2;
  line.Total = total;
  return invoice;
}

class SaleNumbers : public EngineDatabaseTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(EngineDatabaseTest::SetUp());
    setServerNumbersStart(1000);
  }
  void TearDown() override { setServerNumbersStart(1000000000); }

  bool tillSale(const Invoice& invoice, const Actor& actor = kOwner) {
    Invoices batch;
    batch.Invoices.emplace().push_back(invoice);
    return recordInvoices(database(), batch, actor) == SaleOutcome::kStored;
  }
  // The number the shop API's way stored `invoice` under, or 0 when it did not.
  int64_t apiSale(const Invoice& invoice, const Actor& actor = kApiOwner) {
    Invoices batch;
    batch.Invoices.emplace().push_back(invoice);
    std::vector<SaleStored> stored;
    const SaleOutcome outcome = database().recordSale([&](Session& session) {
      stored.clear();
      return storeSale(session, batch, actor, UsedNumber::kRefuse, &stored);
    });
    return outcome == SaleOutcome::kStored && stored.size() == 1 ? stored.front().number : 0;
  }
  // The number of a refund of every line left of sale `of`, or 0 when none was stored.
  int64_t refundAll(int64_t of, const std::string& date = "2026-03-01 11:00:00") {
    RefundAsk ask;
    ask.of = of;
    ask.reason = "returned";
    ask.date = date;
    RefundDone done;
    const SaleOutcome outcome = database().recordSale([&](Session& session) {
      return storeRefund(session, ask, {"POST /api/v1/sales/{number}/refunds", "mia", "manager"},
                         done);
    });
    return outcome == SaleOutcome::kStored ? done.number : 0;
  }
  // Gives back one item of the first line of sale `of`; the refund's number, 0 when refused.
  int64_t refundOneItem(int64_t of) {
    RefundAsk half;
    half.of = of;
    half.reason = "one back";
    half.date = "2026-03-01 11:00:00";
    half.lines = {{0, 1000000}};
    RefundDone done;
    const SaleOutcome outcome = database().recordSale(
        [&](Session& session) { return storeRefund(session, half, {}, done); });
    return outcome == SaleOutcome::kStored ? done.number : 0;
  }
  bool remove(int64_t number, LinkedDelete linked) {
    Session session = database().write();
    return deleteInvoice(session, number, {"DELETE /invoice/{id}", "admin", "owner"}, linked);
  }
  StoredSale stored(int64_t number) {
    Session session = database().read();
    StoredSale sale;
    EXPECT_EQ(loadSale(session, number, sale), SaleLookup::kFound) << number;
    return sale;
  }
  std::string value(const std::string& query) {
    Session session = database().read();
    std::string text = "<no row>";
    const Status status = onEngine(session, [&](auto& db) {
      return db.forEachRow(query, [&](auto& row) { row.text(text); });
    });
    EXPECT_TRUE(status.ok) << query << ": " << status.error;
    return text;
  }
  void sql(const std::string& text) {
    Session session = database().write();
    const Status status = onEngine(session, [&](auto& db) { return db.exec(text); });
    ASSERT_TRUE(status.ok) << text << ": " << status.error;
  }
};

TEST_P(SaleNumbers, TheServerNumbersItsSalesInARangeOfItsOwn) {
  ASSERT_TRUE(tillSale(saleOf(5, 10)));
  EXPECT_EQ(apiSale(saleOf(0, 10)), 1000) << "the till's next number is 6, not the server's";
  EXPECT_EQ(refundAll(5), 1001);
  ASSERT_TRUE(tillSale(saleOf(6, 10)));
  EXPECT_EQ(apiSale(saleOf(0, 10)), 1002);
  // A number the server gave, taken by another way, moves the range on.
  ASSERT_TRUE(tillSale(saleOf(1500, 10)));
  EXPECT_EQ(apiSale(saleOf(0, 10)), 1501);
  // A refund row above every invoice (a deleted refund's, say) is passed too.
  sql("INSERT INTO refunds(id, refundOf, reason) VALUES (1700, 5, 'left by another program')");
  EXPECT_EQ(apiSale(saleOf(0, 10)), 1701);
}

TEST_P(SaleNumbers, TheTillsWayNeverReplacesTheServersBooks) {
  ASSERT_TRUE(tillSale(saleOf(7, 10)));
  const int64_t api = apiSale(saleOf(0, 20));
  ASSERT_EQ(api, 1000);
  const int64_t refund = refundAll(7);
  ASSERT_EQ(refund, 1001);
  ASSERT_TRUE(tillSale(saleOf(8, 30)));
  const struct {
    const char* what;
    int64_t number;
    Actor actor;
    bool stored;
  } cases[] = {
      {"a sale that has refunds", 7, kOwner, false},
      {"a shop API sale", api, kOwner, false},
      {"a refund", refund, kOwner, false},
      {"a shop API sale, by a manager", api, kManager, false},
      {"a till's sale, by the owner", 8, kOwner, true},
  };
  for (const auto& c : cases) {
    const std::string before =
        value("SELECT totalCash FROM invoices WHERE id = " + std::to_string(c.number));
    const std::string lines = value("SELECT count(*) FROM invoicePositions WHERE invoiceId = " +
                                    std::to_string(c.number));
    EXPECT_EQ(tillSale(saleOf(c.number, 0.01), c.actor), c.stored) << c.what;
    const std::string total =
        value("SELECT totalCash FROM invoices WHERE id = " + std::to_string(c.number));
    if (c.stored) {
      EXPECT_EQ(total, "0.010000") << c.what;
    } else {
      EXPECT_EQ(total, before) << c.what;
      EXPECT_EQ(value("SELECT count(*) FROM invoicePositions WHERE invoiceId = " +
                      std::to_string(c.number)),
                lines)
          << c.what;
    }
  }
  // The same sale sent again through the tills' way is still a retry, whatever it is.
  EXPECT_TRUE(tillSale(saleOf(7, 10)));
  EXPECT_EQ(value("SELECT count(*) FROM invoicePositions WHERE invoiceId = 7"), "1");
  EXPECT_EQ(stored(7).refunds, (std::vector<int64_t>{refund}));
}

TEST_P(SaleNumbers, ATillUserReplacesNoSaleThroughTheTillsWay) {
  ASSERT_TRUE(tillSale(saleOf(9, 10), kTill));
  EXPECT_TRUE(tillSale(saleOf(9, 10), kTill)) << "the same sale sent again";
  EXPECT_FALSE(tillSale(saleOf(9, 0.01), kTill));
  EXPECT_EQ(value("SELECT totalCash FROM invoices WHERE id = 9"), "10.000000");
  EXPECT_EQ(value("SELECT count(*) FROM invoicePositions WHERE invoiceId = 9"), "1");
  for (const Actor& actor : {kManager, kOwner, Actor{"POST /invoice", "admin", ""}}) {
    EXPECT_TRUE(tillSale(saleOf(9, 5), actor)) << actor.role;
  }
  EXPECT_EQ(value("SELECT totalCash FROM invoices WHERE id = 9"), "5.000000");
}

TEST_P(SaleNumbers, EverySaleKeepsWhoRecordedItAndWhichWay) {
  ASSERT_TRUE(tillSale(saleOf(3, 10), kTill));
  ASSERT_EQ(apiSale(saleOf(0, 10)), 1000);
  EXPECT_EQ(value("SELECT userName || ' ' || way FROM sale_origins WHERE invoiceId = 3"),
            "tom till");
  EXPECT_EQ(value("SELECT userName || ' ' || way FROM sale_origins WHERE invoiceId = 1000"),
            "admin api");
  ASSERT_TRUE(tillSale(saleOf(3, 5), kManager));
  EXPECT_EQ(value("SELECT userName || ' ' || way FROM sale_origins WHERE invoiceId = 3"),
            "mia till");
}

TEST_P(SaleNumbers, ATillUsersApiSaleIsDatedNowByTheShopsClock) {
  ShopClockAt clock("Europe/Berlin", kHalfPastMidnightInBerlin);
  const int64_t tills = apiSale(saleOf(0, 10, "2026-01-15 09:00:00"), kApiTill);
  ASSERT_NE(tills, 0);
  EXPECT_EQ(stored(tills).date, "2026-03-02 00:30:00");
  // Sent again with its number, it is the same sale whatever date it names.
  EXPECT_EQ(apiSale(saleOf(tills, 10, "2026-01-16 09:00:00"), kApiTill), tills);
  EXPECT_EQ(
      value("SELECT count(*) FROM invoicePositions WHERE invoiceId = " + std::to_string(tills)),
      "1");
  const int64_t owners = apiSale(saleOf(0, 10, "2026-01-15 09:00:00"), kApiOwner);
  EXPECT_EQ(stored(owners).date, "2026-01-15 09:00:00");
}

TEST_P(SaleNumbers, ARefundWithoutADateIsDatedOnTheShopsDay) {
  ShopClockAt clock("Europe/Berlin", kHalfPastMidnightInBerlin);
  ASSERT_TRUE(tillSale(saleOf(4, 10)));
  const int64_t refund = refundAll(4, "");
  ASSERT_NE(refund, 0);
  EXPECT_EQ(stored(refund).date, "2026-03-02 00:30:00");
}

TEST_P(SaleNumbers, TheTillsDeleteKeepsRefundsAndTheSalesTheyRefund) {
  ASSERT_TRUE(tillSale(saleOf(7, 10)));
  const int64_t refund = refundOneItem(7);
  ASSERT_NE(refund, 0);
  EXPECT_FALSE(remove(refund, LinkedDelete::kRefuse));
  EXPECT_FALSE(remove(7, LinkedDelete::kRefuse));
  EXPECT_FALSE(remove(7, LinkedDelete::kTakeLinks)) << "its refund would refund nothing";
  EXPECT_EQ(stored(refund).refundOf, 7);
  EXPECT_EQ(stored(7).refunds, (std::vector<int64_t>{refund}));
  EXPECT_EQ(value("SELECT count(*) FROM invoicePositions WHERE invoiceId = 7"), "1");
  // What is left of the sale can still be refunded.
  EXPECT_NE(refundAll(7), 0);
}

TEST_P(SaleNumbers, ADeletedRefundTakesItsLinksAndItsNumberInheritsNone) {
  ASSERT_TRUE(tillSale(saleOf(7, 10)));
  const int64_t refund = refundAll(7);
  ASSERT_NE(refund, 0);
  EXPECT_TRUE(remove(refund, LinkedDelete::kTakeLinks));
  const std::string id = std::to_string(refund);
  EXPECT_EQ(value("SELECT count(*) FROM refunds WHERE id = " + id), "0");
  EXPECT_EQ(value("SELECT count(*) FROM refundLines WHERE refundId = " + id), "0");
  EXPECT_EQ(value("SELECT count(*) FROM sale_origins WHERE invoiceId = " + id), "0");
  EXPECT_TRUE(stored(7).refunds.empty());
  EXPECT_NE(refundAll(7), 0) << "the sale is whole again";

  // Links that another program left under a free number go when a sale takes it.
  sql("INSERT INTO refunds(id, refundOf, reason) VALUES (77, 7, 'left behind');"
      "INSERT INTO refundLines(refundId, line, ofLine) VALUES (77, 0, 0)");
  ASSERT_TRUE(tillSale(saleOf(77, 3)));
  EXPECT_FALSE(stored(77).refundOf.has_value());
  EXPECT_EQ(value("SELECT count(*) FROM refundLines WHERE refundId = 77"), "0");
  EXPECT_EQ(stored(7).refunds.size(), 1u);
}

TEST_P(SaleNumbers, LinksThatAnEarlierDeleteLeftGoAtTheNextStart) {
  ASSERT_TRUE(tillSale(saleOf(7, 10)));
  const int64_t refund = refundOneItem(7);
  ASSERT_NE(refund, 0);
  // The refund's invoice removed as deletes did before they took the links along.
  const std::string id = std::to_string(refund);
  sql("DELETE FROM invoicePositions WHERE invoiceId = " + id +
      ";"
      "DELETE FROM invoices WHERE id = " +
      id);
  EXPECT_EQ(refundAll(7), 0) << "the refund left behind cannot be read";

  {
    LogCapture quiet;
    Session session = database().write();
    PgDb* pg = session.postgres();
    if (pg != nullptr) {
      ASSERT_TRUE(pg->begin().ok);
    }
    ASSERT_TRUE(prepareShopApiTables(session));
    if (pg != nullptr) {
      ASSERT_TRUE(pg->commit().ok);
    }
  }
  EXPECT_EQ(value("SELECT count(*) FROM refunds WHERE id = " + id), "0");
  EXPECT_EQ(value("SELECT count(*) FROM refundLines WHERE refundId = " + id), "0");
  EXPECT_NE(refundAll(7), 0);
}

INSTANTIATE_TEST_SUITE_P(BothEngines, SaleNumbers,
                         ::testing::Values(Engine::kSqlite, Engine::kPostgres), engineName);

}  // namespace
}  // namespace possum::testing
