#include "database/product_locks.h"

#include <string>

#include "core/json_value.h"
#include "database/engine.h"

namespace possum {
namespace {

// The keys ascending; PostgreSQL computes a volatile output after the sort, so the locks are
// taken in the order of the keys.
const std::string kLockProducts =
    "SELECT pg_advisory_xact_lock(" + std::to_string(kProductLockClass) +
    ", k) FROM (SELECT DISTINCT hashtext(id) AS k FROM (SELECT "
    "jsonb_array_elements_text($1::jsonb) "
    "AS id UNION ALL SELECT coalesce(p.productId, '') FROM invoicePositions p WHERE p.invoiceId IN "
    "(SELECT jsonb_array_elements_text($2::jsonb)::bigint)) ids) keys ORDER BY k";

}  // namespace

Status lockProducts(Session& session, const std::vector<std::string>& ids,
                    const std::vector<int64_t>& sales) {
  PgDb* db = session.postgres();
  if (db == nullptr || (ids.empty() && sales.empty())) return {};
  JsonBuilder idList, saleList;
  idList.beginArray();
  for (const std::string& id : ids) idList.string(id);
  idList.endArray();
  saleList.beginArray();
  for (int64_t sale : sales) saleList.integer(sale);
  saleList.endArray();
  PgStatement lock;
  Status status = db->prepare(kLockProducts, lock);
  if (status.ok) status = lock.bind(1, idList.take()).bind(2, saleList.take()).run();
  return status;
}

}  // namespace possum
