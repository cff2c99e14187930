#include "database/schema.h"

#include "core/log.h"
#include "database/engine.h"

namespace possum {
namespace {

// Money, rates and quantities are decimal text, never numbers, so that what was sent is what
// is kept; only ids, references and attribute numbers are integers.
struct TableDefinition {
  const char* createdLog;
  const char* doneLog;
  const char* sql;
};

constexpr TableDefinition kTables[] = {
    {"Create products table", "Products table created",
     R"(CREATE TABLE products (
  "id" TEXT NOT NULL PRIMARY KEY,
  "title" TEXT NOT NULL,
  "description" TEXT,
  "price" TEXT,
  "costprice" TEXT,
  "tax" integer,
  "discount" integer,
  "stockqty" TEXT,
  "category" TEXT,
  "attr" integer,
  "image" TEXT
))"},
    {"Create taxes table...", "Taxes table created",
     R"(CREATE TABLE taxes (
  "id" integer NOT NULL PRIMARY KEY,
  "name" TEXT NOT NULL,
  "percentage" TEXT NOT NULL
))"},
    {"Create discounts table", "Discounts table created",
     R"(CREATE TABLE discounts (
  "id" integer NOT NULL PRIMARY KEY,
  "name" TEXT NOT NULL,
  "percentage" TEXT NOT NULL
))"},
    {"Create invoices table", "Invoices table created",
     R"(CREATE TABLE invoices (
  "id" integer NOT NULL PRIMARY KEY,
  "date" TEXT NOT NULL,
  "checkoutStatus" TEXT,
  "checkoutType" TEXT,
  "costPrice" TEXT,
  "discount" TEXT,
  "givenCash" TEXT,
  "returnedCash" TEXT,
  "totalCash" TEXT,
  "tax" TEXT,
  "tableName" TEXT,
  "customerName" TEXT,
  "customerAddress" TEXT,
  "customerEmail" TEXT
))"},
    {"Create invoice positions table", "InvoicePositions table created",
     R"(CREATE TABLE invoicePositions (
  "id" integer NOT NULL PRIMARY KEY AUTOINCREMENT,
  "invoiceId" integer NOT NULL,
  "productId" TEXT,
  "productName" TEXT,
  "posTitle" TEXT,
  "discount" TEXT,
  "qty" TEXT,
  "tax" TEXT,
  "subtotal" TEXT,
  "total" TEXT,
  "orderComment" TEXT,
  "taxIdent" TEXT,
  "productAttrs" integer
))"},
};

// The same tables on PostgreSQL, with the same columns in the same order; names are left
// unquoted, so the server keeps them in lower case and the stores' SQL finds them either way.
// products adds seq, the order of the listing (see product_store.cpp); invoicePositions gets
// an index for deleting an invoice's positions.
constexpr TableDefinition kPostgresTables[] = {
    {"Create products table", "Products table created",
     R"(CREATE TABLE products (
  id TEXT NOT NULL PRIMARY KEY,
  title TEXT NOT NULL,
  description TEXT,
  price TEXT,
  costprice TEXT,
  tax bigint,
  discount bigint,
  stockqty TEXT,
  category TEXT,
  attr bigint,
  image TEXT,
  seq bigserial NOT NULL
);
CREATE INDEX products_by_seq ON products (seq))"},
    {"Create taxes table...", "Taxes table created",
     R"(CREATE TABLE taxes (
  id bigint NOT NULL PRIMARY KEY,
  name TEXT NOT NULL,
  percentage TEXT NOT NULL
))"},
    {"Create discounts table", "Discounts table created",
     R"(CREATE TABLE discounts (
  id bigint NOT NULL PRIMARY KEY,
  name TEXT NOT NULL,
  percentage TEXT NOT NULL
))"},
    {"Create invoices table", "Invoices table created",
     R"(CREATE TABLE invoices (
  id bigint NOT NULL PRIMARY KEY,
  date TEXT NOT NULL,
  checkoutStatus TEXT,
  checkoutType TEXT,
  costPrice TEXT,
  discount TEXT,
  givenCash TEXT,
  returnedCash TEXT,
  totalCash TEXT,
  tax TEXT,
  tableName TEXT,
  customerName TEXT,
  customerAddress TEXT,
  customerEmail TEXT
))"},
    {"Create invoice positions table", "InvoicePositions table created",
     R"(CREATE TABLE invoicePositions (
  id bigserial NOT NULL PRIMARY KEY,
  invoiceId bigint NOT NULL,
  productId TEXT,
  productName TEXT,
  posTitle TEXT,
  discount TEXT,
  qty TEXT,
  tax TEXT,
  subtotal TEXT,
  total TEXT,
  orderComment TEXT,
  taxIdent TEXT,
  productAttrs bigint
);
CREATE INDEX invoicePositions_by_invoice ON invoicePositions (invoiceId))"},
};

// PostgreSQL creates tables inside the caller's transaction, so a failure stops the creation
// here: the transaction can take nothing more.
bool createPostgresTables(PgDb& db) {
  for (const TableDefinition& table : kPostgresTables) {
    logLine(table.createdLog);
    if (Status status = db.exec(table.sql); !status.ok) {
      logLine(status.error);
      return false;
    }
    logLine(table.doneLog);
  }
  return true;
}

}  // namespace

bool createTables(Session& session) {
  if (PgDb* pg = session.postgres()) return createPostgresTables(*pg);
  Db& db = session.sqlite();
  for (const TableDefinition& table : kTables) {
    logLine(table.createdLog);
    Statement create;
    if (Status status = db.prepare(table.sql, create); !status.ok) {
      logLine(status.error);
      return false;
    }
    // An existing table already fails the preparation; what else could stop the run shows
    // on the first use of the table.
    (void)create.run();
    logLine(table.doneLog);
  }
  return true;
}

}  // namespace possum
