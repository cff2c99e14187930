#include "database/rate_store.h"

#include <optional>
#include <vector>

#include "core/log.h"
#include "database/engine.h"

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

// The same on PostgreSQL. Rates are listed by id, so replacing a rate in place, as ON CONFLICT
// does, lists it where REPLACE's new row would stand.
constexpr RateTable kPostgresTaxTable{
    "SELECT id,name,percentage FROM taxes ORDER BY id",
    "INSERT INTO taxes(id, name, percentage) VALUES ($1, $2, $3) ON CONFLICT (id) "
    "DO UPDATE SET name = EXCLUDED.name, percentage = EXCLUDED.percentage",
    "DELETE FROM taxes WHERE id=$1",
    "Inserting tax record",
    "Delete tax record",
};

constexpr RateTable kPostgresDiscountTable{
    "SELECT id,name,percentage FROM discounts ORDER BY id",
    "INSERT INTO discounts(id, name, percentage) VALUES ($1, $2, $3) ON CONFLICT (id) "
    "DO UPDATE SET name = EXCLUDED.name, percentage = EXCLUDED.percentage",
    "DELETE FROM discounts WHERE id=$1",
    "Inserting discount record",
    "Delete discount record",
};

// Tax and Discount are the same three fields under two names.
template <typename Rate, typename Connection>
bool loadRates(Connection& db, const RateTable& table, std::optional<std::vector<Rate>>& list) {
  std::vector<Rate> read;
  Status status = db.forEachRow(table.selectAll, [&](auto& row) {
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

template <typename Connection>
bool insertRate(Connection& db, const RateTable& table, int64_t id, std::string_view name,
                std::string_view percentage) {
  logLine(table.insertLog);
  StatementOf<Connection> replace;
  Status status = db.prepare(table.replace, replace);
  if (status.ok) status = replace.bind(1, id).bind(2, name).bind(3, percentage).run();
  if (!status.ok) {
    logLine(status.error);
    return false;
  }
  return true;
}

template <typename Connection>
bool deleteRate(Connection& db, const RateTable& table, int64_t id) {
  logLine(table.deleteLog);
  StatementOf<Connection> remove;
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
  return onEngine(session, [&]<typename Connection>(Connection& db) {
    return loadRates(db, forEngine<Connection>(kTaxTable, kPostgresTaxTable), taxes.Taxes);
  });
}

bool loadDiscounts(Session& session, Discounts& discounts) {
  return onEngine(session, [&]<typename Connection>(Connection& db) {
    return loadRates(db, forEngine<Connection>(kDiscountTable, kPostgresDiscountTable),
                     discounts.Discounts);
  });
}

bool insertTax(Session& session, int64_t taxID, std::string_view name,
               std::string_view percentage) {
  return onEngine(session, [&]<typename Connection>(Connection& db) {
    return insertRate(db, forEngine<Connection>(kTaxTable, kPostgresTaxTable), taxID, name,
                      percentage);
  });
}

bool insertDiscount(Session& session, int64_t discountID, std::string_view name,
                    std::string_view percentage) {
  return onEngine(session, [&]<typename Connection>(Connection& db) {
    return insertRate(db, forEngine<Connection>(kDiscountTable, kPostgresDiscountTable),
                      discountID, name, percentage);
  });
}

bool deleteTax(Session& session, int64_t taxID) {
  return onEngine(session, [&]<typename Connection>(Connection& db) {
    return deleteRate(db, forEngine<Connection>(kTaxTable, kPostgresTaxTable), taxID);
  });
}

bool deleteDiscount(Session& session, int64_t discountID) {
  return onEngine(session, [&]<typename Connection>(Connection& db) {
    return deleteRate(db, forEngine<Connection>(kDiscountTable, kPostgresDiscountTable),
                      discountID);
  });
}

}  // namespace possum
