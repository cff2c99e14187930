#include "database/invoice_store.h"

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "core/log.h"
#include "database/decimal_text.h"
#include "database/engine.h"
#include "database/group_commit.h"
#include "database/kept_counts.h"

namespace possum {
namespace {

struct InvoiceSql {
  // Writes the invoice row only when its id is new, answering one row when it did.
  std::string_view claimInvoice;
  // Writes the invoice row under the next free number (when the bound number is 0), answering
  // the number; no row when another sale took that number first.
  std::string_view claimNextNumber;
  std::string_view storedInvoice;
  std::string_view storedPositions;
  std::string_view replaceInvoice;
  std::string_view replacePosition;
  std::string_view selectStock;
  std::string_view updateStock;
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
    "customerEmail) SELECT max(coalesce((SELECT max(id) FROM invoices), 0), "
    "coalesce((SELECT max(id) FROM refunds), 0)) + 1, "
    "?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14 WHERE ?1 = 0 "
    "ON CONFLICT (id) DO NOTHING RETURNING id",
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
    "SELECT stockqty FROM products WHERE id = ?",
    "UPDATE products SET stockqty = ? WHERE id = ?",
    "SELECT COUNT(*) FROM invoices",
    "SELECT * FROM invoices ORDER BY id DESC LIMIT ",
    "SELECT * FROM invoices WHERE id <= (SELECT id FROM invoices ORDER BY id DESC LIMIT 1 "
    "OFFSET ?2) ORDER BY id DESC LIMIT ?1",
    "DELETE FROM invoices WHERE id=?",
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
    "customerEmail) SELECT GREATEST(coalesce((SELECT max(id) FROM invoices), 0), "
    "coalesce((SELECT max(id) FROM refunds), 0)) + 1, "
    "$2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14 WHERE $1::bigint = 0 "
    "ON CONFLICT (id) DO NOTHING RETURNING id",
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
    "SELECT stockqty FROM products WHERE id = $1 FOR UPDATE",
    "UPDATE products SET stockqty = $1 WHERE id = $2",
    "SELECT COUNT(*) FROM invoices",
    "SELECT id, date, checkoutStatus, checkoutType, costPrice, discount, givenCash, "
    "returnedCash, totalCash, tax, tableName, customerName, customerAddress, customerEmail "
    "FROM invoices ORDER BY id DESC "
    "LIMIT CASE WHEN $1::bigint < 0 THEN NULL ELSE $1::bigint END OFFSET GREATEST($2::bigint, 0)",
    "SELECT id, date, checkoutStatus, checkoutType, costPrice, discount, givenCash, "
    "returnedCash, totalCash, tax, tableName, customerName, customerAddress, customerEmail "
    "FROM invoices WHERE id <= (SELECT id FROM invoices ORDER BY id DESC OFFSET $2 LIMIT 1) "
    "ORDER BY id DESC LIMIT CASE WHEN $1::bigint < 0 THEN NULL ELSE $1::bigint END",
    "DELETE FROM invoices WHERE id=$1",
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
};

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

// The invoice row's columns after the id as storing writes them: texts as given, amounts as
// their decimal text.
using InvoiceColumns = std::array<std::string, 13>;

InvoiceColumns invoiceColumns(const Invoice& invoice) {
  const auto decimal = [](double value) { return std::string(DecimalText(value).view()); };
  return {invoice.Date,
          invoice.CheckoutStatus,
          invoice.CheckoutType,
          decimal(invoice.CostPrice),
          decimal(invoice.Discount),
          decimal(invoice.GivenCash),
          decimal(invoice.ReturnedCash),
          decimal(invoice.Total),
          decimal(invoice.Tax),
          invoice.Table,
          invoice.Customer.Name,
          invoice.Customer.Address,
          invoice.Customer.Email};
}

// A position row's text columns after its invoice id, and before its product attributes.
using PositionTexts = std::array<std::string, 10>;

PositionTexts positionTexts(const Position& position) {
  const auto decimal = [](double value) { return std::string(DecimalText(value).view()); };
  return {position.ProductID,         position.ProductName,    position.PosTitle,
          decimal(position.Discount), decimal(position.Qty),   decimal(position.Tax),
          decimal(position.Subtotal), decimal(position.Total), position.OrderComment,
          position.TaxIdent};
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
template <typename Connection>
Status compareStored(RecordingStatements<Connection>& s, const Invoice& invoice, Stored& out) {
  InvoiceColumns stored;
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
  if (!whole || stored != invoiceColumns(invoice)) {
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
// stored under it. A claim that fails counts as the invoice row tried: kWritten.
template <typename Connection>
Status findStored(RecordingStatements<Connection>& s, const Invoice& invoice, Stored& out) {
  bool written = false;
  Status status = withInvoiceRow(s.claim, invoice, [&](auto& claim) {
    return claim.forEachRow([&](auto&) { written = true; });
  });
  if (!status.ok || written) {
    out = Stored::kWritten;
    return status;
  }
  return compareStored(s, invoice, out);
}

// Writes the invoice row (whose number is 0) under the next free number and sets `number`.
// On SQLite the statement holds the file's write lock from its start, so nobody takes the
// number between its reading and its writing. On PostgreSQL another sale may: the claim then
// writes nothing, and each try after that reads the numbers taken meanwhile.
template <typename Connection>
Status claimNextNumber(RecordingStatements<Connection>& s, const Invoice& invoice,
                       int64_t& number) {
  constexpr int kTries = 1000;
  for (int tries = 0; tries < kTries; ++tries) {
    bool written = false;
    Status status = withInvoiceRow(s.claimNext, invoice, [&](auto& claim) {
      return claim.forEachRow([&](auto& row) { written = row.integer(number).complete(); });
    });
    if (!status.ok || written) return status;
  }
  return Status::failure("no free invoice number after " + std::to_string(kTries) + " tries");
}

// A journal entry for an invoice just written.
std::string saleChange(int64_t number, SaleFound found, std::size_t positions) {
  return "{\"sale\":" + std::to_string(number) + ",\"positions\":" + std::to_string(positions) +
         (found == SaleFound::kDifferent ? ",\"replaced\":true}" : "}");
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
// logged and left alone: the sale itself stands.
//
// Reading the stock and then writing it back loses no booking only because SQLite lets one
// writer at a time into the file: the read runs inside the sale's transaction, and no other
// writer can change the row between it and the write. On PostgreSQL, with several writers at
// once, the read locks the row instead (see kPostgresSql).
template <typename Connection>
void bookStock(RecordingStatements<Connection>& s, const Position& position) {
  log("Query for product: ", position.ProductID);
  double stock = 0;
  Status status =
      s.stockRead.bind(1, position.ProductID).queryRow([&](auto& row) { row.decimal(stock); });
  if (!status.ok) {
    logLine(status.error);
    return;
  }
  const double remaining = stock - position.Qty;
  log("Remaining quantity:", remaining);
  const DecimalText remainingText(remaining);
  status = s.stockWrite.bind(1, remainingText.view()).bind(2, position.ProductID).run();
  if (!status.ok) logLine(status.error);
}

}  // namespace

bool storeSale(Session& session, const Invoices& invoices, const Actor& actor, UsedNumber used,
               std::vector<SaleStored>* storedList) {
  return onEngine(session, [&]<typename Connection>(Connection& db) {
    RecordingStatements<Connection> statements;
    if (Status status = prepareRecording(db, statements, used); !status.ok) {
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
      for (const Invoice& invoice : *invoices.Invoices) {
        if (ended()) break;
        log("Storing invoice: ", invoice.ID, invoice.Table, invoice.Customer.Name);
        Stored stored = Stored::kNothing;
        int64_t number = invoice.ID;
        // A failed claim is the invoice row's failure: logged, and taken back by the rollback
        // after the rest of the batch was tried.
        Status claimed = used == UsedNumber::kRefuse && number == 0
                             ? claimNextNumber(statements, invoice, number)
                             : findStored(statements, invoice, stored);
        if (!claimed.ok) {
          logLine(claimed.error);
          success = false;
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
        if (stored != Stored::kWritten) {
          if (Status status = storeInvoiceRow(statements.invoice, invoice); !status.ok) {
            logLine(status.error);
            success = false;
          }
        }
        if (success && !ended() &&
            !appendJournal(
                session, actor,
                saleChange(number, found, invoice.Positions ? invoice.Positions->size() : 0))) {
          success = false;
        }
        if (!invoice.Positions) continue;
        for (const Position& position : *invoice.Positions) {
          if (ended()) break;
          if (Status status = storePositionRow(statements.position, number, position); !status.ok) {
            logLine(status.error);
            success = false;
          }
          if (!ended()) bookStock(statements, position);
        }
      }
    }
    if (ended()) success = false;
    if (!success) logLine("Something failed, rolling back transaction");
    return success;
  });
}

bool insertInvoices(Session& session, const Invoices& invoices) {
  return commitSaleAlone(session, [&](Session& inside) { return storeSale(inside, invoices); });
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

bool deleteInvoice(Session& session, int64_t invoiceID) {
  return onEngine(session, [&]<typename Connection>(Connection& db) {
    logLine("Delete invoice record");
    Status status = db.begin();
    if (status.ok) {
      StatementOf<Connection> invoice;
      StatementOf<Connection> positions;
      status = db.prepare(sqlOf<Connection>().deleteInvoice, invoice);
      if (status.ok) status = invoice.bind(1, invoiceID).run();
      if (status.ok) status = db.prepare(sqlOf<Connection>().deletePositions, positions);
      if (status.ok) status = positions.bind(1, invoiceID).run();
      if (status.ok) {
        status = db.commit();
      }
      if (!status.ok) (void)db.rollback();
    }
    if (!status.ok) {
      logLine(status.error);
      return false;
    }
    return true;
  });
}

}  // namespace possum
