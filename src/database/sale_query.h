// The shop API's reading of sales: one sale with its lines, its refunds and, for a refund, what
// it refunds; and pages of sales, newest first, filtered by day and payment type, each page
// found through an index from the key of the last row before it. Amounts and quantities are
// handed on as the text the database keeps, so that they can be read exactly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/session.h"

namespace possum {

// One line of a sale: a position, as stored.
struct SaleLine {
  std::string productId;
  std::string productName;
  std::string posTitle;
  std::string discount;
  std::string quantity;
  std::string tax;
  std::string subtotal;
  std::string total;
  std::string orderComment;
  std::string taxIdent;
  int64_t productAttrs = 0;
};

// A sale as stored. A column that holds NULL reads as the empty text (an amount then is no
// number). A page of sales fills all but the lists.
struct StoredSale {
  int64_t number = 0;
  std::string date;
  std::string checkoutStatus;
  std::string checkoutType;
  std::string costPrice;
  std::string discount;
  std::string givenCash;
  std::string returnedCash;
  std::string total;
  std::string tax;
  std::string table;
  std::string customerName;
  std::string customerAddress;
  std::string customerEmail;
  // For a refund: the number of the sale it refunds and why.
  std::optional<int64_t> refundOf;
  std::string reason;

  std::vector<SaleLine> lines;   // in stored order
  std::vector<int64_t> refunds;  // the refunds of this sale, oldest first
  // For a refund: per line, the line of the refunded sale it gives back.
  std::vector<int64_t> refundedLines;
};

// Whether a date text is dated: it begins with four digits, a dash, two digits, a dash and two
// digits. Any other text is undated; nothing is guessed from it.
bool isDatedText(std::string_view date);

enum class SaleLookup { kFound, kMissing, kFailed };

// Reads the sale `number` whole into `sale`. kFailed, after logging the database's message,
// when it could not be read.
[[nodiscard]] SaleLookup loadSale(Session& session, int64_t number, StoredSale& sale);

// Which sales a listing shows: dated sales whose day lies in [fromDay, beforeDay) when either
// bound is given (days as YYYY-MM-DD; undated sales are in no range), and only those paid by
// `checkoutType` when it is given.
struct SaleFilter {
  std::optional<std::string> fromDay;
  std::optional<std::string> beforeDay;
  std::optional<std::string> checkoutType;
};

// Where a page ends: the last sale shown.
struct SaleKey {
  bool undated = false;
  std::string date;
  int64_t number = 0;
};

// Appends to `page` at most `limit` sales of the listing after `after` (from the start when
// absent), and sets `more` to whether any follow. The listing: dated sales by date text, then
// number, newest first; after them the undated sales, highest number first. Each part is read
// through an index from `after` on (invoices_by_date, invoices_by_type for a payment type,
// invoices_undated), so a page costs the same however far down it lies. False, after logging
// the database's message, when the page could not be read.
[[nodiscard]] bool loadSalePage(Session& session, const SaleFilter& filter,
                                const std::optional<SaleKey>& after, int64_t limit,
                                std::vector<StoredSale>& page, bool& more);

}  // namespace possum
