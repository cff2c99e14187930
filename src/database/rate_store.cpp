/*
 * Reads, stores and removes tax and discount rates through one set of templates, with a table of
 * SQL texts, log lines and a journal noun supplying what differs between the two kinds and the two
 * engines. A public call goes through onEngine, which hands its lambda the session's connection;
 * the connection's type then selects the SQLite or PostgreSQL texts at compile time, while the
 * kind of rate is chosen at run time. Changes run inside journaledChange, whose callback executes
 * the statement and fills in the journal text. Loading bypasses the journal and appends to the
 * caller's list.
 */
#include "database/rate_store.h"

#include <optional>
#include <vector>

#include "core/json_value.h"
#include "core/log.h"
#include "database/decimal_text.h"
#include "database/engine.h"
#include "database/journaled_change.h"

namespace possum {
namespace {

// Everything in which the tax table and the discount table differ.
struct RateTable {
  // Has to yield id, name and percentage in this order, because loadRates reads the columns by
  // position.
  std::string_view selectAll;
  // Parameters 1 to 3 are id, name and percentage; storeRate binds them by number for both
  // engines.
  std::string_view replace;
  // Takes the id as its one parameter and returns the deleted row, from which removeRate builds
  // the journal entry.
  std::string_view remove;
  // Logged before the statement runs, so the line also appears for a store that then fails.
  std::string_view insertLog;
  std::string_view deleteLog;
  std::string_view noun;  // what the journal calls a row
};

// The initializers are positional and all string views, so two swapped entries would still
// compile; keep them in the order of RateTable's members.
constexpr RateTable kTaxTable{
    "SELECT id,name,percentage FROM taxes ORDER BY id",
    "REPLACE INTO taxes(id, name, percentage) VALUES (?, ?, ?)",
    "DELETE FROM taxes WHERE id=? RETURNING id, name, percentage",
    "Inserting tax record",
    "Delete tax record",
    "tax",
};

constexpr RateTable kDiscountTable{
    "SELECT id,name,percentage FROM discounts ORDER BY id",
    "REPLACE INTO discounts(id, name, percentage) VALUES (?, ?, ?)",
    "DELETE FROM discounts WHERE id=? RETURNING id, name, percentage",
    "Inserting discount record",
    "Delete discount record",
    "discount",
};

// The same on PostgreSQL. Rates are listed by id, so replacing a rate in place, as ON CONFLICT
// does, lists it where REPLACE's new row would stand.
constexpr RateTable kPostgresTaxTable{
    "SELECT id,name,percentage FROM taxes ORDER BY id",
    "INSERT INTO taxes(id, name, percentage) VALUES ($1, $2, $3) ON CONFLICT (id) "
    "DO UPDATE SET name = EXCLUDED.name, percentage = EXCLUDED.percentage",
    "DELETE FROM taxes WHERE id=$1 RETURNING id, name, percentage",
    "Inserting tax record",
    "Delete tax record",
    "tax",
};

constexpr RateTable kPostgresDiscountTable{
    "SELECT id,name,percentage FROM discounts ORDER BY id",
    "INSERT INTO discounts(id, name, percentage) VALUES ($1, $2, $3) ON CONFLICT (id) "
    "DO UPDATE SET name = EXCLUDED.name, percentage = EXCLUDED.percentage",
    "DELETE FROM discounts WHERE id=$1 RETURNING id, name, percentage",
    "Inserting discount record",
    "Delete discount record",
    "discount",
};

// Tax and Discount are the same three fields under two names.
template <typename Rate, typename Connection>
bool loadRates(Connection& db, const RateTable& table, std::optional<std::vector<Rate>>& list) {
  // Rows gather here first, so a query that fails after some rows leaves the caller's list
  // untouched.
  std::vector<Rate> read;
  Status status = db.forEachRow(table.selectAll, [&](auto& row) {
    Rate& rate = read.emplace_back();
    row.integer(rate.ID).text(rate.Name).decimal(rate.Percentage);
  });
  if (!status.ok) {
    logLine(status.error);
    return false;
  }
  // Returning here keeps an absent list absent instead of turning it into an empty one.
  if (read.empty()) return true;
  if (!list || list->empty()) {
    list = std::move(read);
  } else {
    // Rates already in the list stay in front: two present and three read give five, with only the
    // last three sorted by id among themselves.
    for (Rate& rate : read) list->push_back(std::move(rate));
  }
  return true;
}

// The percentage is written as a JSON string, not a number, so a text such as "7.50" keeps its
// final zero in the journal.
std::string rateJson(std::string_view what, std::string_view noun, int64_t id,
                     std::string_view name, std::string_view percentage) {
  JsonBuilder json;
  json.beginObject().key(what).beginObject().key(noun).beginObject();
  json.key("id").integer(id).key("name").string(name).key("percentage").string(percentage);
  json.endObject().endObject().endObject();
  return json.take();
}

template <typename Connection>
bool storeRate(Session& session, Connection& db, const RateTable& table, int64_t id,
               std::string_view name, std::string_view percentage, const Actor& actor) {
  // Checked before journaledChange is entered, so a refused percentage reaches neither the table
  // nor the journal.
  if (!amountTextAllowed(percentage)) {
    log("Rate not stored, its percentage lies beyond the limit:", id, percentage);
    return false;
  }
  logLine(table.insertLog);
  return journaledChange(session, db, actor, [&](std::string& what) {
    StatementOf<Connection> replace;
    Status status = db.prepare(table.replace, replace);
    if (status.ok) status = replace.bind(1, id).bind(2, name).bind(3, percentage).run();
    // Set only after the row was written, from the same values that were bound.
    if (status.ok) what = rateJson("stored", table.noun, id, name, percentage);
    return status;
  });
}

template <typename Connection>
bool removeRate(Session& session, Connection& db, const RateTable& table, int64_t id,
                const Actor& actor) {
  logLine(table.deleteLog);
  return journaledChange(session, db, actor, [&](std::string& what) {
    StatementOf<Connection> remove;
    Status status = db.prepare(table.remove, remove);
    if (status.ok) {
      // The callback runs only for a row the DELETE returns; with an unknown id `what` stays empty
      // and the status is still that of a successful statement.
      status = remove.bind(1, id).forEachRow([&](auto& row) {
        int64_t removedID = id;
        std::string name;
        std::string percentage;
        row.integer(removedID).text(name).text(percentage);
        what = rateJson("removed", table.noun, removedID, name, percentage);
      });
    }
    return status;
  });
}

template <typename Connection>
const RateTable& tableOf(RateKind kind) {
  return kind == RateKind::kTax ? forEngine<Connection>(kTaxTable, kPostgresTaxTable)
                                : forEngine<Connection>(kDiscountTable, kPostgresDiscountTable);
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

bool insertRate(Session& session, RateKind kind, int64_t id, std::string_view name,
                std::string_view percentage, const Actor& actor) {
  return onEngine(session, [&]<typename Connection>(Connection& db) {
    // The table is picked inside the lambda because only there is the connection's type known.
    return storeRate(session, db, tableOf<Connection>(kind), id, name, percentage, actor);
  });
}

bool deleteRate(Session& session, RateKind kind, int64_t id, const Actor& actor) {
  return onEngine(session, [&]<typename Connection>(Connection& db) {
    return removeRate(session, db, tableOf<Connection>(kind), id, actor);
  });
}

bool insertTax(Session& session, int64_t taxID, std::string_view name,
               std::string_view percentage) {
  return insertRate(session, RateKind::kTax, taxID, name, percentage, Actor{});
}

bool insertDiscount(Session& session, int64_t discountID, std::string_view name,
                    std::string_view percentage) {
  return insertRate(session, RateKind::kDiscount, discountID, name, percentage, Actor{});
}

bool deleteTax(Session& session, int64_t taxID) {
  return deleteRate(session, RateKind::kTax, taxID, Actor{});
}

bool deleteDiscount(Session& session, int64_t discountID) {
  return deleteRate(session, RateKind::kDiscount, discountID, Actor{});
}

}  // namespace possum
