// The shop API's product listing on both engines: every page of every search and order
// visits each matching product once, in order, and the categories and adjustments list as
// stored.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <functional>

#include "core/money.h"
#include "database/engine.h"
#include "database/first_start.h"
#include "database/kept_counts.h"
#include "database/postgres_database.h"
#include "database/product_store.h"
#include "database/shop_api_tables.h"
#include "database/sqlite_database.h"
#include "support/api_call.h"
#include "support/log_capture.h"
#include "support/postgres.h"
#include "support/temp_dir.h"

namespace possum::shop::api {
namespace {

using testing::ApiAnswer;
using testing::callApi;

enum class Engine { kSqlite, kPostgres };

// One product as the test stores it and as it works out the expected results from it. Numbers are
// kept as text because the way they are written, "0.40" or "0.400000", is part of what is tested.
struct Item {
  std::string id, title, description, price, stock, category;
  std::optional<std::string> level;  // reorder level
  // A product that is not counted is neither low nor negative, whatever its stock: p08 has 3 at a
  // level of 10 and p13 has -5, and neither may be listed.
  bool counted = true;
};

// Titles that tie, differ only in case, hold LIKE's own characters or sort before and after
// each other by their bytes; prices and stocks in the till's six decimals and the demo's two.
const std::vector<Item> kItems = {
    {"4006381333931", "Apple pie", "with cinnamon", "3.50", "12.000000", "/Bakery", "5"},
    {"p02", "apple Tart", "", "3.500000", "4.000000", "/Bakery", "4"},
    {"p03", "APPLE juice", "pressed", "2.25", "-3.000000", "/Drinks", std::nullopt},
    {"p04", "Banana", "ripe, from the apple tree? no", "0.40", "40", "/Fruit", "50"},
    {"p05", "Banana", "green", "0.400000", "-1.500000", "/Fruit", std::nullopt},
    {"p06", "50% off", "voucher", "0", "0", "", std::nullopt},
    {"p07", "snake_case", "tea", "1.000000", "7.250000", "/Drinks", "7.25"},
    {"p08", "Zucchini", "Crème", "1.990000", "3.000000", "/Vegetables", "10", false},
    {"p09", "Älpler", "Käse", "12.000000", "-0.000001", "/Cheese", std::nullopt},
    {"p10", "Banana", "ripe", "0.39", "2.000000", "/Fruit", std::nullopt},
    {"p11", "Croissant", "butter", "1.200000", "0.000000", "/Bakery", "0"},
    {"p12", "croissant", "almond", "1.800000", "25.000000", "/Bakery", std::nullopt},
    {"p13", "Espresso", "made to order", "2.000000", "-5.000000", "/Drinks", std::nullopt, false},
    {"a01", "Pie crust", "frozen", "4.000000", "1.000000", "/Bakery", "2"},
};

// Folds only the letters A to Z, by adding 32, so the bytes of letters such as "Ä" stay as they
// are and match only themselves. An empty part is found in every text.
bool containsFolded(const std::string& text, const std::string& part) {
  auto fold = [](std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return s;
  };
  return fold(text).find(fold(part)) != std::string::npos;
}

// Makes "0.40" and "0.400000" the same number, so p04 and p05 tie on price although their stored
// texts differ.
int64_t micros(const std::string& text) { return parseMicros(text).value(); }

// Pairs a query with a rule in plain C++ that says which items it should find, so the expected
// result doesn't depend on the SQL under test.
struct Search {
  const char* query;  // the listing's query, without sort, order and paging
  std::function<bool(const Item&)> matches;
};

std::vector<Search> searches() {
  // A text may occur anywhere in the id, title or description: "33393" is found inside the id
  // 4006381333931, and "e t" in "apple Tart" as well as "made to order". "%" and "_" must be taken
  // literally and find one product each, not all of them as LIKE wildcards would.
  auto text = [](std::string part) {
    return [part](const Item& i) {
      return containsFolded(i.id, part) || containsFolded(i.title, part) ||
             containsFolded(i.description, part);
    };
  };
  // At the level counts as low: p02 has 4 of 4, p07 7.25 of 7.25 and p11 0 of 0. With p04 and a01
  // that makes five matches, one more than fits on a page of four.
  auto low = [](const Item& i) {
    return i.counted && i.level && micros(i.stock) <= micros(*i.level);
  };
  // Strictly below zero, down to the -0.000001 of p09; a stock of exactly 0 is not negative.
  auto negative = [](const Item& i) { return i.counted && micros(i.stock) < 0; };
  return {
      {"", [](const Item&) { return true; }},
      {"q=apple", text("apple")},
      {"q=PIE", text("pie")},
      {"q=33393", text("33393")},
      {"q=%25", text("%")},
      {"q=_", text("_")},
      {"q=ap", text("ap")},
      {"q=e%20t", text("e t")},
      {"q=K%C3%A4se", [](const Item& i) { return i.id == "p09"; }},
      {"category=%2FBakery", [](const Item& i) { return i.category == "/Bakery"; }},
      {"category=", [](const Item& i) { return i.category.empty(); }},
      {"stock=low", low},
      {"stock=negative", negative},
      {"q=banana&category=%2FFruit&stock=negative",
       [&](const Item& i) { return i.category == "/Fruit" && negative(i) && text("banana")(i); }},
      {"q=nothing-like-it", [](const Item&) { return false; }},
  };
}

class ProductSearchTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    testing::LogCapture quiet;
    if (GetParam() == Engine::kPostgres) {
      SKIP_WITHOUT_POSTGRES();
      scratch_ = std::make_unique<testing::ScratchPostgres>();
      auto postgres = std::make_unique<PostgresDatabase>(scratch_->conninfo());
      ASSERT_TRUE(preparePostgresDatabase(*postgres));
      database_ = std::move(postgres);
    } else {
      // The SQLite file is created and given its tables through a plain session, while on
      // PostgreSQL a single call prepares the scratch database.
      const std::string path = dir_.file("shop.db");
      ASSERT_TRUE(createNewDatabase(path));
      Session session(std::make_unique<Db>(path));
      (void)keepCounts(session);
      ASSERT_TRUE(prepareShopApiTables(session));
      database_ = std::make_unique<SqliteDatabase>(path);
    }
    // The shop takes a reference to the database, so this has to come after either branch has set
    // it.
    shop_ = std::make_unique<Shop>(Shop{*database_, dir_.file("uploads"), dir_.file("www")});
    Session session = database_->write();
    // Removes whatever products a new database starts with, so the listing can hold nothing but
    // kItems.
    ASSERT_TRUE(onEngine(session, [](auto& db) { return db.exec("DELETE FROM products"); }).ok);
    for (const Item& i : kItems) {
      ASSERT_TRUE(insertProduct(session, i.id, i.title, i.description, i.price, "0", 0, 0, i.stock,
                                i.category, 0, ""));
      // Items that are counted and have no level get no settings row at all. p03 is one of them
      // and must still be found as negative, so a missing row has to mean that the product is
      // counted.
      if (i.level || !i.counted) {
        const std::string sql =
            "INSERT INTO product_settings(id, reorderLevel, counted) VALUES ('" + i.id + "', " +
            (i.level ? "'" + *i.level + "'" : "NULL") + ", " + (i.counted ? "1" : "0") + ")";
        ASSERT_TRUE(onEngine(session, [&](auto& db) { return db.exec(sql); }).ok) << sql;
      }
    }
  }

