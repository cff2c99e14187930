// A till reads the sales of its own day; a manager reads every sale.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "shop/shop_with_users.h"
#include "support/shop_clock_at.h"

namespace possum::testing {
namespace {

// The date in the time zone of the process, such as "2026-03-02": ten characters and the closing
// null, which fit into the 16 of the buffer.
std::string today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

class TillDay : public ShopWithUsers {
 protected:
  void SetUp() override {
    // Has to come first: it prepares the database the sales are then written to.
    ShopWithUsers::SetUp();
    // Sale 1 is of today and sale 2 of a day in 2020, so only the first falls within the till's
    // day.
    sql("INSERT INTO invoices(id, date, checkoutStatus, checkoutType, costPrice, discount, "
        "givenCash, returnedCash, totalCash, tax, tableName, customerName, customerAddress, "
        "customerEmail) VALUES (1, '" + today() + " 09:00', '', 'cash', '0.000000', "
        "'0.000000', '0.000000', '0.000000', '2.000000', '0.000000', '', '', '', ''), "
        "(2, '2020-01-01 10:00', '', 'cash', '0.000000', '0.000000', '0.000000', '0.000000', "
        "'3.000000', '0.000000', '', '', '', '')");
  }
};

// A till gets 403 for a sale of another day and 404 for one that does not exist. Asking for an
// earlier range is refused outright rather than cut down to today, while the manager gets the same
// sale and the same range.
TEST_F(TillDay, ATillReadsTodaysSalesOnlyAndAManagerReadsEvery) {
  const auto till = basic("tina", "tina-pass");
  const auto manager = basic("mark", "mark-pass");
  const struct {
    std::pair<std::string, std::string> who;
    const char* target;
    int status;
    const char* holds;  // text the answer must hold
  } cases[] = {
      {till, "/api/v1/sales/1", 200, "\"number\":1"},
      {till, "/api/v1/sales/2", 403, "only the sales of today"},
      {till, "/api/v1/sales/99", 404, ""},
      {till, "/api/v1/sales", 200, "\"number\":1"},
      {till, "/api/v1/sales?from=2020-01-01", 403, "only the sales of today"},
      {manager, "/api/v1/sales/2", 200, "\"number\":2"},
      {manager, "/api/v1/sales?from=2020-01-01&to=2020-01-01", 200, "\"number\":2"},
  };
  for (const auto& c : cases) {
    Served served = send("GET", c.target, {c.who});
    EXPECT_EQ(served.status, c.status) << c.who.second << " " << c.target;
    EXPECT_NE(served.body.find(c.holds), std::string::npos) << c.target << ": " << served.body;
  }
  // The table checks only that a text is there. That sale 2 is left out of the till's list needs a
  // check of its own.
  Served listed = send("GET", "/api/v1/sales", {till});
  EXPECT_EQ(listed.body.find("\"number\":2"), std::string::npos) << listed.body;
}

// "Today" is the shop's day: half past midnight in Berlin is already 2 March there, while the
// machine's UTC clock still says 1 March.
TEST_F(TillDay, TodayIsTheDayOfTheShopsTimeZone) {
  // The clock is set for this test only after SetUp has run, so sale 1 keeps the date of the real
  // day.
  ShopClockAt clock("Europe/Berlin", kHalfPastMidnightInBerlin);
  // The two sales lie twenty minutes apart on either side of midnight in Berlin. By the shop's
  // day, 2 March, sale 3 is today's and sale 4 yesterday's; by the UTC date, 1 March, it would be
  // the other way round.
  sql("INSERT INTO invoices(id, date, checkoutStatus, checkoutType, costPrice, discount, "
      "givenCash, returnedCash, totalCash, tax, tableName, customerName, customerAddress, "
      "customerEmail) VALUES (3, '2026-03-02 00:10', '', 'cash', '0.000000', '0.000000', "
      "'0.000000', '0.000000', '1.000000', '0.000000', '', '', '', ''), "
      "(4, '2026-03-01 23:50', '', 'cash', '0.000000', '0.000000', '0.000000', '0.000000', "
      "'1.000000', '0.000000', '', '', '', '')");
  const auto till = basic("tina", "tina-pass");
  EXPECT_EQ(send("GET", "/api/v1/sales/3", {till}).status, 200);
  EXPECT_EQ(send("GET", "/api/v1/sales/4", {till}).status, 403);
  // The list has to draw the same line as the single reads above, so it is checked for the sale it
  // holds and for the one it leaves out.
  const Served listed = send("GET", "/api/v1/sales", {till});
  EXPECT_NE(listed.body.find("\"number\":3"), std::string::npos) << listed.body;
  EXPECT_EQ(listed.body.find("\"number\":4"), std::string::npos) << listed.body;
}

}  // namespace
}  // namespace possum::testing
