// Stock adjustments: a signed change of a product's stock with its reason (a delivery, a
// count, waste, a correction), added to the stock as stored at that moment, so that what the
// tills booked meanwhile stays booked. Each is kept as a row of its own, listable per product.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/session.h"

namespace possum {

struct StockAdjustment {
  int64_t id = 0;
  std::string productId;
  int64_t delta = 0;  // micro-units
  std::string reason;
  std::string note;
  int64_t before = 0;  // the stock it was added to, and the stock it gave, in micro-units
  int64_t after = 0;
  std::string at;    // RFC 3339, UTC
  std::string user;  // who made it
};

enum class Adjusted {
  kYes,
  kNoProduct,
  kNotCounted,       // the product is made to order: its stock is not kept
  kStockUnreadable,  // the stored stock, or the sum, is no amount of six decimals in 64 bits
  kBeyondLimit,      // the change, or the stock it would give, lies beyond the amounts' limit
  kFailed,           // logged
};

// Adds `adjustment.delta` to the stored stock of `adjustment.productId` and keeps the
// adjustment, filling in its id, before and after. Runs inside a change the caller opened
// (beginProductChange), which reads the stock locked, so that no sale books it between the
// reading and the writing.
[[nodiscard]] Adjusted adjustStock(Session& session, StockAdjustment& adjustment);

// Appends up to `limit` adjustments of the product to `out`, newest first, those with an id
// below `beforeId` when it is given. False after logging the database's message.
[[nodiscard]] bool listAdjustments(Session& session, std::string_view productId,
                                   std::optional<int64_t> beforeId, int64_t limit,
                                   std::vector<StockAdjustment>& out);

}  // namespace possum
