// What the reports read: the sums of each day kept beside the sales (report_days.h) for
// reports over a range of days, and the sales of one day themselves for the end of the day.
// Days are the YYYY-MM-DD texts that dated sales begin with; a range holds both its ends.
// Amounts are whole micro-units, summed exactly in 128 bits (MicrosSum): no sum overflows or
// passes through floating point. Every function returns false, after logging
// the database's message, when its query failed; its output is then not to be used.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/money.h"
#include "database/session.h"

namespace possum {

// The sales of one day with one checkout type. Refunds are sales of their own, with negative
// amounts: they count here and lower the sums.
struct SalesDay {
  std::string day;
  std::string checkoutType;
  int64_t sales = 0;
  MicrosSum gross = 0;  // the invoices' totalCash
  MicrosSum tax = 0;    // the invoices' tax
};

// The sales of each day and checkout type from `from` to `to`, by day and then checkout type.
[[nodiscard]] bool loadSalesDays(Session& session, std::string_view from, std::string_view to,
                                 std::vector<SalesDay>& out);

// The number of sales whose date begins with no YYYY-MM-DD, which no range holds.
[[nodiscard]] bool countUndatedSales(Session& session, int64_t& out);

// The lines of one product, or of one category, over a range.
struct ProductSales {
  std::string key;       // the product's id, or the category
  bool known = true;     // false: no product has the id now (for a category: the lines of such)
  std::string title;     // the product's title now, for a product that exists
  int64_t lines = 0;
  MicrosSum qty = 0;
  MicrosSum revenue = 0;  // the lines' total
};

enum class SalesRank { kQuantity, kRevenue };

// The `limit` products (of all with lines from `from` to `to`) with the most quantity or
// revenue, most first, then by id. Each line counts under the product id it was sold under;
// `known` and `title` say whether a product has the id now, and its title.
[[nodiscard]] bool loadBestProducts(Session& session, std::string_view from, std::string_view to,
                                    SalesRank rank, int64_t limit, std::vector<ProductSales>& out);

// The same per category: each product's lines under the category the product has now; the
// lines of product ids that no product has now together under one entry with known false.
[[nodiscard]] bool loadBestCategories(Session& session, std::string_view from,
                                      std::string_view to, SalesRank rank, int64_t limit,
                                      std::vector<ProductSales>& out);

// The lines of one tax identifier over a range.
struct TaxSales {
  std::string taxIdent;
  int64_t lines = 0;
  MicrosSum tax = 0;    // the lines' tax
  MicrosSum gross = 0;  // the lines' total
  // The tax rate whose id the identifier is, as stored now; rateKnown false when none is.
  bool rateKnown = false;
  std::string name;
  int64_t percentage = 0;  // micro-units of one: 200000 for 20 %
};

// Every tax identifier with lines from `from` to `to`, in the order of the identifiers' text.
[[nodiscard]] bool loadTaxSales(Session& session, std::string_view from, std::string_view to,
                                std::vector<TaxSales>& out);

// One sale of a day as the end of the day needs it; an amount whose stored text is no amount
// below the limit (core/money.h) reads as 0, as in the sums kept for the other reports.
struct DaySale {
  int64_t number = 0;
  std::string checkoutType;
  int64_t gross = 0;
  int64_t tax = 0;
  int64_t givenCash = 0;
  int64_t returnedCash = 0;
  bool refund = false;  // listed in the refunds
  int64_t refundOf = 0;
  std::string reason;
};

// Every sale whose date begins with `day`, in the order of their dates and then numbers.
[[nodiscard]] bool loadDaySales(Session& session, std::string_view day,
                                std::vector<DaySale>& out);

}  // namespace possum
