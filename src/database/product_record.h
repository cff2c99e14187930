// A product as the shop API reads and writes it: every column of the till's product row as
// stored, with the settings the API keeps beside it, and the writes of the API's product
// changes, each inside a transaction its caller opens with beginProductChange.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "database/session.h"

namespace possum {

struct StoredProduct {
  std::string id;
  std::string title;
  std::string description;
  std::string price;  // decimal texts as stored: "2.99", "16.080000"
  std::string costprice;
  int64_t tax = 0;
  int64_t discount = 0;
  std::string stockqty;
  std::string category;
  int64_t attr = 0;
  std::string image;
  std::string reorderLevel;  // empty: none
  bool counted = true;       // false: made to order, its stock is not booked by sales

  bool operator==(const StoredProduct&) const = default;
};

// The columns of a StoredProduct in declaration order, for a query over `products p LEFT JOIN
// product_settings s ON s.id = p.id`; NULLs read as empty texts and 0.
#define POSSUM_STORED_PRODUCT_COLUMNS                                         \
  "p.id, p.title, coalesce(p.description, ''), coalesce(p.price, ''), "       \
  "coalesce(p.costprice, ''), coalesce(p.tax, 0), coalesce(p.discount, 0), "  \
  "coalesce(p.stockqty, ''), coalesce(p.category, ''), coalesce(p.attr, 0), " \
  "coalesce(p.image, ''), coalesce(s.reorderLevel, ''), coalesce(s.counted, 1)"

// Fills `product` from a row of kStoredProductColumns.
template <typename Row>
void readStoredProduct(Row& row, StoredProduct& product) {
  int64_t counted = 1;
  row.text(product.id)
      .text(product.title)
      .text(product.description)
      .text(product.price)
      .text(product.costprice)
      .integer(product.tax)
      .integer(product.discount)
      .text(product.stockqty)
      .text(product.category)
      .integer(product.attr)
      .text(product.image)
      .text(product.reorderLevel)
      .integer(counted);
  product.counted = counted != 0;
}

enum class Found { kYes, kNo, kFailed };

// Reads the product `id`. Inside a change it locks the row until the change ends (PostgreSQL;
// SQLite's change holds the whole file). kFailed after logging the database's message.
[[nodiscard]] Found loadStoredProduct(Session& session, std::string_view id,
                                      StoredProduct& product);

// Opens the transaction of one change: on SQLite a write transaction taken at once, so that
// nothing is written between its reads and its writes; on PostgreSQL a plain one, whose reads
// lock the rows they will write. False after logging why.
[[nodiscard]] bool beginProductChange(Session& session);
// Commits it; false after logging why (the change is then rolled back).
[[nodiscard]] bool commitProductChange(Session& session);
// Rolls it back, when it is still open.
void rollbackProductChange(Session& session);

// Stores a new product with its settings. kNo (nothing written) when a product with its id
// exists; kFailed after logging the database's message.
[[nodiscard]] Found insertStoredProduct(Session& session, const StoredProduct& product);

// Writes every field of `product` but its stock over the stored product of its id, and its
// settings. The stock is left as stored: it changes by sales and adjustments alone.
[[nodiscard]] bool updateStoredProduct(Session& session, const StoredProduct& product);

// Removes the product and its settings; its stock adjustments stay as the record they are.
[[nodiscard]] bool removeStoredProduct(Session& session, std::string_view id);

// Sets the stored stock text of the product.
[[nodiscard]] bool writeStoredStock(Session& session, std::string_view id,
                                    std::string_view stockqty);

}  // namespace possum
