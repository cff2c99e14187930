// possum-move-shop: copies one shop's SQLite file into an empty PostgreSQL database, so that
// the shop can move to the PostgreSQL engine (and later be served by several possum servers).
//
//   possum-move-shop SQLITE_FILE POSTGRES_CONNECTION_STRING
//
// Every row of the five tables is copied with its values as stored (text as text, NULL as
// NULL), and the listings keep their order: products are copied in SQLite's row order, which
// is the order of their last storing, and take that order as their seq; invoice positions
// keep their ids, and the id counters go on after the highest copied id. Everything happens in
// one transaction under the lock that possum's first start takes, so a possum server starting
// on the database meanwhile waits, and a failed move leaves the database as empty as it was.
// A database that already holds the shop's tables is refused. The SQLite file is only read.
//
// Exit statuses: 0 when every row was copied, 1 when the move failed (nothing is copied then),
// 2 for a wrong command line.
#include <sqlite3.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/log.h"
#include "database/first_start.h"
#include "database/kept_counts.h"
#include "database/libpq.h"
#include "database/postgres.h"
#include "database/postgres_database.h"
#include "database/schema.h"

using namespace possum;

namespace {

struct TableCopy {
  const char* name;
  const char* select;  // from SQLite, in the order the listing shows them
  const char* insert;  // into PostgreSQL
};

// products takes the position in SQLite's row order as its seq: the last parameter.
const TableCopy kTables[] = {
    {"products",
     "SELECT id, title, description, price, costprice, tax, discount, stockqty, category, attr, "
     "image FROM products ORDER BY rowid",
     "INSERT INTO products(id, title, description, price, costprice, tax, discount, stockqty, "
     "category, attr, image, seq) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12)"},
    {"taxes", "SELECT id, name, percentage FROM taxes ORDER BY id",
     "INSERT INTO taxes(id, name, percentage) VALUES ($1, $2, $3)"},
    {"discounts", "SELECT id, name, percentage FROM discounts ORDER BY id",
     "INSERT INTO discounts(id, name, percentage) VALUES ($1, $2, $3)"},
    {"invoices",
     "SELECT id, date, checkoutStatus, checkoutType, costPrice, discount, givenCash, "
     "returnedCash, totalCash, tax, tableName, customerName, customerAddress, customerEmail "
     "FROM invoices ORDER BY id",
     "INSERT INTO invoices(id, date, checkoutStatus, checkoutType, costPrice, discount, "
     "givenCash, returnedCash, totalCash, tax, tableName, customerName, customerAddress, "
     "customerEmail) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14)"},
    {"invoicePositions",
     "SELECT id, invoiceId, productId, productName, posTitle, discount, qty, tax, subtotal, "
     "total, orderComment, taxIdent, productAttrs FROM invoicePositions ORDER BY id",
     "INSERT INTO invoicePositions(id, invoiceId, productId, productName, posTitle, discount, "
     "qty, tax, subtotal, total, orderComment, taxIdent, productAttrs) "
     "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13)"},
};

// The id counters go on after the copied rows; for positions also after ids that SQLite
// handed out before (its AUTOINCREMENT never gives an id twice).
constexpr const char* kCounters[] = {
    "SELECT setval(pg_get_serial_sequence('products', 'seq'), "
    "GREATEST((SELECT max(seq) FROM products), 1), (SELECT count(*) > 0 FROM products))",
    "SELECT setval(pg_get_serial_sequence('invoicepositions', 'id'), GREATEST($1::bigint, "
    "(SELECT coalesce(max(id), 0) FROM invoicePositions), 1), GREATEST($1::bigint, "
    "(SELECT coalesce(max(id), 0) FROM invoicePositions)) > 0)",
};

// Copies one table; returns the number of rows, or -1 after logging why.
int64_t copyTable(sqlite3* source, PgDb& target, const TableCopy& table) {
  sqlite3_stmt* rows = nullptr;
  if (sqlite3_prepare_v2(source, table.select, -1, &rows, nullptr) != SQLITE_OK) {
    log("Cannot read", table.name, "from the SQLite file:", sqlite3_errmsg(source));
    sqlite3_finalize(rows);
    return -1;
  }
  PgStatement insert;
  if (Status status = target.prepare(table.insert, insert); !status.ok) {
    log("Cannot write", table.name, ":", status.error);
    sqlite3_finalize(rows);
    return -1;
  }
  const bool withSeq = std::string_view(table.name) == "products";
  int64_t count = 0;
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(rows)) == SQLITE_ROW) {
    const int columns = sqlite3_column_count(rows);
    for (int c = 0; c < columns; ++c) {
      if (sqlite3_column_type(rows, c) == SQLITE_NULL) {
        insert.bindNull(c + 1);
      } else {
        const char* text = reinterpret_cast<const char*>(sqlite3_column_text(rows, c));
        insert.bind(c + 1, std::string_view(text, sqlite3_column_bytes(rows, c)));
      }
    }
    ++count;
    if (withSeq) insert.bind(columns + 1, count);
    if (Status status = insert.run(); !status.ok) {
      log("Cannot copy row", count, "of", table.name, ":", status.error);
      sqlite3_finalize(rows);
      return -1;
    }
  }
  sqlite3_finalize(rows);
  if (rc != SQLITE_DONE) {
    log("Cannot read", table.name, "from the SQLite file:", sqlite3_errmsg(source));
    return -1;
  }
  return count;
}

