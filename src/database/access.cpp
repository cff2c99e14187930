/*
 * Records a sale as its own transaction on a write session, never answering kUnknown.
 */
#include "database/access.h"

#include "database/group_commit.h"

namespace possum {

SaleOutcome Database::recordSale(const SaleStatements& statements) {
  Session session = write();
  return commitSaleAlone(session, statements) ? SaleOutcome::kStored : SaleOutcome::kNotStored;
}

}  // namespace possum
