/*
 * Turns requests for sales into SQL for the session's engine and reads the rows into StoredSale. A
 * single sale is gathered by up to four queries in turn: its header, its lines, the numbers of its
 * refunds and, for a refund, the lines given back. A page is read in up to two parts, dated then
 * undated, each by a query built to start at the cursor. Both ways share one column list and one
 * row reader. A failed Status stops the later queries and is logged once at the end.
 */
#include "database/sale_query.h"

#include <string>

#include "core/log.h"
#include "database/engine.h"

namespace possum {
namespace {

// A sale's columns, NULL read as the empty text, with its refund link.
constexpr std::string_view kSaleColumns =
    "SELECT id, date, coalesce(checkoutStatus, ''), coalesce(checkoutType, ''), "
    "coalesce(costPrice, ''), coalesce(discount, ''), coalesce(givenCash, ''), "
    "coalesce(returnedCash, ''), coalesce(totalCash, ''), coalesce(tax, ''), "
    "coalesce(tableName, ''), coalesce(customerName, ''), coalesce(customerAddress, ''), "
    "coalesce(customerEmail, ''), "
    "(SELECT count(*) FROM refunds WHERE refunds.id = invoices.id), "
    "coalesce((SELECT refundOf FROM refunds WHERE refunds.id = invoices.id), 0), "
    "coalesce((SELECT reason FROM refunds WHERE refunds.id = invoices.id), '') "
    "FROM invoices ";

// The SQL that differs between the engines. byNumber is only a condition, put after kSaleColumns;
// refunds and refundedLines select one integer column each, as readNumbers expects.
struct SaleSql {
  std::string_view byNumber;
  std::string_view lines;
  std::string_view refunds;
  std::string_view refundedLines;
  // Whether a date text is dated; the undated index holds the rows where it is not, and its
  // condition must read exactly so for the engine to use it.
  std::string_view dated;
};

constexpr SaleSql kSqliteSql{
    "WHERE id = ?",
    "SELECT coalesce(productId, ''), coalesce(productName, ''), coalesce(posTitle, ''), "
    "coalesce(discount, ''), coalesce(qty, ''), coalesce(tax, ''), coalesce(subtotal, ''), "
    "coalesce(total, ''), coalesce(orderComment, ''), coalesce(taxIdent, ''), "
    "coalesce(productAttrs, 0) FROM invoicePositions WHERE invoiceId = ? ORDER BY id",
    "SELECT id FROM refunds WHERE refundOf = ? ORDER BY id",
    "SELECT ofLine FROM refundLines WHERE refundId = ? ORDER BY line",
    "date GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]*'",
};

constexpr SaleSql kPostgresSql{
    "WHERE id = $1",
    "SELECT coalesce(productId, ''), coalesce(productName, ''), coalesce(posTitle, ''), "
    "coalesce(discount, ''), coalesce(qty, ''), coalesce(tax, ''), coalesce(subtotal, ''), "
    "coalesce(total, ''), coalesce(orderComment, ''), coalesce(taxIdent, ''), "
    "coalesce(productAttrs, 0) FROM invoicePositions WHERE invoiceId = $1 ORDER BY id",
    "SELECT id FROM refunds WHERE refundOf = $1 ORDER BY id",
    "SELECT ofLine FROM refundLines WHERE refundId = $1 ORDER BY line",
    "date ~ '^[0-9]{4}-[0-9]{2}-[0-9]{2}'",
};

template <typename Connection>
const SaleSql& sqlOf() {
  return forEngine<Connection>(kSqliteSql, kPostgresSql);
}

// The placeholder of parameter `n` in the engine's spelling.
template <typename Connection>
std::string parameter(int n) {
  return forEngine<Connection>(std::string("?"), std::string("$")) + std::to_string(n);
}

// Reads the columns in the order kSaleColumns selects them; a column added or moved there must be
// added or moved here too.
template <typename Row>
void readSale(Row& row, StoredSale& sale) {
  int64_t isRefund = 0;
  int64_t refundOf = 0;
  row.integer(sale.number)
      .text(sale.date)
      .text(sale.checkoutStatus)
      .text(sale.checkoutType)
      .text(sale.costPrice)
      .text(sale.discount)
      .text(sale.givenCash)
      .text(sale.returnedCash)
      .text(sale.total)
      .text(sale.tax)
      .text(sale.table)
      .text(sale.customerName)
      .text(sale.customerAddress)
      .text(sale.customerEmail)
      .integer(isRefund)
      .integer(refundOf)
      .text(sale.reason);
  // The count tells a sale without a refunds row from a refund whose refundOf is 0, since both
  // read as 0. Without such a row, sale.refundOf stays as the caller passed it.
  if (isRefund != 0) sale.refundOf = refundOf;
}

template <typename Row>
void readLine(Row& row, SaleLine& line) {
  row.text(line.productId)
      .text(line.productName)
      .text(line.posTitle)
      .text(line.discount)
      .text(line.quantity)
      .text(line.tax)
      .text(line.subtotal)
      .text(line.total)
      .text(line.orderComment)
      .text(line.taxIdent)
      .integer(line.productAttrs);
}

template <typename Connection>
Status readNumbers(Connection& db, std::string_view sql, int64_t number,
                   std::vector<int64_t>& out) {
  StatementOf<Connection> stmt;
  Status status = db.prepare(sql, stmt);
  if (!status.ok) return status;
  return stmt.bind(1, number).forEachRow([&](auto& row) {
    int64_t value = 0;
    if (row.integer(value).complete()) out.push_back(value);
  });
}

template <typename Connection>
SaleLookup lookUp(Connection& db, int64_t number, StoredSale& sale) {
  const SaleSql& sql = sqlOf<Connection>();
  bool found = false;
  StatementOf<Connection> head;
  Status status = db.prepare(std::string(kSaleColumns) + std::string(sql.byNumber), head);
  if (status.ok) {
    status = head.bind(1, number).forEachRow([&](auto& row) {
      readSale(row, sale);
      found = row.complete();
    });
  }
  // Only a query that ran well and gave no row means missing; a failed one falls through to
  // kFailed below.
  if (status.ok && !found) return SaleLookup::kMissing;
  StatementOf<Connection> lines;
  if (status.ok) status = db.prepare(sql.lines, lines);
  if (status.ok) {
    status = lines.bind(1, number).forEachRow(
        [&](auto& row) { readLine(row, sale.lines.emplace_back()); });
  }
  if (status.ok) status = readNumbers(db, sql.refunds, number, sale.refunds);
  if (status.ok && sale.refundOf) {
    status = readNumbers(db, sql.refundedLines, number, sale.refundedLines);
  }
  if (!status.ok) {
    logLine(status.error);
    return SaleLookup::kFailed;
  }
  return SaleLookup::kFound;
}

// Reads one part of the listing: the dated sales (in the filter's range) or the undated ones,
// after `after` when it lies in this part, at most `limit` of them.
template <typename Connection>
Status readPart(Connection& db, bool undated, const SaleFilter& filter, const SaleKey* after,
                int64_t limit, std::vector<StoredSale>& page) {
  const SaleSql& sql = sqlOf<Connection>();
  std::string text(kSaleColumns);
  std::vector<std::string> texts;  // bound in order, from parameter 1; kept until the run
  std::vector<int> textAt;
  int next = 1;
  // Hands out the next parameter number for a text and returns its placeholder. With a payment
  // type and a cursor in the dated part, 1 is the lower bound, 2 the type, 3 the cursor's date, 4
  // its number and 5 the limit.
  const auto add = [&](std::string value) {
    texts.push_back(std::move(value));
    textAt.push_back(next);
    return parameter<Connection>(next++);
  };
  if (undated) {
    text += "WHERE NOT (" + std::string(sql.dated) + ")";
  } else {
    // Dated texts begin with a digit, so the range below ':' leaves out most undated ones
    // before the condition is tested. The range ends at the cursor when there is one: given
    // two upper bounds, the engine may start its walk of the index at the one further up.
    const std::string before = filter.beforeDay.value_or(":");
    // A cursor at or past the range's end cuts off nothing more than the range does, so it is
    // dropped: with beforeDay 2024-03-01 and a cursor at 2024-03-05, the walk starts below
    // 2024-03-01.
    if (after != nullptr && !(after->date < before)) after = nullptr;
    text += "WHERE date >= " + add(filter.fromDay.value_or("0"));
    if (after == nullptr) text += " AND date < " + add(before);
    text += " AND " + std::string(sql.dated);
  }
  if (filter.checkoutType) text += " AND checkoutType = " + add(*filter.checkoutType);
  int afterNumber = 0;
  if (after != nullptr && undated) {
    afterNumber = next++;
    text += " AND id < " + parameter<Connection>(afterNumber);
  } else if (after != nullptr) {
    const std::string date = add(after->date);
    afterNumber = next++;
    // Compares the date first and the number on a tie: after (2024-03-05, 42) come 41 and lower of
    // the same date text, then earlier dates. This must match the ORDER BY, or pages would skip or
    // repeat sales.
    text += " AND (date, id) < (" + date + ", " + parameter<Connection>(afterNumber) + ")";
  }
  text += undated ? " ORDER BY id DESC" : " ORDER BY date DESC, id DESC";
  const int limitAt = next++;
  text += " LIMIT " + parameter<Connection>(limitAt);

  StatementOf<Connection> stmt;
  Status status = db.prepare(text, stmt);
  if (!status.ok) return status;
  // Bound only now that texts has stopped growing, since growth moves the strings.
  for (std::size_t i = 0; i < texts.size(); ++i) stmt.bind(textAt[i], texts[i]);
  if (afterNumber != 0) stmt.bind(afterNumber, after->number);
  stmt.bind(limitAt, limit);
  return stmt.forEachRow([&](auto& row) {
    StoredSale sale;
    readSale(row, sale);
    if (row.complete()) page.push_back(std::move(sale));
  });
}

}  // namespace

// Makes the same test as the dated condition in SQL and must stay in step with it. Only the shape
// counts: 2024-03-05 10:15 passes, as anything may follow the tenth character, while 2024-3-5 is
// too short.
bool isDatedText(std::string_view date) {
  constexpr std::string_view kShape = "dddd-dd-dd";
  if (date.size() < kShape.size()) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = date[i] >= '0' && date[i] <= '9';
    if (kShape[i] == 'd' ? !digit : date[i] != '-') return false;
  }
  return true;
}

