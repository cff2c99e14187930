// Refunds: a correction that keeps the books. A refund is a sale of its own, with negative
// quantities and amounts, that gives the stock back; a row of the refunds table says which sale
// it refunds and why, and one row per line which line of that sale it gives back. The refunded
// sale is never changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/money.h"
#include "database/journal.h"
#include "database/session.h"

namespace possum {

// One line to give back: the refunded sale's line (its positions in stored order, from 0) and
// the quantity, in micro-units, greater than zero.
struct RefundLineAsk {
  int64_t line = 0;
  int64_t quantity = 0;
};

struct RefundAsk {
  int64_t of = 0;  // the number of the sale to refund
  std::string reason;
  std::string date;  // the refund's date text; now by the shop's clock when empty
  // How the money goes back; the refunded sale's payment type when absent.
  std::optional<std::string> checkoutType;
  // The lines to give back; none means all that earlier refunds left of every line.
  std::vector<RefundLineAsk> lines;
  // The decimals of the shop's smallest coin, to which the refund's amounts are rounded.
  int decimals = kDefaultCurrencyDecimals;
};

enum class RefundRefusal {
  kNone,
  kUnknownSale,     // no sale has the number
  kRefundOfRefund,  // the sale is a refund itself
  kNoSuchLine,      // lines[index] names a line the sale does not have
  kOverRefund,      // lines[index] asks for more than is left of its line (`left`)
  kNothingLeft,     // a whole refund of a sale whose lines are all given back already
  kOverTotal,       // the refund's total is more than is left of the sale's total (`left`)
};

struct RefundDone {
  RefundRefusal refused = RefundRefusal::kNone;
  std::size_t index = 0;  // the asked line refused
  int64_t left = 0;       // what is left of its line (or of the sale's total), in micro-units
  int64_t number = 0;     // the refund's number, once stored
};

// The statements of a refund, inside a transaction its caller opened and ends (a sale's, see
// access.h). Locks the refunded sale first (on SQLite by writing, which takes the file's write
// lock; on PostgreSQL its row, FOR UPDATE), so that two refunds of one sale take turns and the
// second sees what the first gave back. Each line gives back the share of its line's amounts
// (discount, tax, subtotal, total) that its quantity is of the line's, rounded half away from
// zero to the smallest coin of `ask.decimals` and never more than is left of the amount; the
// line's last refund gives back exactly what is left, so that all refunds of a line sum to it
// to the micro-unit. The refund's total, tax and discount are the sums of its lines; its cost
// price, given and returned cash 0; its status, table and customer the refunded sale's. All
// refunds of a sale together never give back more than the sale's total, whatever its lines
// say (a till's sale need not add up). Stored through storeSale under the next free number,
// with a journal entry by `actor` for the link.
//
// False when refused (`done.refused` says why, nothing written) or when anything could not be
// read or written (logged; the caller rolls back).
[[nodiscard]] bool storeRefund(Session& session, const RefundAsk& ask, const Actor& actor,
                               RefundDone& done);

// `amount` times `part` over `whole`, rounded half away from zero to a multiple of `unit`
// (greater than 0); 0 when `whole` is 0.
int64_t shareOf(int64_t amount, int64_t part, int64_t whole, int64_t unit = 1);

}  // namespace possum