  ApiAnswer call(const std::string& target) {
    testing::LogCapture quiet;
    return callApi(*shop_, "GET", target);
  }

  // The order matters on destruction, which runs from the last member to the first: the shop goes
  // before the database it uses, and the database before the scratch server database and the
  // directory.
  testing::TempDir dir_{"search"};
  std::unique_ptr<testing::ScratchPostgres> scratch_;
  std::unique_ptr<Database> database_;
  std::unique_ptr<Shop> shop_;
};

// Walks 15 searches by three sort keys in two directions. For each it works out the ids in C++ and
// then collects them page by page; comparing the whole lists catches a missing, repeated or
// misplaced product alike.
TEST_P(ProductSearchTest, EveryPageOfEveryOrderVisitsEachMatchOnceInOrder) {
  for (const Search& search : searches()) {
    for (const char* sort : {"title", "price", "stock"}) {
      for (bool descending : {false, true}) {
        std::vector<Item> expected;
        for (const Item& i : kItems) {
          if (search.matches(i)) expected.push_back(i);
        }
        const std::string by = sort;
        // The id breaks ties, and descending order reverses it together with the key. The three
        // Bananas come as p04, p05, p10 by title ascending and as p10, p05, p04 descending.
        std::sort(expected.begin(), expected.end(), [&](const Item& a, const Item& b) {
          const auto key = [&](const Item& i) {
            // The unused half of each pair is a constant, which gives all three sort keys the same
            // type without affecting the order.
            return by == "title"   ? std::make_pair(int64_t{0}, i.title)
                   : by == "price" ? std::make_pair(micros(i.price), std::string())
                                   : std::make_pair(micros(i.stock), std::string());
          };
          const auto ka = std::make_pair(key(a), a.id);
          const auto kb = std::make_pair(key(b), b.id);
          return descending ? kb < ka : ka < kb;
        });
        std::vector<std::string> want;
        for (const Item& i : expected) want.push_back(i.id);

        // A page of four puts a page border inside a tie: by title ascending, "50% off", "APPLE
        // juice" and "Apple pie" come first, so p04 ends page one and p05, also called Banana,
        // begins page two. A cursor holding only the title would skip or repeat one of them.
        const std::string base = "/api/v1/products?" + std::string(search.query) + "&sort=" + sort +
                                 "&order=" + (descending ? "desc" : "asc") + "&limit=4";
        std::vector<std::string> got;
        std::string target = base;
        // All fourteen items need only four pages, so the bound of ten is never the normal end; it
        // stops the loop if the cursors go round in circles.
        for (int page = 0; page < 10; ++page) {
          ApiAnswer answer = call(target);
          ASSERT_EQ(answer.status, 200) << target << ": " << answer.body;
          const JsonValue body = answer.json();
          for (const JsonValue& item : body.find("items")->items) {
            got.push_back(item.find("id")->text);
          }
          const JsonValue* next = body.find("next");
          // A null "next" marks the last page. Otherwise the target is built from the base again,
          // so it carries only the newest cursor.
          if (next->isNull()) break;
          target = base + "&after=" + next->text;
        }
        EXPECT_EQ(got, want) << base;
      }
    }
  }
}

