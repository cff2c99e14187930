/*
 * Loads the product list a page at a time into the caller's Stock, and stores or deletes single
 * products with a journal entry. A load takes the total from the kept count, or counts the table
 * when that cannot be had, gathers the page apart and appends it once it is whole. Both writes run
 * inside journaledChange: their callback locks the product, runs one statement and, if that
 * worked, describes the row as JSON for the journal.
 */
#include "database/product_store.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "core/json_value.h"
#include "core/log.h"
#include "database/decimal_text.h"
#include "database/engine.h"
#include "database/journaled_change.h"
#include "database/kept_counts.h"
#include "database/product_locks.h"

namespace possum {
namespace {

// Filled by position in both tables below; each statement's columns and parameters keep one order,
// which the bind and read chains follow.
struct ProductSql {
  std::string_view count;
  std::string_view page;
  // Overwrites a product that already has the id, stock included.
  std::string_view replace;
  std::string_view remove;
};

constexpr ProductSql kSqliteSql{
    "SELECT COUNT(*) FROM products",
    "SELECT id,title, description, price, costprice, tax, discount, stockqty, category, attr, "
    "image FROM products LIMIT ",
    "REPLACE INTO products(id, title, description, price, costprice, tax, discount, stockqty, "
    "category, attr, image) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
    "DELETE FROM products WHERE id=? RETURNING id, title, description, price, costprice, tax, "
    "discount, stockqty, category, attr, image",
};

// SQLite lists a table without ORDER BY in the order of its row ids, and REPLACE gives a row
// stored again a new, highest row id. The seq column keeps that order here: every store takes
// the next number, while booking stock leaves it alone. A negative limit means no bound and a
// negative offset none, as in SQLite.
constexpr ProductSql kPostgresSql{
    "SELECT COUNT(*) FROM products",
    "SELECT id, title, description, price, costprice, tax, discount, stockqty, category, attr, "
    "image FROM products ORDER BY seq "
    "LIMIT CASE WHEN $1::bigint < 0 THEN NULL ELSE $1::bigint END OFFSET GREATEST($2::bigint, 0)",
    "INSERT INTO products(id, title, description, price, costprice, tax, discount, stockqty, "
    "category, attr, image) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11) "
    "ON CONFLICT (id) DO UPDATE SET title = EXCLUDED.title, description = EXCLUDED.description, "
    "price = EXCLUDED.price, costprice = EXCLUDED.costprice, tax = EXCLUDED.tax, "
    "discount = EXCLUDED.discount, stockqty = EXCLUDED.stockqty, category = EXCLUDED.category, "
    "attr = EXCLUDED.attr, image = EXCLUDED.image, seq = EXCLUDED.seq",
    "DELETE FROM products WHERE id=$1 RETURNING id, title, description, price, costprice, tax, "
    "discount, stockqty, category, attr, image",
};

template <typename Connection>
const ProductSql& sqlOf() {
  return forEngine<Connection>(kSqliteSql, kPostgresSql);
}

// How many rows a page will hold at most, so the list grows once; the count may be stale.
std::size_t expectedRows(int64_t total, int64_t limit, int64_t offset) {
  // A negative offset counts as 0, as in the page itself. Total 120, limit 50 and offset 100 leave
  // 20 rows; total 25000 with limit -1 and offset 0 leaves 25000, cut to 10000 below.
  int64_t rest = total - std::max<int64_t>(offset, 0);
  // Past the end, or with a stale total, the rest can be negative, and the cast to an unsigned
  // size would make it huge.
  if (rest <= 0) return 0;
  if (limit >= 0) rest = std::min(rest, limit);
  return static_cast<std::size_t>(std::min<int64_t>(rest, 10'000));
}

// A product row as the journal tells it: its columns as stored.
struct ProductRow {
  // Amounts stay texts, so that the journal shows them digit for digit. insertProduct fills this
  // struct by position, so the field order must match its list.
  std::string id, title, description, price, costprice;
  int64_t tax = 0, discount = 0;
  std::string stockqty, category;
  int64_t attr = 0;
  std::string image;
};

std::string productJson(std::string_view what, const ProductRow& p) {
  JsonBuilder json;
  // With what as stored, the result reads {"stored":{"product":{"id":...}}}, so the three objects
  // opened here are closed together at the end.
  json.beginObject().key(what).beginObject().key("product").beginObject();
  json.key("id").string(p.id).key("title").string(p.title).key("description").string(
      p.description);
  json.key("price").string(p.price).key("costprice").string(p.costprice);
  json.key("tax").integer(p.tax).key("discount").integer(p.discount);
  json.key("stockqty").string(p.stockqty).key("category").string(p.category);
  json.key("attr").integer(p.attr).key("image").string(p.image);
  json.endObject().endObject().endObject();
  return json.take();
}

}  // namespace

bool loadProducts(Session& session, Stock& stock, int64_t limit, int64_t offset) {
  const bool counted = readKeptCount(session, CountedTable::kProducts, stock.TotalNrProducts);
  return onEngine(session, [&]<typename Connection>(Connection& db) {
    if (!counted) {
      StatementOf<Connection> count;
      Status status = db.prepare(sqlOf<Connection>().count, count);
      if (status.ok) {
        status = count.queryRow([&](auto& row) { row.integer(stock.TotalNrProducts); });
      }
      // A failed count does not fail the load, as the total only sizes the list below.
      if (!status.ok) logLine(status.error);
    }

    // Gathered apart from stock, so that a failure halfway through leaves the products loaded
    // before as they were.
    std::vector<Product> read;
    read.reserve(expectedRows(stock.TotalNrProducts, limit, offset));
    Status status = forEachPageRow(db, sqlOf<Connection>().page, limit, offset, [&](auto& row) {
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
    // An empty page is a success and leaves the list as it was, even unset.
    if (read.empty()) return true;
    if (!stock.Products || stock.Products->empty()) {
      stock.Products = std::move(read);
    } else {
      // Appends, so pages loaded in turn build one list; a caller who wants only this page has to
      // empty the list first.
      std::move(read.begin(), read.end(), std::back_inserter(*stock.Products));
    }
    return true;
  });
}

bool insertProduct(Session& session, std::string_view barcode, std::string_view title,
                   std::string_view description, std::string_view price,
                   std::string_view costprice, int64_t tax, int64_t discount,
                   std::string_view stockqty, std::string_view category, int64_t attr,
                   std::string_view image, const Actor& actor) {
  // Checked before the change begins, so a refused product leaves neither a row nor a journal
  // entry.
  if (!amountTextAllowed(price) || !amountTextAllowed(costprice) ||
      !amountTextAllowed(stockqty)) {
    log("Product not stored, an amount lies beyond the limit:", barcode, price, costprice,
        stockqty);
    return false;
  }
  return onEngine(session, [&]<typename Connection>(Connection& db) {
    logLine("Inserting product record");
    return journaledChange(session, db, actor, [&](std::string& what) {
      // The product's lock before its row (product_locks.h).
      Status status = lockProducts(session, {std::string(barcode)});
      StatementOf<Connection> replace;
      if (status.ok) status = db.prepare(sqlOf<Connection>().replace, replace);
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
      if (status.ok) {
        // Built only after the write worked, from the values passed in and not read back from the
        // table.
        what = productJson("stored", {std::string(barcode), std::string(title),
                                      std::string(description), std::string(price),
                                      std::string(costprice), tax, discount,
                                      std::string(stockqty), std::string(category), attr,
                                      std::string(image)});
      }
      return status;
    });
  });
}

bool deleteProduct(Session& session, std::string_view productID, const Actor& actor) {
  return onEngine(session, [&]<typename Connection>(Connection& db) {
    logLine("Delete product record");
    return journaledChange(session, db, actor, [&](std::string& what) {
      // Taken before the DELETE locks the row, in the same order as insertProduct, so that the two
      // do not wait for each other in a circle.
      Status status = lockProducts(session, {std::string(productID)});
      StatementOf<Connection> remove;
      if (status.ok) status = db.prepare(sqlOf<Connection>().remove, remove);
      if (status.ok) {
        // RETURNING hands over the row as it was when deleted, so no read is needed first. For an
        // id without a product the callback never runs, and what stays as it was with the status
        // still ok.
        status = remove.bind(1, productID).forEachRow([&](auto& row) {
          ProductRow p;
          row.text(p.id)
              .text(p.title)
              .text(p.description)
              .text(p.price)
              .text(p.costprice)
              .integer(p.tax)
              .integer(p.discount)
              .text(p.stockqty)
              .text(p.category)
              .integer(p.attr)
              .text(p.image);
          what = productJson("removed", p);
        });
      }
      return status;
    });
  });
}

}  // namespace possum
