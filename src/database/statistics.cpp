/*
 * Fills a record with four table counts, using one code path for both engines. For each table it
 * first asks readKeptCount for a kept number and runs the COUNT(*) query only when that gives
 * none.
 */
#include "database/statistics.h"

#include <cstdint>
#include <string_view>

#include "core/log.h"
#include "database/engine.h"
#include "database/kept_counts.h"

namespace possum {
namespace {

constexpr std::string_view kCountProducts = "SELECT COUNT(*) FROM products";
constexpr std::string_view kCountInvoices = "SELECT COUNT(*) FROM invoices";
constexpr std::string_view kCountTaxes = "SELECT COUNT(*) FROM taxes";
constexpr std::string_view kCountDiscounts = "SELECT COUNT(*) FROM discounts";

}  // namespace

// The same four counts on either engine: kept ones where the database keeps them.
bool loadStatistic(Session& session, Statistic& statistic) {
  return onEngine(session, [&]<typename Connection>(Connection& db) {
    // Cleared before anything is counted, so an early return leaves zeros rather than numbers from
    // the caller's previous use of the record.
    statistic = Statistic{};
    const struct {
      std::string_view sql;
      CountedTable table;
      // A reference into the caller's record, so whatever the loop stores in count.field lands
      // there directly, even though the loop variable is const.
      int64_t& field;
    } counts[] = {
        {kCountProducts, CountedTable::kProducts, statistic.NrOfProducts},
        {kCountInvoices, CountedTable::kInvoices, statistic.NrOfInvoices},
        {kCountTaxes, CountedTable::kTaxes, statistic.NrOfTaxes},
        {kCountDiscounts, CountedTable::kDiscounts, statistic.NrOfDiscounts},
    };
    bool complete = true;
    for (const auto& count : counts) {
      if (readKeptCount(session, count.table, count.field)) continue;
      StatementOf<Connection> stmt;
      if (Status status = db.prepare(count.sql, stmt); !status.ok) {
        logLine(status.error);
        return false;
      }
      Status status = stmt.queryRow([&](auto& row) { row.integer(count.field); });
      if (!status.ok) {
        logLine(status.error);
        count.field = 0;
        // The loop goes on to the next table, but the final result stays false.
        complete = false;
      }
    }
    return complete;
  });
}

}  // namespace possum