TEST_P(ProductSearchTest, ListedItemsCarryTheTagOfTheProduct) {
  // Both p11 and p12 match. "Croissant" sorts before "croissant" by bytes, so p11 is the one item
  // on this page.
  const JsonValue list = call("/api/v1/products?q=croissant&limit=1").json();
  const JsonValue& first = list.find("items")->items.at(0);
  EXPECT_EQ(first.find("id")->text, "p11");
  ApiAnswer one = call("/api/v1/products/p11");
  // The tag in the list must equal the one in the header of the product's own answer.
  EXPECT_EQ(first.find("etag")->text, *one.header("ETag"));
}

TEST_P(ProductSearchTest, RefusedParametersAreNamed) {
  // The limit of 1 makes sure that there is a next page and so a cursor. It belongs to the default
  // order, and below it is sent with sort=price, where it must be refused.
  const std::string titleCursor = call("/api/v1/products?limit=1").json().find("next")->text;
  // The limits tried are just outside the accepted range at both ends, plus one that is no number.
  // "%21%21" decodes to "!!", which is no cursor.
  const struct {
    std::string query;
    const char* field;
  } cases[] = {
      {"stock=high", "stock"},   {"sort=colour", "sort"},
      {"order=up", "order"},     {"limit=0", "limit"},
      {"limit=501", "limit"},    {"limit=ten", "limit"},
      {"after=%21%21", "after"}, {"sort=price&after=" + titleCursor, "after"},
  };
  for (const auto& c : cases) {
    ApiAnswer answer = call("/api/v1/products?" + c.query);
    EXPECT_EQ(answer.status, 400) << c.query;
    const JsonValue body = answer.json();
    const JsonValue* field = body.find("field");
    EXPECT_EQ(field ? field->text : "<none>", c.field) << c.query;
  }
}

TEST_P(ProductSearchTest, CategoriesListEachOnceInByteOrder) {
  // The empty category of p06 is listed too and comes first, and /Bakery appears once although
  // five products are in it.
  EXPECT_EQ(call("/api/v1/categories").body,
            R"({"items":["","/Bakery","/Cheese","/Drinks","/Fruit","/Vegetables"]})");
}

TEST_P(ProductSearchTest, AdjustmentsPageNewestFirst) {
  // p12 starts at 25, so the stock after each adjustment is 26, 28, 31, 35 and 40.
  for (const char* delta : {"1", "2", "3", "4", "5"}) {
    testing::LogCapture quiet;
    ApiAnswer answer = callApi(*shop_, "POST", "/api/v1/products/p12/adjustments",
                               std::string(R"({"reason":"count","delta":)") + delta + "}");
    ASSERT_EQ(answer.status, 201) << answer.body;
  }
  std::vector<std::string> deltas;
  std::string target = "/api/v1/products/p12/adjustments?limit=2";
  // Five adjustments at two a page take three pages; the bound only stops a cursor that never
  // ends.
  for (int page = 0; page < 5; ++page) {
    const JsonValue body = call(target).json();
    for (const JsonValue& item : body.find("items")->items) {
      // Joins the change and the stock after it, so "5@40" checks both values and their order in
      // one comparison.
      deltas.push_back(item.find("delta")->text + "@" + item.find("after")->text);
    }
    if (body.find("next")->isNull()) break;
    target = "/api/v1/products/p12/adjustments?limit=2&after=" + body.find("next")->text;
  }
  EXPECT_EQ(deltas, (std::vector<std::string>{"5@40", "4@35", "3@31", "2@28", "1@26"}));
  // An unknown product is answered with 404 and not with an empty list.
  EXPECT_EQ(call("/api/v1/products/nope/adjustments").status, 404);
}

INSTANTIATE_TEST_SUITE_P(BothEngines, ProductSearchTest,
                         ::testing::Values(Engine::kSqlite, Engine::kPostgres),
                         [](const auto& info) {
                           return info.param == Engine::kSqlite ? "Sqlite" : "Postgres";
                         });

}  // namespace
}  // namespace possum::shop::api
