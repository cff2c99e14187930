/*
 * Finds the first negative amount in a sale, positions before the sale's own totals, and decides
 * by route and role who may record one.
 */
#include "database/money_back.h"

namespace possum {

MoneyBack firstMoneyBack(const Invoice& invoice) {
  if (invoice.Positions) {
    for (std::size_t i = 0; i < invoice.Positions->size(); ++i) {
      const Position& position = (*invoice.Positions)[i];
      const int64_t line = static_cast<int64_t>(i);
      if (position.Qty < 0) return {line, "quantity"};
      if (position.Subtotal < 0) return {line, "subtotal"};
      if (position.Tax < 0) return {line, "tax"};
      if (position.Total < 0) return {line, "total"};
    }
  }
  if (invoice.Total < 0) return {-1, "total"};
  if (invoice.Tax < 0) return {-1, "tax"};
  return {};
}

bool mayGiveBack(const Actor& actor) {
  return actor.route.empty() || actor.role == "manager" || actor.role == "owner";
}

}  // namespace possum