// Expects a fresh `sale`: the lists are appended to, and refundOf is set but never cleared. After
// kFailed it may be partly filled.
SaleLookup loadSale(Session& session, int64_t number, StoredSale& sale) {
  return onEngine(session,
                  [&]<typename Connection>(Connection& db) { return lookUp(db, number, sale); });
}

// With limit 20 and 12 dated sales left, the first part asks for 21 and gets 12, and the second
// asks for 9; if all 9 come, 21 is more than 20, so the last is dropped and `more` is true.
bool loadSalePage(Session& session, const SaleFilter& filter, const std::optional<SaleKey>& after,
                  int64_t limit, std::vector<StoredSale>& page, bool& more) {
  return onEngine(session, [&]<typename Connection>(Connection& db) {
    const std::size_t start = page.size();
    // One row more than asked tells whether any follow.
    const int64_t wanted = limit + 1;
    Status status;
    const bool ranged = filter.fromDay || filter.beforeDay;
    if (!after || !after->undated) {
      status = readPart(db, false, filter, after ? &*after : nullptr, wanted, page);
    }
    const auto read = static_cast<int64_t>(page.size() - start);
    if (status.ok && !ranged && read < wanted) {
      // A dated cursor has no meaning among the undated sales, which then start from the highest
      // number.
      const SaleKey* undatedAfter = after && after->undated ? &*after : nullptr;
      status = readPart(db, true, filter, undatedAfter, wanted - read, page);
    }
    if (!status.ok) {
      logLine(status.error);
      // Takes back this call's rows, also those of a first part that succeeded; rows the caller
      // already had stay, and `more` is not set.
      page.resize(start);
      return false;
    }
    more = static_cast<int64_t>(page.size() - start) > limit;
    if (more) page.pop_back();
    return true;
  });
}

}  // namespace possum
