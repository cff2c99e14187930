/*
 * Reads and writes one product together with its settings row, over whichever engine the session
 * holds; each engine has its own table of statements, and the functions bind the same positions
 * for both. A caller opens a change, loads the product, writes it and commits or rolls back. The
 * writes neither open nor end a transaction, so after a failed one the caller has to roll back.
 * Loading inside a change and inserting take the product's lock first; the other writes count on
 * an earlier load in the same change for the lock order.
 */
#include "database/product_record.h"

#include <string>
#include <type_traits>

#include "core/log.h"
#include "database/decimal_text.h"
#include "database/engine.h"
#include "database/product_locks.h"

namespace possum {
namespace {

// Both tables below fill this by position, so a new statement goes at the same place in each.
// Parameter numbers must agree too, as one bind chain serves both engines.
struct RecordSql {
  std::string_view load;
  // The same as load on SQLite, whose change already holds the file. PostgreSQL locks p alone,
  // since it refuses FOR UPDATE on the nullable side of an outer join.
  std::string_view loadForChange;
  // RETURNING yields a row only when the insert took place; a conflict on the id yields none,
  // which is how insertStoredProduct tells kNo.
  std::string_view insert;
  std::string_view update;
  std::string_view remove;
  std::string_view keepSettings;
  std::string_view dropSettings;
  std::string_view stock;
};

#define LOAD_PRODUCT                      \
  "SELECT " POSSUM_STORED_PRODUCT_COLUMNS \
  " FROM products p LEFT JOIN product_settings s ON s.id = p.id "

constexpr RecordSql kSqliteSql{
    LOAD_PRODUCT "WHERE p.id = ?",
    LOAD_PRODUCT "WHERE p.id = ?",
    "INSERT INTO products(id, title, description, price, costprice, tax, discount, stockqty, "
    "category, attr, image) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
    "ON CONFLICT (id) DO NOTHING RETURNING id",
    "UPDATE products SET title = ?2, description = ?3, price = ?4, costprice = ?5, tax = ?6, "
    "discount = ?7, category = ?8, attr = ?9, image = ?10 WHERE id = ?1",
    "DELETE FROM products WHERE id = ?",
    "INSERT INTO product_settings(id, reorderLevel, counted) VALUES (?1, NULLIF(?2, ''), ?3) "
    "ON CONFLICT (id) DO UPDATE SET reorderLevel = excluded.reorderLevel, "
    "counted = excluded.counted",
    "DELETE FROM product_settings WHERE id = ?",
    "UPDATE products SET stockqty = ?2 WHERE id = ?1",
};

// A change reads the product row locked, so that a sale booking it meanwhile waits for the
// change to end, and the change sees what the sale leaves only after it.
constexpr RecordSql kPostgresSql{
    LOAD_PRODUCT "WHERE p.id = $1",
    LOAD_PRODUCT "WHERE p.id = $1 FOR UPDATE OF p",
    "INSERT INTO products(id, title, description, price, costprice, tax, discount, stockqty, "
    "category, attr, image) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11) "
    "ON CONFLICT (id) DO NOTHING RETURNING id",
    "UPDATE products SET title = $2, description = $3, price = $4, costprice = $5, tax = $6, "
    "discount = $7, category = $8, attr = $9, image = $10 WHERE id = $1",
    "DELETE FROM products WHERE id = $1",
    "INSERT INTO product_settings(id, reorderLevel, counted) VALUES ($1, NULLIF($2, ''), $3) "
    "ON CONFLICT (id) DO UPDATE SET reorderLevel = excluded.reorderLevel, "
    "counted = excluded.counted",
    "DELETE FROM product_settings WHERE id = $1",
    "UPDATE products SET stockqty = $2 WHERE id = $1",
};

template <typename Connection>
const RecordSql& sqlOf() {
  return forEngine<Connection>(kSqliteSql, kPostgresSql);
}

// Whether the product's amounts may be stored; logs the refusal.
bool amountsAllowed(const StoredProduct& product, bool withStock) {
  // An update passes withStock as false because it does not write the stock, so a stored stock
  // beyond the limit does not block a change of the title.
  if (amountTextAllowed(product.price) && amountTextAllowed(product.costprice) &&
      amountTextAllowed(product.reorderLevel) &&
      (!withStock || amountTextAllowed(product.stockqty))) {
    return true;
  }
  log("Product not stored, an amount lies beyond the limit:", product.id);
  return false;
}

// Prepares `sql`, lets `bind` bind it and runs it; false after logging the database's message.
template <typename Connection, typename Bind>
bool runOne(Connection& db, std::string_view sql, Bind&& bind) {
  StatementOf<Connection> stmt;
  Status status = db.prepare(sql, stmt);
  // Each binder returns auto&, so run works on the prepared statement itself and not on a copy.
  // True means the statement ran; an update that matches no id is not told apart.
  if (status.ok) status = bind(stmt).run();
  if (!status.ok) logLine(status.error);
  return status.ok;
}

// Keeps the product's settings: a row only for a product that has any.
template <typename Connection>
bool writeSettings(Connection& db, const StoredProduct& product) {
  if (product.reorderLevel.empty() && product.counted) {
    // The defaults need no row, as the load reads a missing one as an empty level and counted 1.
    // So an empty level with counted true deletes the row, an empty level with counted false keeps
    // NULL and 0, and level 5 with counted true keeps 5 and 1.
    return runOne(
        db, sqlOf<Connection>().dropSettings, [&](auto& stmt) -> auto& {
          return stmt.bind(1, product.id);
        });
  }
  return runOne(
      db, sqlOf<Connection>().keepSettings, [&](auto& stmt) -> auto& {
        return stmt.bind(1, product.id)
            .bind(2, product.reorderLevel)
            .bind(3, static_cast<int64_t>(product.counted ? 1 : 0));
      });
}

}  // namespace

Found loadStoredProduct(Session& session, std::string_view id, StoredProduct& product) {
  return onEngine(session, [&]<typename Connection>(Connection& db) {
    StatementOf<Connection> load;
    const RecordSql& sql = sqlOf<Connection>();
    // A change takes the product's lock before its row (product_locks.h).
    Status status = db.inTransaction() ? lockProducts(session, {std::string(id)}) : Status{};
    if (status.ok) status = db.prepare(db.inTransaction() ? sql.loadForChange : sql.load, load);
    bool found = false;
    if (status.ok) {
      status = load.bind(1, id).forEachRow([&](auto& row) {
        // The id is unique, so this runs at most once; without a row, product stays as the caller
        // passed it.
        found = true;
        readStoredProduct(row, product);
      });
    }
    if (!status.ok) {
      logLine(status.error);
      return Found::kFailed;
    }
    return found ? Found::kYes : Found::kNo;
  });
}

bool beginProductChange(Session& session) {
  Status status = onEngine(session, [&]<typename Connection>(Connection& db) {
    if constexpr (std::is_same_v<Connection, PgDb>) {
      return db.begin();
    } else {
      return db.exec("BEGIN IMMEDIATE");
    }
  });
  if (!status.ok) logLine(status.error);
  return status.ok;
}

bool commitProductChange(Session& session) {
  Status status = onEngine(session, [&](auto& db) { return db.commit(); });
  if (!status.ok) {
    logLine(status.error);
    // A failed commit can leave the transaction open, as when SQLite is busy, and the session's
    // next BEGIN would then fail.
    rollbackProductChange(session);
  }
  return status.ok;
}

void rollbackProductChange(Session& session) {
  onEngine(session, [&](auto& db) {
    // Rolling back without a transaction would be an error; the test lets this be called after a
    // commit that failed and already ended it.
    if (db.inTransaction()) (void)db.rollback();
  });
}

Found insertStoredProduct(Session& session, const StoredProduct& product) {
  if (!amountsAllowed(product, true)) return Found::kFailed;
  return onEngine(session, [&]<typename Connection>(Connection& db) {
    StatementOf<Connection> insert;
    Status status = lockProducts(session, {product.id});
    if (status.ok) status = db.prepare(sqlOf<Connection>().insert, insert);
    bool written = false;
    if (status.ok) {
      status = insert.bind(1, product.id)
                   .bind(2, product.title)
                   .bind(3, product.description)
                   .bind(4, product.price)
                   .bind(5, product.costprice)
                   .bind(6, product.tax)
                   .bind(7, product.discount)
                   .bind(8, product.stockqty)
                   .bind(9, product.category)
                   .bind(10, product.attr)
                   .bind(11, product.image)
                   .forEachRow([&](auto&) { written = true; });
    }
    if (!status.ok) {
      logLine(status.error);
      return Found::kFailed;
    }
    // Leaves before the settings, so those of the product that already holds the id stay
    // untouched.
    if (!written) return Found::kNo;
    // If this fails, the product row is already inserted in the open change, and only a rollback
    // takes it out.
    return writeSettings(db, product) ? Found::kYes : Found::kFailed;
  });
}

bool updateStoredProduct(Session& session, const StoredProduct& product) {
  if (!amountsAllowed(product, false)) return false;
  return onEngine(session, [&]<typename Connection>(Connection& db) {
    return runOne(
               db, sqlOf<Connection>().update,
               [&](auto& stmt) -> auto& {
                 // Stock has no place here, so the numbers part from those of the insert after 7:
                 // category is 8 here and 9 there.
                 return stmt.bind(1, product.id)
                     .bind(2, product.title)
                     .bind(3, product.description)
                     .bind(4, product.price)
                     .bind(5, product.costprice)
                     .bind(6, product.tax)
                     .bind(7, product.discount)
                     .bind(8, product.category)
                     .bind(9, product.attr)
                     .bind(10, product.image);
               }) &&
           writeSettings(db, product);
  });
}

bool removeStoredProduct(Session& session, std::string_view id) {
  return onEngine(session, [&]<typename Connection>(Connection& db) {
    const RecordSql& sql = sqlOf<Connection>();
    // A settings row left behind would join the next product stored under this id, since the load
    // matches the two by id alone.
    return runOne(
               db, sql.remove, [&](auto& stmt) -> auto& { return stmt.bind(1, id); }) &&
           runOne(
               db, sql.dropSettings, [&](auto& stmt) -> auto& { return stmt.bind(1, id); });
  });
}

bool writeStoredStock(Session& session, std::string_view id, std::string_view stockqty) {
  if (!amountTextAllowed(stockqty)) {
    log("Stock not stored, it lies beyond the limit:", id, stockqty);
    return false;
  }
  return onEngine(session, [&]<typename Connection>(Connection& db) {
    return runOne(
        db, sqlOf<Connection>().stock, [&](auto& stmt) -> auto& {
          return stmt.bind(1, id).bind(2, stockqty);
        });
  });
}

}  // namespace possum
