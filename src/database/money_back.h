// Who may give money or stock back through a sale: a sale with negative quantities or amounts
// takes stock back into the shop and money out of the drawer, as a refund does, but without a
// refund's bounds. The shop API records one only for a manager or the owner; refunds of a sale
// go through the refund store, which bounds them by what was sold and paid.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/records.h"
#include "database/journal.h"

namespace possum {

// Where a sale first gives back: a position's quantity, subtotal, tax or total below 0 (the
// first such position, `line` its index, the members in that order), else the sale's own
// total or tax (`line` -1). `member` is empty when the sale gives nothing back.
struct MoneyBack {
  int64_t line = -1;
  std::string_view member;
};
MoneyBack firstMoneyBack(const Invoice& invoice);

// Whether `actor` may record a sale that gives back: a manager or the owner, or a change made
// outside the shop's routes (a tool, a first start). A till, or a role the shop does not know,
// may not.
bool mayGiveBack(const Actor& actor);

}  // namespace possum
