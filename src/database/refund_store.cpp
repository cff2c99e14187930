#include "database/refund_store.h"

#include <array>
#include <string>

#include "core/json_value.h"
#include "core/log.h"
#include "core/money.h"
#include "core/records.h"
#include "core/shop_clock.h"
#include "database/engine.h"
#include "database/invoice_store.h"
#include "database/product_locks.h"
#include "database/sale_query.h"

namespace possum {
namespace {

struct RefundSql {
  // Answers the sale's number when it exists, and holds it until the transaction ends.
  std::string_view lockSale;
  std::string_view insertRefund;
  std::string_view insertLine;
};

// The write takes the file's write lock at once (the sale's first statement), rather than a
// read lock that would have to be raised later; it changes nothing in the row.
constexpr RefundSql kSqliteSql{
    "UPDATE invoices SET date = date WHERE id = ? RETURNING id",
    "INSERT INTO refunds(id, refundOf, reason) VALUES (?, ?, ?)",
    "INSERT INTO refundLines(refundId, line, ofLine) VALUES (?, ?, ?)",
};

constexpr RefundSql kPostgresSql{
    "SELECT id FROM invoices WHERE id = $1 FOR UPDATE",
    "INSERT INTO refunds(id, refundOf, reason) VALUES ($1, $2, $3)",
    "INSERT INTO refundLines(refundId, line, ofLine) VALUES ($1, $2, $3)",
};

// A line's quantity and amounts in micro-units: quantity, discount, tax, subtotal, total. A
// text that is no exact amount counts as 0.
using LineFigures = std::array<int64_t, 5>;

LineFigures figuresOf(const SaleLine& line) {
  const auto micros = [](const std::string& text) { return parseMicros(text).value_or(0); };
  return {micros(line.quantity), micros(line.discount), micros(line.tax), micros(line.subtotal),
          micros(line.total)};
}

// `piece`, kept between 0 and `rest` (either may be negative): a share rounded up never
// gives back more than is left, nor anything once nothing is.
int64_t within(int64_t piece, int64_t rest) {
  if (rest >= 0) return piece < 0 ? 0 : (piece > rest ? rest : piece);
  return piece > 0 ? 0 : (piece < rest ? rest : piece);
}

double unitsOf(int64_t micros) {
  return static_cast<double>(micros) / static_cast<double>(kMicrosPerUnit);
}

template <typename Connection>
Status lockSale(Connection& db, int64_t number, bool& found) {
  StatementOf<Connection> lock;
  Status status = db.prepare(forEngine<Connection>(kSqliteSql, kPostgresSql).lockSale, lock);
  if (!status.ok) return status;
  return lock.bind(1, number).forEachRow([&](auto&) { found = true; });
}

template <typename Connection>
Status storeLinks(Connection& db, const RefundAsk& ask, int64_t number,
                  const std::vector<int64_t>& ofLines) {
  const RefundSql& sql = forEngine<Connection>(kSqliteSql, kPostgresSql);
  StatementOf<Connection> refund;
  Status status = db.prepare(sql.insertRefund, refund);
  if (status.ok) status = refund.bind(1, number).bind(2, ask.of).bind(3, ask.reason).run();
  StatementOf<Connection> line;
  if (status.ok) status = db.prepare(sql.insertLine, line);
  for (std::size_t i = 0; status.ok && i < ofLines.size(); ++i) {
    status = line.bind(1, number).bind(2, static_cast<int64_t>(i)).bind(3, ofLines[i]).run();
  }
  return status;
}

std::string refundChange(const RefundAsk& ask, int64_t number, const std::vector<int64_t>& ofLines,
                         const std::vector<int64_t>& quantities) {
  JsonBuilder json;
  json.beginObject().key("refund").integer(number).key("refundOf").integer(ask.of);
  json.key("reason").string(ask.reason).key("lines").beginArray();
  for (std::size_t i = 0; i < ofLines.size(); ++i) {
    json.beginObject().key("ofLine").integer(ofLines[i]);
    json.key("quantity").numberLiteral(formatMicros(quantities[i]));
    json.endObject();
  }
  json.endArray().endObject();
  return json.take();
}

}  // namespace

int64_t shareOf(int64_t amount, int64_t part, int64_t whole, int64_t unit) {
  if (whole == 0) return 0;
  const __int128 product = static_cast<__int128>(amount) * part;
  const __int128 divisor = static_cast<__int128>(whole) * unit;
  __int128 quotient = product / divisor;
  const __int128 remainder = product % divisor;
  // Half away from zero: the remainder's double against the divisor, both taken positive.
  const __int128 twice = 2 * (remainder < 0 ? -remainder : remainder);
  if (twice >= (divisor < 0 ? -divisor : divisor)) {
    quotient += (product < 0) != (divisor < 0) ? -1 : 1;
  }
  return static_cast<int64_t>(quotient * unit);
}

bool storeRefund(Session& session, const RefundAsk& ask, const Actor& actor, RefundDone& done) {
  done = {};
  bool found = false;
  // The locks of the sale's products, which the refund gives back, before the sale's row
  // (product_locks.h).
  Status status = lockProducts(session, {}, {ask.of});
  if (status.ok) {
    status = onEngine(
        session, [&]<typename Connection>(Connection& db) { return lockSale(db, ask.of, found); });
  }
  if (!status.ok) {
    logLine(status.error);
    return false;
  }
  StoredSale sale;
  const SaleLookup lookup = found ? loadSale(session, ask.of, sale) : SaleLookup::kMissing;
  if (lookup == SaleLookup::kFailed) return false;
  if (lookup == SaleLookup::kMissing) {
    done.refused = RefundRefusal::kUnknownSale;
    return false;
  }
  if (sale.refundOf) {
    done.refused = RefundRefusal::kRefundOfRefund;
    return false;
  }

  // What the earlier refunds gave back of each line, as negative figures, and of the sale's
  // total, as a positive sum.
  std::vector<LineFigures> given(sale.lines.size(), LineFigures{});
  __int128 givenTotal = 0;
  for (int64_t earlier : sale.refunds) {
    StoredSale refund;
    if (loadSale(session, earlier, refund) != SaleLookup::kFound) {
      log("Cannot read refund", earlier, "of sale", ask.of);
      return false;
    }
    givenTotal -= parseMicros(refund.total).value_or(0);
    for (std::size_t i = 0; i < refund.lines.size() && i < refund.refundedLines.size(); ++i) {
      const int64_t of = refund.refundedLines[i];
      if (of < 0 || static_cast<std::size_t>(of) >= given.size()) continue;
      const LineFigures figures = figuresOf(refund.lines[i]);
      for (std::size_t k = 0; k < figures.size(); ++k) given[of][k] += figures[k];
    }
  }

  std::vector<RefundLineAsk> lines = ask.lines;
  if (lines.empty()) {
    for (std::size_t i = 0; i < sale.lines.size(); ++i) {
      const int64_t left = figuresOf(sale.lines[i])[0] + given[i][0];
      if (left > 0) lines.push_back({static_cast<int64_t>(i), left});
    }
    if (lines.empty()) {
      done.refused = RefundRefusal::kNothingLeft;
      return false;
    }
  }

  const int64_t unit = microsPerMinorUnit(ask.decimals);
  Invoice refund;
  refund.Date = ask.date.empty() ? shopNow() : ask.date;
  refund.CheckoutStatus = sale.checkoutStatus;
  refund.CheckoutType = ask.checkoutType.value_or(sale.checkoutType);
  refund.Table = sale.table;
  refund.Customer = {sale.customerName, sale.customerAddress, sale.customerEmail};
  refund.Positions.emplace();
  std::vector<int64_t> ofLines;
  std::vector<int64_t> quantities;
  int64_t discount = 0, tax = 0, total = 0;
  for (std::size_t index = 0; index < lines.size(); ++index) {
    const RefundLineAsk& line = lines[index];
    if (line.line < 0 || static_cast<std::size_t>(line.line) >= sale.lines.size()) {
      done.refused = RefundRefusal::kNoSuchLine;
      done.index = index;
      return false;
    }
    const SaleLine& original = sale.lines[line.line];
    const LineFigures whole = figuresOf(original);
    const LineFigures& back = given[line.line];
    const int64_t left = whole[0] + back[0];
    if (line.quantity > left) {
      done.refused = RefundRefusal::kOverRefund;
      done.index = index;
      done.left = left < 0 ? 0 : left;
      return false;
    }
    LineFigures figures;
    figures[0] = -line.quantity;
    for (std::size_t k = 1; k < figures.size(); ++k) {
      const int64_t rest = whole[k] + back[k];
      figures[k] = line.quantity == left
                       ? -rest
                       : -within(shareOf(whole[k], line.quantity, whole[0], unit), rest);
    }
    // Later lines of this refund that name the same line see what this one gave back.
    for (std::size_t k = 0; k < figures.size(); ++k) given[line.line][k] += figures[k];

    Position& position = refund.Positions->emplace_back();
    position.ProductID = original.productId;
    position.ProductName = original.productName;
    position.PosTitle = original.posTitle;
    position.Qty = unitsOf(figures[0]);
    position.Discount = unitsOf(figures[1]);
    position.Tax = unitsOf(figures[2]);
    position.Subtotal = unitsOf(figures[3]);
    position.Total = unitsOf(figures[4]);
    position.OrderComment = original.orderComment;
    position.TaxIdent = original.taxIdent;
    position.ProductAttrs = original.productAttrs;
    discount += figures[1];
    tax += figures[2];
    total += figures[4];
    ofLines.push_back(line.line);
    quantities.push_back(figures[0]);
  }
  // The lines of a till's sale need not add up to its total: what was paid bounds what goes
  // back, over all refunds of the sale.
  const __int128 paid = parseMicros(sale.total).value_or(0);
  if (total < 0 && -static_cast<__int128>(total) > paid - givenTotal) {
    const __int128 rest = paid - givenTotal;
    done.refused = RefundRefusal::kOverTotal;
    done.left = rest < 0 ? 0 : static_cast<int64_t>(rest);
    return false;
  }
  refund.Discount = unitsOf(discount);
  refund.Tax = unitsOf(tax);
  refund.Total = unitsOf(total);

  Invoices batch;
  batch.Invoices.emplace().push_back(refund);
  std::vector<SaleStored> stored;
  if (!storeSale(session, batch, actor, UsedNumber::kRefuse, &stored) || stored.size() != 1) {
    return false;
  }
  done.number = stored.front().number;
  status = onEngine(session, [&]<typename Connection>(Connection& db) {
    return storeLinks(db, ask, done.number, ofLines);
  });
  if (!status.ok) {
    logLine(status.error);
    return false;
  }
  return appendJournal(session, actor, refundChange(ask, done.number, ofLines, quantities));
}

}  // namespace possum
