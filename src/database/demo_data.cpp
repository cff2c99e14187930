#include "database/demo_data.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "core/log.h"
#include "database/product_store.h"
#include "database/rate_store.h"
#include "database/engine.h"

namespace possum {
namespace {

// The example rows keep two decimals and a stock of "100", unlike the six decimals of values
// that arrive over HTTP.
struct DemoProduct {
  std::string_view id, title, description, price, costprice;
  int64_t tax, discount;
  std::string_view stockqty, category;
  int64_t attr;
  std::string_view image;
};

// Id order compared as text, as the listing at the end of a first start shows them.
constexpr std::string_view kListProducts =
    "SELECT id,title,description,price FROM products ORDER BY id";
// Compared byte by byte, as SQLite compares text, whatever the database's collation.
constexpr std::string_view kPostgresListProducts =
    "SELECT id,title,description,price FROM products ORDER BY id COLLATE \"C\"";

constexpr DemoProduct kDemoProducts[] = {
    {"1", "Cake", "Sweet cake", "2.99", "1.00", 0, 0, "100", "/Sweets", 0, "cake.png"},
    {"2", "Cookie", "Sweet cookie", "1.99", "1.00", 0, 0, "100", "/Sweets", 0, "cookie.png"},
    {"3", "Burger", "A tasty beef meat burger", "3.99", "1.05", 0, 0, "100", "/", 0, "burger.png"},
    {"4", "Coke", "Soft drink", "1.75", "1.00", 0, 0, "100", "/", 0, "coke.png"},
};

}  // namespace

bool createDemoData(Session& session) {
  logLine("Fill database with demo data");
  for (const DemoProduct& p : kDemoProducts) {
    if (!insertProduct(session, p.id, p.title, p.description, p.price, p.costprice, p.tax, p.discount,
                       p.stockqty, p.category, p.attr, p.image)) {
      return false;
    }
  }
  return insertTax(session, 0, "VAT 20", "0.20") && insertDiscount(session, 0, "Summer Sale 15", "0.15");
}

bool displayProducts(Session& session) {
  return onEngine(session, [&]<typename Connection>(Connection& db) {
    const std::string_view query = forEngine<Connection>(kListProducts, kPostgresListProducts);
    Status status = db.forEachRow(query, [](auto& row) {
      std::string id, title, description, price;
      row.text(id).text(title).text(description).text(price);
      log("Product: ", id, " ", title, " ", price);
    });
    if (!status.ok) {
      logLine(status.error);
      return false;
    }
    return true;
  });
}

}  // namespace possum
