// The shop's products: a page of them with the count of all, and storing or removing one.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/records.h"
#include "database/journal.h"
#include "database/session.h"

namespace possum {

// Appends the products of one page to `stock.Products` and sets `stock.TotalNrProducts` to
// the number of all products. The page skips `offset` products (a negative offset skips
// none) and holds at most `limit` of them (a negative limit means no bound, 0 none). Pages are
// windows onto the order in which the products were last stored: storing a product again
// moves it to the end, while booking its stock leaves it in place.
//
// A count that fails is logged and leaves TotalNrProducts as it was; a row that cannot be
// read whole keeps the fields read before the failing column; a price, cost or stock text that
// is no number reads as 0. Returns false, after logging the database's message, only when the
// page itself cannot be read; the list is then unchanged.
[[nodiscard]] bool loadProducts(Session& session, Stock& stock, int64_t limit, int64_t offset);

// Stores one product, replacing the whole row of a product with the same id. `price`,
// `costprice` and `stockqty` are decimal texts chosen by the caller and stored as given.
// For an actor with a route, the product and its journal entry ({"stored":{"product":{its
// columns as stored}}}) are stored in one transaction (the caller's, when the session is in
// one). Returns false, after logging the database's message, when the row was not stored,
// and then neither is the entry.
[[nodiscard]] bool insertProduct(Session& session, std::string_view barcode, std::string_view title,
                                 std::string_view description, std::string_view price,
                                 std::string_view costprice, int64_t tax, int64_t discount,
                                 std::string_view stockqty, std::string_view category,
                                 int64_t attr, std::string_view image,
                                 const Actor& actor = Actor{});

// Removes the product with the given id; an id that no product has is no failure, and
// journals nothing. For an actor with a route, a removed product is journaled in the same
// transaction: {"removed":{"product":{its columns as they were}}}. Returns false, after
// logging the database's message, when the delete could not run.
[[nodiscard]] bool deleteProduct(Session& session, std::string_view productID,
                                 const Actor& actor = Actor{});

}  // namespace possum
