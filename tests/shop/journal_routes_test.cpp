// The journal through the shop's routes, on both engines: every change the till's routes make
// appends exactly one entry naming the route and the user, a call that changes nothing appends
// none, a change whose entry cannot be written is answered as a failed store and leaves nothing
// behind, and GET /api/v1/journal pages through the entries, newest first.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/json_writer.h"
#include "database/journal.h"
#include "database/journal_check.h"
#include "shop/invoice_handler.h"
#include "shop/rate_handlers.h"
#include "shop/stock_handler.h"
#include "support/api_call.h"
#include "support/engine_database.h"
#include "support/samples.h"

namespace possum::shop {
namespace {

using testing::Engine;
using testing::LogCapture;

struct Answer {
  int status;
  std::string body;
};

// Builds the body through the shop's own encoder, so it has the form the invoice route decodes.
// The same id and product give the same sale again, which the repeated post below relies on.
std::string saleBody(int64_t id, const std::string& product) {
  Invoices invoices;
  invoices.Invoices = std::vector<Invoice>{testing::sampleSale(id, {product})};
  return encodeJson(invoices).text;
}

// Inside namespace possum a plain "testing" means possum::testing, so GoogleTest's own names need
// the leading colons.
class JournalRoutesTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    if (GetParam() == Engine::kPostgres) SKIP_WITHOUT_POSTGRES();
    // A fatal failure inside open() only leaves open() itself. This wrapper also ends SetUp, so no
    // shop is built on a database that did not open.
    ASSERT_NO_FATAL_FAILURE(shop_.open(GetParam()));
    theShop_.emplace(Shop{shop_.database(), "uploads", "www"});
  }

  // Sets the user straight on the request, with no sign-in, so the entries these calls append must
  // name "clerk".
  Answer call(ShopHandler handler, const std::string& method, const std::string& path,
              std::optional<std::string> body = std::nullopt) {
    Request request;
    request.method = method;
    request.path = request.target = path;
    request.user = "clerk";
    if (body) request.setBody(*body);
    ResponseWriter response(nullptr, method, 11, true);
    LogCapture quiet;
    handler(*theShop_, request, response);
    return {response.status(), response.body()};
  }

  int64_t entries() { return std::stoll(shop_.value("SELECT count(*) FROM journal")); }

  // Repeats until a pass seals nothing more. The write session lives only in this method and is
  // gone before a test opens its read session.
  void seal() {
    Session session = shop_.database().write();
    while (sealJournal(session) > 0) {
    }
  }

  testing::EngineDatabase shop_;
  // Empty until SetUp has opened the engine, since the database is only asked for after that. It
  // is declared after shop_ and therefore destroyed before it.
  std::optional<Shop> theShop_;
};

TEST_P(JournalRoutesTest, EveryChangeOfTheTillsRoutesAppendsOneEntry) {
  const std::string product =
      R"({"products":[{"id":"j1","title":"Tea","description":"","price":1.5,"costprice":0.5,)"
      R"("taxid":0,"discountid":0,"stockqty":10,"category":"","attribute":0,"image":""}]})";
  // The rows run in order against one database and build on each other. Deleting tax 5 first finds
  // nothing and appends nothing; once the tax is posted, the same call removes it and appends an
  // entry.
  const struct {
    ShopHandler handler;
    const char* method;
    const char* path;
    std::optional<std::string> body;
    const char* answer;
    const char* route;  // of the entry appended, or null for none
    const char* shows;  // a piece of the entry's change
  } cases[] = {
      {handleStock, "POST", "/stock", product, "", "POST /stock",
       R"({"stored":{"product":{"id":"j1","title":"Tea")"},
      {handleTax, "DELETE", "/tax/5", std::nullopt, "", nullptr, nullptr},
      {handleTaxes, "POST", "/tax", R"({"taxes":[{"id":5,"name":"VAT 5","percentage":0.05}]})", "",
       "POST /tax", R"({"stored":{"tax":{"id":5,"name":"VAT 5","percentage":"0.050000"}}})"},
      {handleTax, "DELETE", "/tax/5", std::nullopt, "", "DELETE /tax/{id}",
       R"({"removed":{"tax":{"id":5,"name":"VAT 5")"},
      {handleDiscounts, "POST", "/discount",
       R"({"discounts":[{"id":6,"name":"Staff","percentage":0.1}]})", "", "POST /discount",
       R"({"stored":{"discount":{"id":6)"},
      {handleDiscount, "DELETE", "/discount/6", std::nullopt, "", "DELETE /discount/{id}",
       R"({"removed":{"discount":{"id":6)"},
      {handleInvoice, "POST", "/invoice", saleBody(77, "j1"), "true", "POST /invoice",
       R"({"stored":{"invoice":{"id":77,"date":"2024-05-01 12:00")"},
      // The same sale sent again stores nothing, and journals nothing.
      {handleInvoice, "POST", "/invoice", saleBody(77, "j1"), "true", nullptr, nullptr},
      {handleInvoice, "DELETE", "/invoice/77", std::nullopt, "", "DELETE /invoice/{id}",
       R"("positions":[{"productId":"j1")"},
      {handleInvoice, "DELETE", "/invoice/77", std::nullopt, "", nullptr, nullptr},
      {handleStock, "DELETE", "/stock/j1", std::nullopt, "", "DELETE /stock/{id}",
       R"({"removed":{"product":{"id":"j1","title":"Tea")"},
      {handleStock, "DELETE", "/stock/j1", std::nullopt, "", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    const int64_t before = entries();
    const Answer answer = call(c.handler, c.method, c.path, c.body);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, c.answer);
    // A row without a route must leave the count as it was. The checks below are skipped, as they
    // would read the entry of an earlier row.
    if (c.route == nullptr) {
      EXPECT_EQ(entries(), before);
      continue;
    }
    // Fatal, because the queries below take the newest entry to be the one this call appended.
    ASSERT_EQ(entries(), before + 1);
    EXPECT_EQ(shop_.value("SELECT route || ' by ' || userName FROM journal ORDER BY id DESC"),
              std::string(c.route) + " by clerk");
    const std::string change = shop_.value("SELECT change FROM journal ORDER BY id DESC");
    EXPECT_NE(change.find(c.shows), std::string::npos) << change;
  }
  seal();
  Session session = shop_.database().read();
  const JournalCheck check = checkJournal(session);
  EXPECT_TRUE(check.intact) << check.problem;
  // Eight of the twelve rows name a route; the other four change nothing, so eight sealed entries
  // are all there should be.
  EXPECT_EQ(check.sealed, 8);
}

