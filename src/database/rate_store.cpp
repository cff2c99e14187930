#include "database/rate_store.h"

#include <optional>
#include <vector>

#include "core/log.h"
#include "database/sqlite.h"

namespace possum {
namespace {

// Everything in which the tax table and the discount table differ.
struct RateTable {
  std::string_view selectAll;
  std::string_view replace;
  std::string_view remove;
  std::string_view insertLog;
  std::string_view deleteLog;
};

constexpr RateTable kTaxTable{
    "SELECT id,name,percentage FROM taxes ORDER BY id",
    "REPLACE INTO taxes(id, name, percentage) VALUES (?, ?, ?)",
    "DELETE FROM taxes WHERE id=?",
    "Inserting tax record",
    "Delete tax record",
};

constexpr RateTable kDiscountTable{
    "SELECT id,name,percentage FROM discounts ORDER BY id",
    "REPLACE INTO discounts(id, name, percentage) VALUES (?, ?, ?)",
    "DELETE FROM discounts WHERE id=?",
    "Inserting discount record",
    "Delete discount record",
};

// Tax and Discount are the same three fields under two names.
template <typename Rate>
bool loadRates(Db& db, const RateTable& table, std::optional<std::vector<Rate>>& list) {
  std::vector<Rate> read;
  Status status = db.forEachRow(table.selectAll, [&](RowReader& row) {
    Rate& rate = read.emplace_back();
    row.integer(rate.ID).text(rate.Name).decimal(rate.Percentage);
  });
  if (!status.ok) {
    logLine(status.error);
    return false;
  }
  if (read.empty()) return true;
  if (!list || list->empty()) {
    list = std::move(read);
  } else {
    for (Rate& rate : read) list->push_back(std::move(rate));
  }
  return true;
}

bool insertRate(Db& db, const RateTable& table, int64_t id, std::string_view name,
                std::string_view percentage) {
  logLine(table.insertLog);
  Statement replace;
  Status status = db.prepare(table.replace, replace);
  if (status.ok) status = replace.bind(1, id).bind(2, name).bind(3, percentage).run();
  if (!status.ok) {
    logLine(status.error);
    return false;
  }
  return true;
}

bool deleteRate(Db& db, const RateTable& table, int64_t id) {
  logLine(table.deleteLog);
  Statement remove;
  Status status = db.prepare(table.remove, remove);
  if (status.ok) status = remove.bind(1, id).run();
  if (!status.ok) {
    logLine(status.error);
    return false;
  }
  return true;
}

}  // namespace

bool loadTaxes(Session& session, Taxes& taxes) {
  return loadRates(session.sqlite(), kTaxTable, taxes.Taxes);
}

bool loadDiscounts(Session& session, Discounts& discounts) {
  return loadRates(session.sqlite(), kDiscountTable, discounts.Discounts);
}

bool insertTax(Session& session, int64_t taxID, std::string_view name,
               std::string_view percentage) {
  return insertRate(session.sqlite(), kTaxTable, taxID, name, percentage);
}

bool insertDiscount(Session& session, int64_t discountID, std::string_view name,
                    std::string_view percentage) {
  return insertRate(session.sqlite(), kDiscountTable, discountID, name, percentage);
}

bool deleteTax(Session& session, int64_t taxID) {
  return deleteRate(session.sqlite(), kTaxTable, taxID);
}

bool deleteDiscount(Session& session, int64_t discountID) {
  return deleteRate(session.sqlite(), kDiscountTable, discountID);
}

}  // namespace possum
