/*
 * Changes the stock of a product by a signed amount, keeps a row with the stock before and after,
 * and lists such rows newest first. Amounts are int64_t micros in the code and text in the table,
 * converted by stored() and parseMicros. adjustStock writes the new stock before it inserts the
 * row, so the two stay together only when the caller runs it inside one transaction and rolls back
 * on kFailed.
 */
#include "database/stock_adjustment.h"

#include "core/log.h"
#include "core/money.h"
#include "database/engine.h"
#include "database/product_record.h"

namespace possum {
namespace {

struct AdjustmentSql {
  std::string_view insert;
  std::string_view list;
  std::string_view listBefore;
};

// The order of these columns is the order in which listAdjustments reads them, so change both
// together. The space at the end separates the table name from the WHERE that follows.
#define ADJUSTMENT_COLUMNS                                                              \
  "id, productId, delta, reason, note, stockBefore, stockAfter, madeAt, userName FROM " \
  "stock_adjustments "

// The numbered parameters give the product position 1 and the limit position 2 in both lists,
// although ?3 stands before ?2 in the text; the binds are thus shared and only the id is added.
constexpr AdjustmentSql kSqliteSql{
    "INSERT INTO stock_adjustments(productId, delta, reason, note, stockBefore, stockAfter, "
    "madeAt, "
    "userName) VALUES (?, ?, ?, ?, ?, ?, ?, ?) RETURNING id",
    "SELECT " ADJUSTMENT_COLUMNS "WHERE productId = ?1 ORDER BY id DESC LIMIT ?2",
    "SELECT " ADJUSTMENT_COLUMNS "WHERE productId = ?1 AND id < ?3 ORDER BY id DESC LIMIT ?2",
};

constexpr AdjustmentSql kPostgresSql{
    "INSERT INTO stock_adjustments(productId, delta, reason, note, stockBefore, stockAfter, "
    "madeAt, "
    "userName) VALUES ($1, $2, $3, $4, $5, $6, $7, $8) RETURNING id",
    "SELECT " ADJUSTMENT_COLUMNS "WHERE productId = $1 ORDER BY id DESC LIMIT $2",
    "SELECT " ADJUSTMENT_COLUMNS "WHERE productId = $1 AND id < $3 ORDER BY id DESC LIMIT $2",
};

template <typename Connection>
const AdjustmentSql& sqlOf() {
  return forEngine<Connection>(kSqliteSql, kPostgresSql);
}

std::string stored(int64_t micros) { return formatMicros(micros, 6); }

}  // namespace

Adjusted adjustStock(Session& session, StockAdjustment& adjustment) {
  StoredProduct product;
  switch (loadStoredProduct(session, adjustment.productId, product)) {
    case Found::kYes: break;
    case Found::kNo: return Adjusted::kNoProduct;
    case Found::kFailed: return Adjusted::kFailed;
  }
  if (!product.counted) return Adjusted::kNotCounted;
  const std::optional<int64_t> before = parseMicros(product.stockqty);
  // The check stores its sum in adjustment.after, so that field may be changed even when the
  // adjustment is refused. A stock of 5000000 micros and a delta of -2000000 give 3000000.
  if (!before || __builtin_add_overflow(*before, adjustment.delta, &adjustment.after)) {
    return Adjusted::kStockUnreadable;
  }
  // Both the change and the resulting stock must be within the limit: a small delta can still push
  // a large stock over it.
  if (!amountAllowed(adjustment.delta) || !amountAllowed(adjustment.after)) {
    return Adjusted::kBeyondLimit;
  }
  adjustment.before = *before;
  if (!writeStoredStock(session, adjustment.productId, stored(adjustment.after))) {
    return Adjusted::kFailed;
  }
  return onEngine(session, [&]<typename Connection>(Connection& db) {
    StatementOf<Connection> insert;
    // The SQLite bind does not copy text, so these strings must live until queryRow has run the
    // insert.
    const std::string delta = stored(adjustment.delta);
    const std::string beforeText = stored(adjustment.before);
    const std::string afterText = stored(adjustment.after);
    Status status = db.prepare(sqlOf<Connection>().insert, insert);
    if (status.ok) {
      // RETURNING makes the insert answer with one row, from which queryRow takes the new id.
      status = insert.bind(1, adjustment.productId)
                   .bind(2, delta)
                   .bind(3, adjustment.reason)
                   .bind(4, adjustment.note)
                   .bind(5, beforeText)
                   .bind(6, afterText)
                   .bind(7, adjustment.at)
                   .bind(8, adjustment.user)
                   .queryRow([&](auto& row) { row.integer(adjustment.id); });
    }
    if (!status.ok) {
      log("Cannot keep the stock adjustment: ", status.error);
      return Adjusted::kFailed;
    }
    return Adjusted::kYes;
  });
}

// Pages backwards by id: after a page ending with id 7, passing 7 as beforeId continues with the
// next lower id of that product. Rows are appended to `out`, which is not cleared first.
bool listAdjustments(Session& session, std::string_view productId, std::optional<int64_t> beforeId,
                     int64_t limit, std::vector<StockAdjustment>& out) {
  return onEngine(session, [&]<typename Connection>(Connection& db) {
    const AdjustmentSql& sql = sqlOf<Connection>();
    StatementOf<Connection> list;
    Status status = db.prepare(beforeId ? sql.listBefore : sql.list, list);
    if (status.ok) {
      list.bind(1, productId).bind(2, limit);
      if (beforeId) list.bind(3, *beforeId);
      status = list.forEachRow([&](auto& row) {
        StockAdjustment& adjustment = out.emplace_back();
        std::string delta, before, after;
        row.integer(adjustment.id)
            .text(adjustment.productId)
            .text(delta)
            .text(adjustment.reason)
            .text(adjustment.note)
            .text(before)
            .text(after)
            .text(adjustment.at)
            .text(adjustment.user);
        // An amount that does not parse is listed as 0; the row stays in the list and the call
        // does not fail for it.
        adjustment.delta = parseMicros(delta).value_or(0);
        adjustment.before = parseMicros(before).value_or(0);
        adjustment.after = parseMicros(after).value_or(0);
      });
    }
    if (!status.ok) log("Cannot list the stock adjustments: ", status.error);
    return status.ok;
  });
}

}  // namespace possum