// Tax 5 and sale 8 are stored while the journal still accepts entries, so that the deletes below
// have something to remove. Only then are inserts into the journal refused.
TEST_P(JournalRoutesTest, AChangeWhoseEntryCannotBeWrittenIsAFailedStore) {
  ASSERT_EQ(
      call(handleTaxes, "POST", "/tax", R"({"taxes":[{"id":5,"name":"V","percentage":0}]})").status,
      200);
  ASSERT_EQ(call(handleInvoice, "POST", "/invoice", saleBody(8, "x")).body, "true");
  ASSERT_NO_FATAL_FAILURE(shop_.refuseInserts("journal"));
  // Counted after the preparation, whose two changes have entries of their own.
  const int64_t before = entries();

  EXPECT_EQ(call(handleStock, "POST", "/stock",
                 R"({"products":[{"id":"j2","title":"Tea","price":1,"stockqty":1}]})")
                .status,
            500);
  // The sale route reports a failed store as "false" in the body, where the others answer 500.
  EXPECT_EQ(call(handleInvoice, "POST", "/invoice", saleBody(9, "x")).body, "false");
  EXPECT_EQ(call(handleTax, "DELETE", "/tax/5").status, 500);
  EXPECT_EQ(call(handleInvoice, "DELETE", "/invoice/8").status, 500);

  // Each change has to be undone together with its entry: the new product and sale 9 are absent,
  // while tax 5 and sale 8 with its one position are still there.
  EXPECT_EQ(shop_.value("SELECT count(*) FROM products WHERE id = 'j2'"), "0");
  EXPECT_EQ(shop_.value("SELECT count(*) FROM invoices WHERE id = 9"), "0");
  EXPECT_EQ(shop_.value("SELECT count(*) FROM taxes WHERE id = 5"), "1");
  EXPECT_EQ(shop_.value("SELECT count(*) FROM invoicePositions WHERE invoiceId = 8"), "1");
  EXPECT_EQ(entries(), before);
}

TEST_P(JournalRoutesTest, TheJournalListsNewestFirstAPageAtATime) {
  // Three separate calls make three entries, so seq 3 belongs to tax 3, the newest.
  for (const char* id : {"1", "2", "3"}) {
    ASSERT_EQ(call(handleTaxes, "POST", "/tax",
                   std::string(R"({"taxes":[{"id":)") + id + R"(,"name":"V","percentage":0}]})")
                  .status,
              200);
  }
  seal();
  LogCapture quiet;
  const testing::ApiAnswer first = testing::callApi(*theShop_, "GET", "/api/v1/journal?limit=2");
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(*first.header("Content-Type"), "application/json");
  const JsonValue page = first.json();
  ASSERT_EQ(page.find("items")->items.size(), 2u) << first.body;
  const JsonValue& newest = page.find("items")->items[0];
  EXPECT_EQ(newest.find("seq")->integer(), 3);
  EXPECT_EQ(newest.find("route")->text, "POST /tax");
  EXPECT_EQ(newest.find("user")->text, "clerk");
  EXPECT_EQ(newest.find("change")->find("stored")->find("tax")->find("id")->integer(), 3);
  EXPECT_EQ(newest.find("hash")->text.size(), 64u);
  EXPECT_EQ(page.find("items")->items[1].find("seq")->integer(), 2);
  // The first page holds seq 3 and 2 and leaves one entry over, so next must be a text. The
  // following request uses it as its after value.
  ASSERT_TRUE(page.find("next")->isString());

  const testing::ApiAnswer second = testing::callApi(
      *theShop_, "GET", "/api/v1/journal?limit=2&after=" + page.find("next")->text);
  const JsonValue rest = second.json();
  ASSERT_EQ(rest.find("items")->items.size(), 1u) << second.body;
  EXPECT_EQ(rest.find("items")->items[0].find("seq")->integer(), 1);
  // A null next marks the last page, here the one with only seq 1.
  EXPECT_TRUE(rest.find("next")->isNull());

  for (const char* query : {"limit=0", "limit=501", "limit=x", "after=nonsense", "after=WyJ4Il0"}) {
    const testing::ApiAnswer refused =
        testing::callApi(*theShop_, "GET", std::string("/api/v1/journal?") + query);
    EXPECT_EQ(refused.status, 400) << query;
    // The part before the equals sign is the name of the parameter, so "limit=501" expects the
    // refusal to blame the field "limit".
    const std::string field = std::string(query).substr(0, std::string(query).find('='));
    EXPECT_EQ(refused.json().find("field")->text, field) << query;
  }
}

// Runs each test once per engine, with the engine's name as part of the test's name.
INSTANTIATE_TEST_SUITE_P(BothEngines, JournalRoutesTest,
                         ::testing::Values(Engine::kSqlite, Engine::kPostgres),
                         testing::engineName);

}  // namespace
}  // namespace possum::shop
