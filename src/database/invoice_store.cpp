#include "database/invoice_store.h"

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/log.h"
#include "core/money.h"
#include "core/shop_clock.h"
#include "database/decimal_text.h"
#include "database/engine.h"
#include "database/group_commit.h"
#include "database/invoice_rows.h"
#include "database/journal.h"
#include "database/kept_counts.h"
#include "database/money_back.h"
#include "database/product_locks.h"

namespace possum {
namespace {

// The first number of the server's own range: set once at start, read by every sale it numbers.
std::atomic<int64_t> serverNumbers{kDefaultServerNumbers};

struct InvoiceSql {
  // Writes the invoice row only when its id is new, answering one row when it did.
  std::string_view claimInvoice;
  // Writes the invoice row under the next free number of the server's own range (when the
  // bound number is 0; the range's first number bound 15th), answering the number; no row
  // when another sale took that number first.
  std::string_view claimNextNumber;
  // Whether the shop API's tables are there (1 or 0): a database that holds only the till's
  // five tables (one the shop API's could not be added to) still records the tills' sales.
  std::string_view shopTables;
  // Whether the stored sale is a refund, has refunds, or was recorded through the shop API:
  // three integers, 1 or 0.
  std::string_view storedLinks;
  // Who recorded a sale and which way: written or taken over with the sale's row.
  std::string_view recordOrigin;
  // What is kept beside an invoice under its number, removed with it or before a new sale
  // takes the number.
  std::string_view deleteRefundLines;
  std::string_view deleteRefund;
  std::string_view deleteOrigin;
  std::string_view storedInvoice;
  std::string_view storedPositions;
  std::string_view replaceInvoice;
  std::string_view replacePosition;
  std::string_view selectStock;
  std::string_view updateStock;
  // The booking of a stock where products may be marked as not stock-counted.
  std::string_view updateCountedStock;
  std::string_view count;
  std::string_view page;
  std::string_view deepPage;
  std::string_view deleteInvoice;
  std::string_view deletePositions;
};

// A sale's first statement writes (the claim), so that its transaction takes the write lock
// at once instead of reading first and then meeting another connection's lock on the way up.
constexpr InvoiceSql kSqliteSql{
    "INSERT INTO invoices(id, date, checkoutStatus, checkoutType, costPrice, discount, "
    "givenCash, returnedCash, totalCash, tax, tableName, customerName, customerAddress, "
    "customerEmail) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
    "ON CONFLICT (id) DO NOTHING RETURNING id",
    "INSERT INTO invoices(id, date, checkoutStatus, checkoutType, costPrice, discount, "
    "givenCash, returnedCash, totalCash, tax, tableName, customerName, customerAddress, "
    "customerEmail) SELECT max(?15 - 1, "
    "coalesce((SELECT id FROM invoices WHERE id >= ?15 ORDER BY id DESC LIMIT 1), 0), "
    "coalesce((SELECT id FROM refunds WHERE id >= ?15 ORDER BY id DESC LIMIT 1), 0)) + 1, "
    "?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14 WHERE ?1 = 0 "
    "ON CONFLICT (id) DO NOTHING RETURNING id",
    "SELECT EXISTS (SELECT 1 FROM sqlite_schema WHERE type = 'table' AND "
    "name = 'sale_origins')",
    "SELECT EXISTS (SELECT 1 FROM refunds WHERE id = ?1), "
    "EXISTS (SELECT 1 FROM refunds WHERE refundOf = ?1), "
    "EXISTS (SELECT 1 FROM sale_origins WHERE invoiceId = ?1 AND way = 'api')",
    "INSERT INTO sale_origins(invoiceId, userName, way) VALUES (?, ?, ?) "
    "ON CONFLICT (invoiceId) DO UPDATE SET userName = excluded.userName, way = excluded.way",
    "DELETE FROM refundLines WHERE refundId = ?",
    "DELETE FROM refunds WHERE id = ?",
    "DELETE FROM sale_origins WHERE invoiceId = ?",
    "SELECT date, checkoutStatus, checkoutType, costPrice, discount, givenCash, returnedCash, "
    "totalCash, tax, tableName, customerName, customerAddress, customerEmail "
    "FROM invoices WHERE id = ?",
    "SELECT productId, productName, posTitle, discount, qty, tax, subtotal, total, "
    "orderComment, taxIdent, productAttrs FROM invoicePositions WHERE invoiceId = ? ORDER BY id",
    "REPLACE INTO invoices(id, date, checkoutStatus, checkoutType, costPrice, discount, "
    "givenCash, returnedCash, totalCash, tax, tableName, customerName, customerAddress, "
    "customerEmail) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
    "REPLACE INTO invoicePositions(invoiceId, productId, productName, posTitle, discount, qty, "
    "tax, subtotal, total, orderComment, taxIdent, productAttrs) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
    "SELECT stockqty, EXISTS (SELECT 1 FROM sqlite_schema WHERE type = 'table' AND "
    "name = 'product_settings') FROM products WHERE id = ?",
    "UPDATE products SET stockqty = ? WHERE id = ?",
    "UPDATE products SET stockqty = ?1 WHERE id = ?2 AND NOT EXISTS (SELECT 1 FROM "
    "product_settings WHERE product_settings.id = ?2 AND counted = 0)",
    "SELECT COUNT(*) FROM invoices",
    "SELECT * FROM invoices ORDER BY id DESC LIMIT ",
    "SELECT * FROM invoices WHERE id <= (SELECT id FROM invoices ORDER BY id DESC LIMIT 1 "
    "OFFSET ?2) ORDER BY id DESC LIMIT ?1",
    "DELETE FROM invoices WHERE id=? RETURNING date, checkoutStatus, checkoutType, costPrice, "
    "discount, givenCash, returnedCash, totalCash, tax, tableName, customerName, "
    "customerAddress, customerEmail",
    "DELETE FROM invoicePositions WHERE invoiceId=?",
};

// Several servers book the same product at once here, so the stock is read with the row
// locked until the sale's commit: a second sale of the product waits for the first and then
// reads what it left.
//
// Two servers may get the same re-sent invoice at once. The claim of its row (an insert that
// does nothing for a stored id) serialises them: an insert of the same id by a transaction
// still open waits for it to end, so exactly one of them writes the invoice and the other then
// finds it stored. The stored row is read locked, so that a replacement from another server
// waits until this sale has ended.
constexpr InvoiceSql kPostgresSql{
    "INSERT INTO invoices(id, date, checkoutStatus, checkoutType, costPrice, discount, "
    "givenCash, returnedCash, totalCash, tax, tableName, customerName, customerAddress, "
    "customerEmail) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14) "
    "ON CONFLICT (id) DO NOTHING RETURNING id",
    // Two sales that read the same highest number both try the next one: the second waits
    // for the first to end, then does nothing, and tries again above the number just taken.
    "INSERT INTO invoices(id, date, checkoutStatus, checkoutType, costPrice, discount, "
    "givenCash, returnedCash, totalCash, tax, tableName, customerName, customerAddress, "
    "customerEmail) SELECT GREATEST($15::bigint - 1, "
    "coalesce((SELECT id FROM invoices WHERE id >= $15 ORDER BY id DESC LIMIT 1), 0), "
    "coalesce((SELECT id FROM refunds WHERE id >= $15 ORDER BY id DESC LIMIT 1), 0)) + 1, "
    "$2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14 WHERE $1::bigint = 0 "
    "ON CONFLICT (id) DO NOTHING RETURNING id",
    "SELECT (to_regclass('sale_origins') IS NOT NULL)::int",
    "SELECT (EXISTS (SELECT 1 FROM refunds WHERE id = $1))::int, "
    "(EXISTS (SELECT 1 FROM refunds WHERE refundOf = $1))::int, "
    "(EXISTS (SELECT 1 FROM sale_origins WHERE invoiceId = $1 AND way = 'api'))::int",
    "INSERT INTO sale_origins(invoiceId, userName, way) VALUES ($1, $2, $3) "
    "ON CONFLICT (invoiceId) DO UPDATE SET userName = EXCLUDED.userName, way = EXCLUDED.way",
    "DELETE FROM refundLines WHERE refundId = $1",
    "DELETE FROM refunds WHERE id = $1",
    "DELETE FROM sale_origins WHERE invoiceId = $1",
    "SELECT date, checkoutStatus, checkoutType, costPrice, discount, givenCash, returnedCash, "
    "totalCash, tax, tableName, customerName, customerAddress, customerEmail "
    "FROM invoices WHERE id = $1 FOR UPDATE",
    "SELECT productId, productName, posTitle, discount, qty, tax, subtotal, total, "
    "orderComment, taxIdent, productAttrs FROM invoicePositions WHERE invoiceId = $1 ORDER BY id",
    "INSERT INTO invoices(id, date, checkoutStatus, checkoutType, costPrice, discount, "
    "givenCash, returnedCash, totalCash, tax, tableName, customerName, customerAddress, "
    "customerEmail) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14) "
    "ON CONFLICT (id) DO UPDATE SET date = EXCLUDED.date, "
    "checkoutStatus = EXCLUDED.checkoutStatus, checkoutType = EXCLUDED.checkoutType, "
    "costPrice = EXCLUDED.costPrice, discount = EXCLUDED.discount, "
    "givenCash = EXCLUDED.givenCash, returnedCash = EXCLUDED.returnedCash, "
    "totalCash = EXCLUDED.totalCash, tax = EXCLUDED.tax, tableName = EXCLUDED.tableName, "
    "customerName = EXCLUDED.customerName, customerAddress = EXCLUDED.customerAddress, "
    "customerEmail = EXCLUDED.customerEmail",
    "INSERT INTO invoicePositions(invoiceId, productId, productName, posTitle, discount, qty, "
    "tax, subtotal, total, orderComment, taxIdent, productAttrs) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12)",
    "SELECT stockqty, (to_regclass('product_settings') IS NOT NULL)::int FROM products "
    "WHERE id = $1 FOR UPDATE",
    "UPDATE products SET stockqty = $1 WHERE id = $2",
    "UPDATE products SET stockqty = $1 WHERE id = $2 AND NOT EXISTS (SELECT 1 FROM "
    "product_settings WHERE product_settings.id = $2 AND counted = 0)",
    "SELECT COUNT(*) FROM invoices",
    "SELECT id, date, checkoutStatus, checkoutType, costPrice, discount, givenCash, "
    "returnedCash, totalCash, tax, tableName, customerName, customerAddress, customerEmail "
    "FROM invoices ORDER BY id DESC "
    "LIMIT CASE WHEN $1::bigint < 0 THEN NULL ELSE $1::bigint END OFFSET GREATEST($2::bigint, 0)",
    "SELECT id, date, checkoutStatus, checkoutType, costPrice, discount, givenCash, "
    "returnedCash, totalCash, tax, tableName, customerName, customerAddress, customerEmail "
    "FROM invoices WHERE id <= (SELECT id FROM invoices ORDER BY id DESC OFFSET $2 LIMIT 1) "
    "ORDER BY id DESC LIMIT CASE WHEN $1::bigint < 0 THEN NULL ELSE $1::bigint END",
    "DELETE FROM invoices WHERE id=$1 RETURNING date, checkoutStatus, checkoutType, costPrice, "
    "discount, givenCash, returnedCash, totalCash, tax, tableName, customerName, "
    "customerAddress, customerEmail",
    "DELETE FROM invoicePositions WHERE invoiceId=$1",
};

template <typename Connection>
const InvoiceSql& sqlOf() {
  return forEngine<Connection>(kSqliteSql, kPostgresSql);
}

// The statements of one recording, prepared once and run again for every row.
template <typename Connection>
struct RecordingStatements {
  StatementOf<Connection> claim;
  StatementOf<Connection> claimNext;
  StatementOf<Connection> storedInvoice;
  StatementOf<Connection> storedPositions;
  StatementOf<Connection> invoice;
  StatementOf<Connection> position;
  StatementOf<Connection> stockRead;
  StatementOf<Connection> stockWrite;
  StatementOf<Connection> countedStockWrite;  // prepared on first use
  // Whether the shop API's tables are there, asked on first use; the statements on them are
  // prepared then.
  std::optional<bool> shopTables;
  StatementOf<Connection> links;
  StatementOf<Connection> origin;
  StatementOf<Connection> dropRefundLines;
  StatementOf<Connection> dropRefund;
};

// Whether the database has the shop API's tables (made together at start, sale_origins the
// latest of them). Asked after the sale's first write, so that the claim still takes the
// write lock first.
template <typename Connection>
Status haveShopTables(Connection& db, bool& have) {
  StatementOf<Connection> query;
  int64_t found = 0;
  Status status = db.prepare(sqlOf<Connection>().shopTables, query);
  if (status.ok) status = query.queryRow([&](auto& row) { row.integer(found); });
  have = found != 0;
  return status;
}

template <typename Connection>
Status prepareShopTables(Connection& db, RecordingStatements<Connection>& s) {
  if (s.shopTables) return Status{};
  bool have = false;
  Status status = haveShopTables(db, have);
  if (!status.ok) return status;
  const InvoiceSql& sql = sqlOf<Connection>();
  if (have) status = db.prepare(sql.storedLinks, s.links);
  if (status.ok && have) status = db.prepare(sql.recordOrigin, s.origin);
  if (status.ok && have) status = db.prepare(sql.deleteRefundLines, s.dropRefundLines);
  if (status.ok && have) status = db.prepare(sql.deleteRefund, s.dropRefund);
  if (status.ok) s.shopTables = have;
  return status;
}

// The claim of the next free number reads the shop API's refunds table, so it is prepared only
// for a recording that may give numbers: the tills' recordings work without that table.
template <typename Connection>
Status prepareRecording(Connection& db, RecordingStatements<Connection>& s, UsedNumber used) {
  const InvoiceSql& sql = sqlOf<Connection>();
  Status status = db.prepare(sql.claimInvoice, s.claim);
  if (status.ok && used == UsedNumber::kRefuse)
    status = db.prepare(sql.claimNextNumber, s.claimNext);
  if (status.ok) status = db.prepare(sql.storedInvoice, s.storedInvoice);
  if (status.ok) status = db.prepare(sql.storedPositions, s.storedPositions);
  if (status.ok) status = db.prepare(sql.replaceInvoice, s.invoice);
  if (status.ok) status = db.prepare(sql.replacePosition, s.position);
  if (status.ok) status = db.prepare(sql.selectStock, s.stockRead);
  if (status.ok) status = db.prepare(sql.updateStock, s.stockWrite);
  return status;
}

// Binds the invoice row to `stmt` and lets `finish` run it; the decimal texts live until then.
template <typename Stmt, typename Finish>
Status withInvoiceRow(Stmt& stmt, const Invoice& invoice, Finish&& finish) {
  const DecimalText costPrice(invoice.CostPrice);
  const DecimalText discount(invoice.Discount);
  const DecimalText givenCash(invoice.GivenCash);
  const DecimalText returnedCash(invoice.ReturnedCash);
  const DecimalText total(invoice.Total);
  const DecimalText tax(invoice.Tax);
  stmt.bind(1, invoice.ID)
      .bind(2, invoice.Date)
      .bind(3, invoice.CheckoutStatus)
      .bind(4, invoice.CheckoutType)
      .bind(5, costPrice.view())
      .bind(6, discount.view())
      .bind(7, givenCash.view())
      .bind(8, returnedCash.view())
      .bind(9, total.view())
      .bind(10, tax.view())
      .bind(11, invoice.Table)
      .bind(12, invoice.Customer.Name)
      .bind(13, invoice.Customer.Address)
      .bind(14, invoice.Customer.Email);
  return finish(stmt);
}

template <typename Stmt>
Status storeInvoiceRow(Stmt& stmt, const Invoice& invoice) {
  return withInvoiceRow(stmt, invoice, [](Stmt& row) { return row.run(); });
}

// What the database holds under an invoice's id, seen from the invoice about to be stored.
enum class Stored {
  kNothing,    // no invoice has the id
  kWritten,    // nothing had it, and the claim has just written the invoice row
  kSame,       // the same invoice row with the same positions, in their order: a re-sent sale
  kDifferent,  // another invoice under the same id, or one with other positions
};

// Compares the stored invoice `invoice.ID` with `invoice`, column by column as stored. A
// column holding NULL, which storing never writes, makes the stored invoice a different one.
// With `storedDate`, the date is the store's to give, not the sender's, and is not compared.
template <typename Connection>
Status compareStored(RecordingStatements<Connection>& s, const Invoice& invoice, bool storedDate,
                     Stored& out, InvoiceColumns& stored) {
  bool found = false;
  bool whole = false;
  Status status = s.storedInvoice.bind(1, invoice.ID).forEachRow([&](auto& row) {
    found = true;
    for (std::string& column : stored) row.text(column);
    whole = row.complete();
  });
  if (!status.ok) return status;
  if (!found) {
    out = Stored::kNothing;
    return status;
  }
  InvoiceColumns expected = invoiceColumns(invoice);
  if (storedDate) expected[0] = stored[0];
  if (!whole || stored != expected) {
    out = Stored::kDifferent;
    return status;
  }

  const std::vector<Position> none;
  const std::vector<Position>& sent = invoice.Positions ? *invoice.Positions : none;
  std::size_t seen = 0;
  bool same = true;
  status = s.storedPositions.bind(1, invoice.ID).forEachRow([&](auto& row) {
    if (!same) return;
    if (seen == sent.size()) {
      same = false;
      return;
    }
    PositionTexts texts;
    int64_t attrs = 0;
    for (std::string& column : texts) row.text(column);
    row.integer(attrs);
    same = row.complete() && texts == positionTexts(sent[seen]) && attrs == sent[seen].ProductAttrs;
    ++seen;
  });
  if (!status.ok) return status;
  out = same && seen == sent.size() ? Stored::kSame : Stored::kDifferent;
  return status;
}

// Claims the invoice's id, writing its row when the id is new, and otherwise compares what is
// stored under it, whose columns go to `stored`. A claim that fails counts as the invoice row
// tried: kWritten.
template <typename Connection>
Status findStored(RecordingStatements<Connection>& s, const Invoice& invoice, bool storedDate,
                  Stored& out, InvoiceColumns& stored) {
  bool written = false;
  Status status = withInvoiceRow(s.claim, invoice, [&](auto& claim) {
    return claim.forEachRow([&](auto&) { written = true; });
  });
  if (!status.ok || written) {
    out = Stored::kWritten;
    return status;
  }
  return compareStored(s, invoice, storedDate, out, stored);
}

// Writes the invoice row (whose number is 0) under the next free number and sets `number`.
// On SQLite the statement holds the file's write lock from its start, so nobody takes the
// number between its reading and its writing. On PostgreSQL another sale may: the claim then
// writes nothing, and each try after that reads the numbers taken meanwhile.
template <typename Connection>
Status claimNextNumber(RecordingStatements<Connection>& s, const Invoice& invoice,
                       int64_t& number) {
  constexpr int kTries = 1000;
  const int64_t first = serverNumbersStart();
  for (int tries = 0; tries < kTries; ++tries) {
    bool written = false;
    Status status = withInvoiceRow(s.claimNext, invoice, [&](auto& claim) {
      return claim.bind(15, first).forEachRow(
          [&](auto& row) { written = row.integer(number).complete(); });
    });
    if (!status.ok || written) return status;
  }
  return Status::failure("no free invoice number after " + std::to_string(kTries) + " tries");
}

template <typename Stmt>
Status storePositionRow(Stmt& stmt, int64_t invoiceID, const Position& position) {
  const DecimalText discount(position.Discount);
  const DecimalText qty(position.Qty);
  const DecimalText tax(position.Tax);
  const DecimalText subtotal(position.Subtotal);
  const DecimalText total(position.Total);
  return stmt.bind(1, invoiceID)
      .bind(2, position.ProductID)
      .bind(3, position.ProductName)
      .bind(4, position.PosTitle)
      .bind(5, discount.view())
      .bind(6, qty.view())
      .bind(7, tax.view())
      .bind(8, subtotal.view())
      .bind(9, total.view())
      .bind(10, position.OrderComment)
      .bind(11, position.TaxIdent)
      .bind(12, position.ProductAttrs)
      .run();
}

// Takes the position's quantity off its product's stock. A product that cannot be booked is
// logged and left alone: the sale itself stands. A product marked as not stock-counted (in the
// shop API's product_settings, where the database has that table) keeps its stock.
//
// Reading the stock and then writing it back loses no booking only because SQLite lets one
// writer at a time into the file: the read runs inside the sale's transaction, and no other
// writer can change the row between it and the write. On PostgreSQL, with several writers at
// once, the read locks the row instead (see kPostgresSql).
template <typename Connection>
void bookStock(Connection& db, RecordingStatements<Connection>& s, const Position& position) {
  log("Query for product: ", position.ProductID);
  double stock = 0;
  int64_t settingsKept = 0;
  Status status = s.stockRead.bind(1, position.ProductID).queryRow([&](auto& row) {
    row.decimal(stock).integer(settingsKept);
  });
  if (!status.ok) {
    logLine(status.error);
    return;
  }
  const double remaining = stock - position.Qty;
  log("Remaining quantity:", remaining);
  const DecimalText remainingText(remaining);
  auto& write = settingsKept != 0 ? s.countedStockWrite : s.stockWrite;
  if (!write.prepared()) status = db.prepare(sqlOf<Connection>().updateCountedStock, write);
  if (status.ok) status = write.bind(1, remainingText.view()).bind(2, position.ProductID).run();
  if (!status.ok) logLine(status.error);
}

// Takes the locks of the batch's products before any row is written (product_locks.h): those
// of its lines, and those of the lines stored under its numbers, which a replacement sums anew.
Status lockProductsOf(Session& session, const Invoices& invoices) {
  std::vector<std::string> products;
  std::vector<int64_t> numbers;
  if (invoices.Invoices) {
    for (const Invoice& invoice : *invoices.Invoices) {
      if (invoice.ID != 0) numbers.push_back(invoice.ID);
      if (!invoice.Positions) continue;
      for (const Position& position : *invoice.Positions) products.push_back(position.ProductID);
    }
  }
  return lockProducts(session, products, numbers);
}

// Whether every amount of the batch may be stored (amountAllowed); logs the first refused.
bool amountsAllowed(const Invoices& invoices) {
  if (!invoices.Invoices) return true;
  for (const Invoice& invoice : *invoices.Invoices) {
    bool allowed = amountAllowed(invoice.CostPrice) && amountAllowed(invoice.Discount) &&
                   amountAllowed(invoice.GivenCash) && amountAllowed(invoice.ReturnedCash) &&
                   amountAllowed(invoice.Total) && amountAllowed(invoice.Tax);
    if (allowed && invoice.Positions) {
      for (const Position& p : *invoice.Positions) {
        allowed = allowed && amountAllowed(p.CostPrice) && amountAllowed(p.Discount) &&
                  amountAllowed(p.Qty) && amountAllowed(p.Tax) && amountAllowed(p.Subtotal) &&
                  amountAllowed(p.Total);
      }
    }
    if (!allowed) {
      log("Invoice not stored, an amount lies beyond the limit:", invoice.ID);
      return false;
    }
  }
  return true;
}

// Why the stored sale under `number` must not be replaced through the tills' way, or nothing
// when it may be: a refund, a sale with refunds and a sale recorded through the shop API
// belong to the server's books, and a till user replaces no sale at all.
template <typename Connection>
Status whyKeepStored(Connection& db, RecordingStatements<Connection>& s, int64_t number,
                     const Actor& actor, std::string& why) {
  if (actor.role == "till") {
    why = "is stored already, and a till user replaces no sale";
    return Status{};
  }
  Status status = prepareShopTables(db, s);
  if (!status.ok || !*s.shopTables) return status;
  int64_t refund = 0, refunded = 0, api = 0;
  status = s.links.bind(1, number).queryRow(
      [&](auto& row) { row.integer(refund).integer(refunded).integer(api); });
  if (!status.ok) return status;
  if (refund != 0) {
    why = "is a refund";
  } else if (refunded != 0) {
    why = "has refunds";
  } else if (api != 0) {
    why = "was recorded through the shop API";
  }
  return status;
}

// A number that no invoice holds holds no links either: what a refund once stored under it
// left (written by another program, or before deletes took their links) would make the new
// sale read as a refund.
template <typename Connection>
Status dropLeftLinks(Connection& db, RecordingStatements<Connection>& s, int64_t number) {
  Status status = prepareShopTables(db, s);
  if (!status.ok || !*s.shopTables) return status;
  status = s.dropRefundLines.bind(1, number).run();
  if (status.ok) status = s.dropRefund.bind(1, number).run();
  return status;
}

}  // namespace

void setServerNumbersStart(int64_t first) { serverNumbers.store(first < 1 ? 1 : first); }

int64_t serverNumbersStart() { return serverNumbers.load(); }

bool storeSale(Session& session, const Invoices& invoices, const Actor& actor, UsedNumber used,
               std::vector<SaleStored>* storedList) {
  if (!amountsAllowed(invoices)) return false;
  // A till user's sale through the shop API (and the back office) is dated by the shop's
  // clock: the till role records no sale on another day than today.
  const bool shopDated = used == UsedNumber::kRefuse && actor.role == "till";
  const std::string_view way = used == UsedNumber::kReplace ? "till" : "api";
  return onEngine(session, [&]<typename Connection>(Connection& db) {
    RecordingStatements<Connection> statements;
    if (Status status = prepareRecording(db, statements, used); !status.ok) {
      logLine(status.error);
      return false;
    }
    if (Status status = lockProductsOf(session, invoices); !status.ok) {
      logLine(status.error);
      return false;
    }

    // A failed row does not end the loop: every row of the batch is tried and logged, and the
    // rollback at the end takes back whatever the others wrote. Writing stops when the database
    // has ended the transaction itself, or later rows would be stored outside it, and when the
    // wait for a lock held elsewhere is over, which every later row would meet at once.
    const auto ended = [&] { return !db.inTransaction() || lockWaitGaveUp(db); };
    bool success = true;
    if (invoices.Invoices) {
      for (const Invoice& sent : *invoices.Invoices) {
        if (ended()) break;
        Invoice dated;
        if (shopDated) {
          dated = sent;
          dated.Date = shopNow();
        }
        const Invoice& invoice = shopDated ? dated : sent;
        log("Storing invoice: ", invoice.ID, invoice.Table, invoice.Customer.Name);
        if (used == UsedNumber::kRefuse && !mayGiveBack(actor) &&
            !firstMoneyBack(invoice).member.empty()) {
          log("A sale that gives back needs a manager, not storing:", invoice.ID, actor.role);
          if (storedList) storedList->push_back({invoice.ID, SaleFound::kNew, true});
          success = false;
          break;
        }
        Stored stored = Stored::kNothing;
        InvoiceColumns replaced;
        bool invoiceStored = true;
        int64_t number = invoice.ID;
        // A failed claim is the invoice row's failure: logged, and taken back by the rollback
        // after the rest of the batch was tried.
        Status claimed = used == UsedNumber::kRefuse && number == 0
                             ? claimNextNumber(statements, invoice, number)
                             : findStored(statements, invoice, shopDated, stored, replaced);
        if (!claimed.ok) {
          logLine(claimed.error);
          invoiceStored = false;
        }
        if (!claimed.ok || number != invoice.ID) stored = Stored::kWritten;
        const SaleFound found = stored == Stored::kSame        ? SaleFound::kSame
                                : stored == Stored::kDifferent ? SaleFound::kDifferent
                                                               : SaleFound::kNew;
        if (storedList) storedList->push_back({number, found});
        // A till that got no answer sends the sale again: it is stored already, and booking
        // it again would count it twice.
        if (stored == Stored::kSame) {
          log("Invoice stored already, the same sale sent again:", invoice.ID);
          continue;
        }
        if (found == SaleFound::kDifferent && used == UsedNumber::kRefuse) {
          log("Invoice number used by another sale, not storing:", invoice.ID);
          success = false;
          break;
        }
        if (found == SaleFound::kDifferent) {
          std::string why;
          if (Status status = whyKeepStored(db, statements, invoice.ID, actor, why); !status.ok) {
            logLine(status.error);
            success = false;
            break;
          }
          if (!why.empty()) {
            log("Invoice", invoice.ID, why + ", not replacing it");
            success = false;
            break;
          }
        }
        if (claimed.ok && stored == Stored::kWritten && number == invoice.ID) {
          if (Status status = dropLeftLinks(db, statements, number); !status.ok) {
            logLine(status.error);
            invoiceStored = false;
          }
        }
        if (stored != Stored::kWritten) {
          if (Status status = storeInvoiceRow(statements.invoice, invoice); !status.ok) {
            logLine(status.error);
            invoiceStored = false;
          }
        }
        if (invoice.Positions) {
          for (const Position& position : *invoice.Positions) {
            if (ended()) break;
            if (Status status = storePositionRow(statements.position, number, position);
                !status.ok) {
              logLine(status.error);
              invoiceStored = false;
            }
            if (!ended()) bookStock(db, statements, position);
          }
        }
        if (invoiceStored && !ended()) {
          Status status = prepareShopTables(db, statements);
          if (status.ok && *statements.shopTables) {
            status = statements.origin.bind(1, number).bind(2, actor.user).bind(3, way).run();
          }
          if (!status.ok) {
            logLine(status.error);
            invoiceStored = false;
          }
        }
        // The sale's entry, in the sale's transaction (under group commit, inside the sale's
        // savepoint): it is stored exactly when the sale is.
        if (invoiceStored && !ended()) {
          const Invoice* journaled = &invoice;
          Invoice numbered;  // a sale stored under the number it was given
          if (number != invoice.ID) {
            numbered = invoice;
            numbered.ID = number;
            journaled = &numbered;
          }
          if (!appendJournal(session, actor,
                             storedInvoiceJson(*journaled, stored == Stored::kDifferent ? &replaced
                                                                                        : nullptr))) {
            invoiceStored = false;
          }
        }
        if (!invoiceStored) success = false;
      }
    }
    if (ended()) success = false;
    if (!success) logLine("Something failed, rolling back transaction");
    return success;
  });
}

bool insertInvoices(Session& session, const Invoices& invoices, const Actor& actor) {
  return commitSaleAlone(session,
                         [&](Session& inside) { return storeSale(inside, invoices, actor); });
}

SaleOutcome recordInvoices(Database& database, const Invoices& invoices, const Actor& actor) {
  return database.recordSale([&](Session& inside) { return storeSale(inside, invoices, actor); });
}

bool loadInvoices(Session& session, Invoices& invoices, int64_t limit, int64_t offset) {
  const bool counted = readKeptCount(session, CountedTable::kInvoices, invoices.TotalNrInvoices);
  return onEngine(session, [&]<typename Connection>(Connection& db) {
    if (!counted) {
      StatementOf<Connection> count;
      Status status = db.prepare(sqlOf<Connection>().count, count);
      if (status.ok) {
        status = count.queryRow([&](auto& row) { row.integer(invoices.TotalNrInvoices); });
      }
      if (!status.ok) logLine(status.error);
    }

    // The columns are taken by position, in the order the table declares them.
    std::vector<Invoice> read;
    auto readRow = [&](auto& row) {
      Invoice& invoice = read.emplace_back();
      row.integer(invoice.ID)
          .text(invoice.Date)
          .text(invoice.CheckoutStatus)
          .text(invoice.CheckoutType)
          .decimal(invoice.CostPrice)
          .decimal(invoice.Discount)
          .decimal(invoice.GivenCash)
          .decimal(invoice.ReturnedCash)
          .decimal(invoice.Total)
          .decimal(invoice.Tax)
          .text(invoice.Table)
          .text(invoice.Customer.Name)
          .text(invoice.Customer.Address)
          .text(invoice.Customer.Email);
    };
    // A page further down finds its first invoice by stepping over the ids before it alone, in
    // the smallest index that holds them, and reads only its own rows whole; the ids are
    // unique, so the rows and their order are those of stepping over whole rows.
    Status status;
    if (offset > 0) {
      StatementOf<Connection> deep;
      status = db.prepare(sqlOf<Connection>().deepPage, deep);
      if (status.ok) status = deep.bind(1, limit).bind(2, offset).forEachRow(readRow);
    } else {
      status = forEachPageRow(db, sqlOf<Connection>().page, limit, offset, readRow);
    }
    if (!status.ok) {
      logLine(status.error);
      return false;
    }
    if (read.empty()) return true;
    if (!invoices.Invoices || invoices.Invoices->empty()) {
      invoices.Invoices = std::move(read);
    } else {
      for (Invoice& invoice : read) invoices.Invoices->push_back(std::move(invoice));
    }
    return true;
  });
}

bool deleteInvoice(Session& session, int64_t invoiceID, const Actor& actor, LinkedDelete linked) {
  return onEngine(session, [&]<typename Connection>(Connection& db) {
    logLine("Delete invoice record");
    const InvoiceSql& sql = sqlOf<Connection>();
    const bool journaled = !actor.route.empty();
    // What is removed, for the journal: the invoice row and its positions in their order.
    bool invoiceRemoved = false;
    InvoiceColumns removed;
    std::vector<PositionRow> positionsRemoved;
    // Why the invoice stays, when its links keep it.
    std::string why;
    Status status = db.begin();
    // The locks of the sale's products come before its rows (product_locks.h).
    if (status.ok) status = lockProducts(session, {}, {invoiceID});
    if (status.ok) {
      StatementOf<Connection> invoice;
      StatementOf<Connection> positions;
      status = db.prepare(sql.deleteInvoice, invoice);
      if (status.ok) {
        status = invoice.bind(1, invoiceID).forEachRow([&](auto& row) {
          invoiceRemoved = true;
          for (std::string& column : removed) row.text(column);
        });
      }
      // Asked after the invoice row is taken, so that on PostgreSQL a refund of it that
      // committed meanwhile is seen (a refund locks the row it refunds).
      bool shopTables = false;
      if (status.ok) status = haveShopTables(db, shopTables);
      if (status.ok && invoiceRemoved && shopTables) {
        StatementOf<Connection> links;
        int64_t refund = 0, refunded = 0, api = 0;
        status = db.prepare(sql.storedLinks, links);
        if (status.ok) {
          status = links.bind(1, invoiceID).queryRow([&](auto& row) {
            row.integer(refund).integer(refunded).integer(api);
          });
        }
        if (refunded != 0) {
          why = "has refunds";
        } else if (refund != 0 && linked == LinkedDelete::kRefuse) {
          why = "is a refund";
        }
      }
      if (status.ok && why.empty() && journaled) {
        StatementOf<Connection> read;
        status = db.prepare(sql.storedPositions, read);
        if (status.ok) {
          status = read.bind(1, invoiceID).forEachRow([&](auto& row) {
            PositionRow& position = positionsRemoved.emplace_back();
            for (std::string& column : position.texts) row.text(column);
            row.integer(position.attrs);
          });
        }
      }
      if (status.ok && why.empty()) status = db.prepare(sql.deletePositions, positions);
      if (status.ok && why.empty()) status = positions.bind(1, invoiceID).run();
      // The links go with the invoice: a refund's own rows, and who recorded it.
      for (const std::string_view text :
           {sql.deleteRefundLines, sql.deleteRefund, sql.deleteOrigin}) {
        if (!status.ok || !why.empty() || !shopTables) break;
        StatementOf<Connection> drop;
        status = db.prepare(text, drop);
        if (status.ok) status = drop.bind(1, invoiceID).run();
      }
      bool entered = true;
      if (status.ok && why.empty() && journaled && (invoiceRemoved || !positionsRemoved.empty())) {
        entered = appendJournal(
            session, actor,
            removedInvoiceJson(invoiceID, invoiceRemoved ? &removed : nullptr, positionsRemoved));
      }
      if (status.ok && why.empty() && entered) {
        status = db.commit();
      }
      if (!status.ok || !why.empty() || !entered) (void)db.rollback();
      if (!entered) return false;
    }
    if (!status.ok) {
      logLine(status.error);
      return false;
    }
    if (!why.empty()) {
      log("Invoice", invoiceID, why + ", not deleting it");
      return false;
    }
    return true;
  });
}

}  // namespace possum
