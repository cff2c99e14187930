#include "database/statistics.h"

#include <cstdint>
#include <string_view>

#include "core/log.h"

namespace possum {

bool loadStatistic(Db& db, Statistic& statistic) {
  statistic = Statistic{};
  const struct {
    std::string_view sql;
    int64_t& field;
  } counts[] = {
      {"SELECT COUNT(*) FROM products", statistic.NrOfProducts},
      {"SELECT COUNT(*) FROM invoices", statistic.NrOfInvoices},
      {"SELECT COUNT(*) FROM taxes", statistic.NrOfTaxes},
      {"SELECT COUNT(*) FROM discounts", statistic.NrOfDiscounts},
  };
  bool complete = true;
  for (const auto& count : counts) {
    Statement stmt;
    if (Status status = db.prepare(count.sql, stmt); !status.ok) {
      logLine(status.error);
      return false;
    }
    Status status = stmt.queryRow([&](RowReader& row) { row.integer(count.field); });
    if (!status.ok) {
      logLine(status.error);
      count.field = 0;
      complete = false;
    }
  }
  return complete;
}

}  // namespace possum
