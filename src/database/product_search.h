// Finding products: by text in their id, title or description, by category and by the state of
// their stock, in the order of their title, price or stock, a page at a time. Every page goes
// through an index from the key of the last row of the page before, so a page far down costs
// what the first does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "database/product_record.h"
#include "database/session.h"

namespace possum {

enum class ProductOrder { kTitle, kPrice, kStock };
enum class StockState { kAny, kLow, kNegative };

struct ProductQuery {
  // Text found anywhere in the id, the title or the description, without regard to case.
  std::string text;
  std::optional<std::string> category;  // exactly this category
  // kLow: counted products with a reorder level and a stock at or below it; kNegative:
  // counted products with a stock below zero.
  StockState stock = StockState::kAny;
  ProductOrder order = ProductOrder::kTitle;
  bool descending = false;
  // The sort key of the last product of the page before (a title, or an amount in
  // micro-units as a decimal integer) and its id; none for the first page.
  std::optional<std::string> afterKey;
  std::string afterId;
  int64_t limit = 50;
};

struct FoundProduct {
  StoredProduct product;
  // Its sort key, as ProductQuery::afterKey takes it: the title, or the price or stock in
  // micro-units as the indexes read the stored text.
  std::string key;
};

// Appends up to `query.limit` products to `out`, in order: the title's bytes, or the amount,
// then the id's bytes, both reversed when descending. False after logging the database's
// message.
[[nodiscard]] bool searchProducts(Session& session, const ProductQuery& query,
                                  std::vector<FoundProduct>& out);

// The categories that products name, each once, in the order of their bytes; the empty
// category included when a product has it.
[[nodiscard]] bool listCategories(Session& session, std::vector<std::string>& out);

}  // namespace possum
