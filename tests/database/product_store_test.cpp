#include "database/product_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/decimal_text.h"
#include "support/database_fixture.h"

namespace possum {
namespace {

using testing::DatabaseTest;
using testing::LogCapture;

Product withId(const std::string& id) {
  Product product;
  product.ID = id;
  return product;
}

class ProductStoreTest : public DatabaseTest {
 protected:
  void store(const std::string& id, const std::string& title = "T") {
    LogCapture quiet;
    ASSERT_TRUE(insertProduct(session_, id, title, "d", "1.000000", "0.500000", 1, 2, "10.000000",
                              "/c", 3, id + ".png"));
  }

  std::vector<std::string> pageIds(int64_t limit, int64_t offset, int64_t* total = nullptr) {
    Stock stock;
    stock.Products.emplace();
    EXPECT_TRUE(loadProducts(session_, stock, limit, offset));
    if (total) *total = stock.TotalNrProducts;
    std::vector<std::string> ids;
    for (const Product& p : *stock.Products) ids.push_back(p.ID);
    return ids;
  }
};

TEST_F(ProductStoreTest, StoresTextsAsGivenAndIntegersAsIntegers) {
  LogCapture log;
  ASSERT_TRUE(insertProduct(session_, "4001", "Tea", "", formatDecimal(19.99), formatDecimal(-2),
                            7, 8, "100", "/Drinks", 9, "tea.png"));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Inserting product record"});
  EXPECT_EQ(value("SELECT id || '|' || title || '|' || description || '|' || price || '|' || "
                  "costprice || '|' || stockqty || '|' || category || '|' || image FROM products"),
            "4001|Tea||19.990000|-2.000000|100|/Drinks|tea.png");
  EXPECT_EQ(value("SELECT typeof(description) || typeof(tax) || typeof(discount) || typeof(attr) "
                  "|| tax || discount || attr FROM products"),
            "textintegerintegerinteger789");
}

TEST_F(ProductStoreTest, ReadsBackEveryField) {
  {
    LogCapture quiet;
    ASSERT_TRUE(insertProduct(session_, "1", "Cake", "Sweet cake", "2.99", "1.00", 4, 5, "100",
                              "/Sweets", 6, "cake.png"));
  }
  Stock stock;
  stock.Products.emplace();
  ASSERT_TRUE(loadProducts(session_, stock, 100, 0));
  Product cake{"1", "Cake", "Sweet cake", 2.99, 1, 4, 5, 100, "/Sweets", 6, "cake.png"};
  EXPECT_EQ(stock, (Stock{std::vector<Product>{cake}, 1}));
}

TEST_F(ProductStoreTest, PagesAreWindowsOntoStoringOrder) {
  for (const char* id : {"e", "a", "d", "b", "c"}) store(id);
  const struct {
    int64_t limit, offset;
    std::vector<std::string> ids;
  } cases[] = {
      {2, 0, {"e", "a"}},
      {2, 2, {"d", "b"}},
      {2, 4, {"c"}},
      {10, 5, {}},
      {10, 7, {}},
      {0, 0, {}},
      {-1, 1, {"a", "d", "b", "c"}},
      {-7, 0, {"e", "a", "d", "b", "c"}},
      {2, -3, {"e", "a"}},
      {-1, -1, {"e", "a", "d", "b", "c"}},
  };
  for (const auto& c : cases) {
    int64_t total = -1;
    EXPECT_EQ(pageIds(c.limit, c.offset, &total), c.ids)
        << "limit " << c.limit << " offset " << c.offset;
    EXPECT_EQ(total, 5) << "limit " << c.limit << " offset " << c.offset;
  }
}

TEST_F(ProductStoreTest, StoringAgainReplacesEveryColumnAndMovesToTheEnd) {
  for (const char* id : {"1", "2", "3"}) store(id);
  {
    LogCapture quiet;
    ASSERT_TRUE(insertProduct(session_, "1", "New", "", "5.000000", "", 0, 0, "", "", 0, ""));
  }
  EXPECT_EQ(pageIds(10, 0), (std::vector<std::string>{"2", "3", "1"}));
  EXPECT_EQ(value("SELECT COUNT(*) FROM products"), "3");
  Stock stock;
  ASSERT_TRUE(loadProducts(session_, stock, 1, 2));
  ASSERT_TRUE(stock.Products.has_value());
  EXPECT_EQ(stock.Products->front(), (Product{"1", "New", "", 5, 0, 0, 0, 0, "", 0, ""}));
}

TEST_F(ProductStoreTest, AppendsToTheCallersListAndLeavesAnAbsentListAloneWhenEmpty) {
  Stock empty;
  ASSERT_TRUE(loadProducts(session_, empty, 100, 0));
  EXPECT_FALSE(empty.Products.has_value());
  EXPECT_EQ(empty.TotalNrProducts, 0);

  store("x");
  Stock stock;
  stock.Products = std::vector<Product>{withId("already")};
  ASSERT_TRUE(loadProducts(session_, stock, 100, 0));
  ASSERT_EQ(stock.Products->size(), 2u);
  EXPECT_EQ((*stock.Products)[0].ID, "already");
  EXPECT_EQ((*stock.Products)[1].ID, "x");
}

// Other writers of the file may leave NULLs or foreign values; the product keeps what was
// read before the first unreadable column.
TEST_F(ProductStoreTest, RowsHoldingNullOrForeignValuesAreReadUpToTheFailingColumn) {
  sql("INSERT INTO products VALUES ('n1', 'T', NULL, '1.5', '1', 1, 2, '3', 'c', 4, 'i')");
  sql("INSERT INTO products VALUES ('n2', 'T', 'd', 'abc', '2', 1, 2, '', 'c', 4, 'i')");
  sql("INSERT INTO products VALUES ('n3', 'T', 'd', '1', '2', 'seven', 2, '3', 'c', 4, 'i')");
  sql("INSERT INTO products VALUES ('n4', 'T', 'd', '1', '2', '7', 2, '3', 'c', 4.5, 'i')");
  sql("INSERT INTO products VALUES ('n5', 'T', 'd', 1.25, 2, 1, 2, 3, 'c', 4, NULL)");
  Stock stock;
  ASSERT_TRUE(loadProducts(session_, stock, -1, 0));
  const std::vector<Product> expected = {
      {"n1", "T", "", 0, 0, 0, 0, 0, "", 0, ""},
      {"n2", "T", "d", 0, 2, 1, 2, 0, "c", 4, "i"},
      {"n3", "T", "d", 1, 2, 0, 0, 0, "", 0, ""},
      {"n4", "T", "d", 1, 2, 7, 2, 3, "c", 0, ""},
      {"n5", "T", "d", 1.25, 2, 1, 2, 3, "c", 4, ""},
  };
  ASSERT_TRUE(stock.Products.has_value());
  ASSERT_EQ(stock.Products->size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ((*stock.Products)[i], expected[i]) << "row " << expected[i].ID;
  }
}

TEST_F(ProductStoreTest, DeleteRemovesOnlyThatProductAndAMissingIdIsNoFailure) {
  for (const char* id : {"1", "2"}) store(id);
  {
    LogCapture log;
    EXPECT_TRUE(deleteProduct(session_, "1"));
    EXPECT_TRUE(deleteProduct(session_, "nope"));
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"Delete product record", "Delete product record"}));
  }
  EXPECT_EQ(pageIds(10, 0), std::vector<std::string>{"2"});
}

TEST_F(ProductStoreTest, FailuresAreReportedWithTheDatabasesMessage) {
  store("1");
  sql("DROP TABLE products");
  LogCapture log;
  Stock stock;
  stock.Products = std::vector<Product>{withId("kept")};
  stock.TotalNrProducts = 41;
  EXPECT_FALSE(loadProducts(session_, stock, 10, 0));
  EXPECT_EQ(stock, (Stock{std::vector<Product>{withId("kept")}, 41}));
  EXPECT_FALSE(insertProduct(session_, "1", "T", "", "", "", 0, 0, "", "", 0, ""));
  EXPECT_FALSE(deleteProduct(session_, "1"));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "no such table: products", "no such table: products",
                             "Inserting product record", "no such table: products",
                             "Delete product record", "no such table: products"}));
}

}  // namespace
}  // namespace possum
