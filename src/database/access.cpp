#include "database/access.h"

#include "database/group_commit.h"

namespace possum {

bool Database::recordSale(const SaleStatements& statements) {
  Session session = write();
  return commitSaleAlone(session, statements);
}

}  // namespace possum
