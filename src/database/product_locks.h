// The order in which writers take their locks on PostgreSQL, where several servers (and other
// programs) change the same products and kept sums at once:
//   1. the products' locks, in one order (their keys ascending);
//   2. rows: the sales and the products themselves;
//   3. the slot's lock, then the kept sums (report_days.h, report_categories.h, the counts).
// A product's lock is an advisory lock keyed by its id, so that an id no product holds (a line
// of a product deleted since, a product being created) has one too. A writer that changes a
// product's kept sums or its category holds it until its transaction ends: a sale and a move of
// the product to another category take turns, and the move then carries every sum the sale
// added. The triggers take it as well (shared for sums, exclusive for a move), so that the sums
// stay right whoever writes; the stores take the locks of everything a transaction will touch
// at its start, before any row, so that two writers never wait for each other in a circle.
// Servers that share a slot of the kept sums take turns on the slot's lock (taken by the
// triggers before their first sum), so that two of them never meet on two sums in opposite
// orders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "database/session.h"
#include "database/status.h"

namespace possum {

// The classes of the two-key advisory locks: a product's (with the hash of its id) and a
// slot's (with the slot). Written into the triggers' SQL too.
inline constexpr int64_t kProductLockClass = 7165065;
inline constexpr int64_t kSlotLockClass = 7165066;

// On PostgreSQL, inside the caller's transaction, takes the locks of the products `ids` and of
// the products of the lines stored under the sales `sales`, in the one order above; nothing on
// SQLite, where one writer at a time changes the file. The database's message on failure.
[[nodiscard]] Status lockProducts(Session& session, const std::vector<std::string>& ids,
                                  const std::vector<int64_t>& sales = {});

}  // namespace possum