// The highest id that SQLite's AUTOINCREMENT handed out for positions, or 0.
int64_t positionCounter(sqlite3* source) {
  sqlite3_stmt* stmt = nullptr;
  int64_t value = 0;
  if (sqlite3_prepare_v2(source, "SELECT seq FROM sqlite_sequence WHERE name = 'invoicePositions'",
                         -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    value = sqlite3_column_int64(stmt, 0);
  }
  sqlite3_finalize(stmt);
  return value;
}

bool move(sqlite3* source, PostgresDatabase& database) {
  Session session = database.write();
  PgDb& target = *session.postgres();
  if (!target.isOpen()) {
    log("Cannot connect to the PostgreSQL database: ", target.openError());
    return false;
  }
  bool exists = true;
  Status status = beginFirstStart(target, exists);
  if (!status.ok) {
    logLine(status.error);
    return false;
  }
  if (exists) {
    log("The PostgreSQL database holds a shop already; a shop moves only into an empty one");
    return false;
  }
  if (!createTables(session)) return false;
  for (const TableCopy& table : kTables) {
    const int64_t rows = copyTable(source, target, table);
    if (rows < 0) return false;
    log("Copied", rows, "rows of", table.name);
  }
  PgStatement products, positions;
  status = target.prepare(kCounters[0], products);
  if (status.ok) status = products.run();
  if (status.ok) status = target.prepare(kCounters[1], positions);
  if (status.ok) status = positions.bind(1, positionCounter(source)).run();
  // Counted once the rows are in, rather than row by row while they are copied.
  if (status.ok) (void)keepCounts(session);
  if (status.ok) status = target.commit();
  if (!status.ok) {
    logLine(status.error);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "Usage: %s SQLITE_FILE POSTGRES_CONNECTION_STRING\n", argv[0]);
    return 2;
  }
  const std::string file = argv[1];
  const std::string conninfo = argv[2];
  if (const std::string& error = pq::load(); !error.empty()) {
    log(error);
    return 1;
  }
  if (std::optional<std::string> error = connectionStringError(conninfo)) {
    log("Error in the postgres connection string: ", *error);
    return 1;
  }
  log("Moving the shop", file, "to PostgreSQL", describeConnectionString(conninfo));

  sqlite3* source = nullptr;
  if (sqlite3_open_v2(file.c_str(), &source, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    log("Cannot open the SQLite file", file, ":", sqlite3_errmsg(source));
    sqlite3_close(source);
    return 1;
  }
  sqlite3_busy_timeout(source, 5000);
  // One read transaction: the copy is one moment of the shop, even if a server still writes.
  sqlite3_exec(source, "BEGIN", nullptr, nullptr, nullptr);
  PostgresDatabase database(conninfo, 1);
  const bool moved = move(source, database);
  sqlite3_exec(source, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(source);
  if (!moved) {
    log("The shop was not moved; the PostgreSQL database is as it was");
    return 1;
  }
  log("The shop was moved");
  return 0;
}
