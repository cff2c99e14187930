#include "database/product_store.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "core/log.h"
#include "database/sqlite.h"

namespace possum {
namespace {

constexpr std::string_view kCountProducts = "SELECT COUNT(*) FROM products";
constexpr std::string_view kPageProducts =
    "SELECT id,title, description, price, costprice, tax, discount, stockqty, category, attr, "
    "image FROM products LIMIT ";
constexpr std::string_view kReplaceProduct =
    "REPLACE INTO products(id, title, description, price, costprice, tax, discount, stockqty, "
    "category, attr, image) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr std::string_view kDeleteProduct = "DELETE FROM products WHERE id=?";

// How many rows a page will hold at most, so the list grows once; the count may be stale.
std::size_t expectedRows(int64_t total, int64_t limit, int64_t offset) {
  int64_t rest = total - std::max<int64_t>(offset, 0);
  if (rest <= 0) return 0;
  if (limit >= 0) rest = std::min(rest, limit);
  return static_cast<std::size_t>(std::min<int64_t>(rest, 10'000));
}

}  // namespace

bool loadProducts(Session& session, Stock& stock, int64_t limit, int64_t offset) {
  Db& db = session.sqlite();
  {
    Statement count;
    Status status = db.prepare(kCountProducts, count);
    if (status.ok) {
      status = count.queryRow([&](RowReader& row) { row.integer(stock.TotalNrProducts); });
    }
    if (!status.ok) logLine(status.error);
  }

  // Only the two integers enter the text; SQLite reads "LIMIT skip,most".
  std::string page(kPageProducts);
  page += std::to_string(offset);
  page += ',';
  page += std::to_string(limit);

  std::vector<Product> read;
  read.reserve(expectedRows(stock.TotalNrProducts, limit, offset));
  Status status = db.forEachRow(page, [&](RowReader& row) {
    Product& product = read.emplace_back();
    row.text(product.ID)
        .text(product.Title)
        .text(product.Description)
        .decimal(product.Price)
        .decimal(product.Costprice)
        .integer(product.Tax)
        .integer(product.Discount)
        .decimal(product.StockQty)
        .text(product.Category)
        .integer(product.Attribute)
        .text(product.Image);
  });
  if (!status.ok) {
    logLine(status.error);
    return false;
  }
  if (read.empty()) return true;
  if (!stock.Products || stock.Products->empty()) {
    stock.Products = std::move(read);
  } else {
    std::move(read.begin(), read.end(), std::back_inserter(*stock.Products));
  }
  return true;
}

bool insertProduct(Session& session, std::string_view barcode, std::string_view title,
                   std::string_view description, std::string_view price,
                   std::string_view costprice, int64_t tax, int64_t discount,
                   std::string_view stockqty, std::string_view category, int64_t attr,
                   std::string_view image) {
  Db& db = session.sqlite();
  logLine("Inserting product record");
  Statement replace;
  Status status = db.prepare(kReplaceProduct, replace);
  if (status.ok) {
    status = replace.bind(1, barcode)
                 .bind(2, title)
                 .bind(3, description)
                 .bind(4, price)
                 .bind(5, costprice)
                 .bind(6, tax)
                 .bind(7, discount)
                 .bind(8, stockqty)
                 .bind(9, category)
                 .bind(10, attr)
                 .bind(11, image)
                 .run();
  }
  if (!status.ok) {
    logLine(status.error);
    return false;
  }
  return true;
}

bool deleteProduct(Session& session, std::string_view productID) {
  Db& db = session.sqlite();
  logLine("Delete product record");
  Statement remove;
  Status status = db.prepare(kDeleteProduct, remove);
  if (status.ok) status = remove.bind(1, productID).run();
  if (!status.ok) {
    logLine(status.error);
    return false;
  }
  return true;
}

}  // namespace possum
