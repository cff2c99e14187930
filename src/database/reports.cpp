#include "database/reports.h"

#include <algorithm>
#include <cstdio>
#include <type_traits>

#include "core/log.h"
#include "core/money.h"
#include "database/engine.h"

namespace possum {
namespace {

struct ReportSql {
  std::string_view salesDays;
  std::string_view undated;
  std::string_view productDays;
  std::string_view productMonths;
  // The best of one month, most first and then by id.
  std::string_view bestOfMonthByQuantity;
  std::string_view bestOfMonthByRevenue;
  // The best over two ranges of days and one of months, most first and then by id (PostgreSQL
  // only: it sums by hashing, where SQLite would sort every row first).
  std::string_view bestOfRangeByQuantity;
  std::string_view bestOfRangeByRevenue;
  std::string_view title;
  std::string_view categories;
  std::string_view taxes;
  std::string_view daySales;
};

// Sums of rows that came to nothing (a sale deleted again) are left out.
// On SQLite every sum of amounts is kept in two columns standing for High * 10^9 + Low
// (report_days.cpp), summed over rows as High + Low / 10^9 and Low % 10^9, neither of which
// overflows, and joined here. Joined in SQL, a sum is zero exactly when the sum it stands for
// is: only a sum far from zero can overflow into floating point.
#define SQLITE_PARTS(name) \
  "sum(" name "High) + sum(" name "Low / 1000000000), sum(" name "Low % 1000000000)"
#define SQLITE_NOT_ZERO(name)                                                      \
  "(sum(" name "High) + sum(" name "Low / 1000000000)) * 1000000000 + sum(" name \
  "Low % 1000000000) <> 0"
// Most first by a sum of parts: (high + floor(low / 10^9), low mod 10^9) orders as the sum.
#define SQLITE_LOW_REST(name) "((" name "Low % 1000000000 + 1000000000) % 1000000000)"
#define SQLITE_MOST_FIRST(name)                                                     \
  name "High + (" name "Low - " SQLITE_LOW_REST(name) ") / 1000000000 DESC, " \
  SQLITE_LOW_REST(name) " DESC"

constexpr ReportSql kSqliteSql{
    "SELECT day, checkoutType, sum(sales), " SQLITE_PARTS("gross") ", " SQLITE_PARTS("tax")
    " FROM reportSalesDays WHERE day >= ?1 AND day <= ?2 GROUP BY day, checkoutType "
    "HAVING sum(sales) <> 0 OR " SQLITE_NOT_ZERO("gross") " OR " SQLITE_NOT_ZERO("tax"),
    "SELECT coalesce(sum(sales), 0) FROM reportSalesDays WHERE day = ''",
    "SELECT productId, lines, qtyHigh, qtyLow, revenueHigh, revenueLow FROM reportProductDays "
    "WHERE day >= ?1 AND day <= ?2 AND lines <> 0",
    "SELECT productId, lines, qtyHigh, qtyLow, revenueHigh, revenueLow FROM "
    "reportProductMonths WHERE month >= ?1 AND month <= ?2 AND lines <> 0",
    "SELECT productId, lines, qtyHigh, qtyLow, revenueHigh, revenueLow FROM "
    "reportProductMonths WHERE month = ?1 AND lines <> 0 ORDER BY " SQLITE_MOST_FIRST("qty")
    ", productId LIMIT CAST(?2 AS INTEGER)",
    "SELECT productId, lines, qtyHigh, qtyLow, revenueHigh, revenueLow FROM "
    "reportProductMonths WHERE month = ?1 AND lines <> 0 ORDER BY "
    SQLITE_MOST_FIRST("revenue") ", productId LIMIT CAST(?2 AS INTEGER)",
    "",
    "",
    "SELECT title FROM products WHERE id = ?1",
    "SELECT category, known, sum(lines), " SQLITE_PARTS("qty") ", " SQLITE_PARTS("revenue")
    " FROM reportCategoryDays WHERE day >= ?1 AND day <= ?2 GROUP BY known, category "
    "HAVING sum(lines) <> 0",
    "SELECT a.taxIdent, a.lines, a.taxHigh, a.taxLow, a.grossHigh, a.grossLow, "
    "CASE WHEN t.id IS NULL THEN 0 ELSE 1 END, coalesce(t.name, ''), "
    "coalesce(t.percentage, '') FROM (SELECT taxIdent, sum(lines) AS lines, "
    "sum(taxHigh) + sum(taxLow / 1000000000) AS taxHigh, sum(taxLow % 1000000000) AS taxLow, "
    "sum(grossHigh) + sum(grossLow / 1000000000) AS grossHigh, "
    "sum(grossLow % 1000000000) AS grossLow FROM reportTaxDays WHERE day >= ?1 AND day <= ?2 "
    "GROUP BY taxIdent HAVING sum(lines) <> 0) a LEFT JOIN taxes t "
    "ON CAST(t.id AS TEXT) = a.taxIdent",
    "SELECT i.id, coalesce(i.checkoutType, ''), coalesce(i.totalCash, ''), "
    "coalesce(i.tax, ''), coalesce(i.givenCash, ''), coalesce(i.returnedCash, ''), "
    "CASE WHEN r.id IS NULL THEN 0 ELSE 1 END, coalesce(r.refundOf, 0), "
    "coalesce(r.reason, '') FROM invoices i LEFT JOIN refunds r ON r.id = i.id "
    "WHERE i.date >= ?1 AND i.date < ?2 ORDER BY i.date, i.id",
};

#define POSTGRES_BEST_OF_RANGE(figure)                                                          \
  "SELECT productId, sum(lines)::bigint, sum(qty), sum(revenue) FROM ("                         \
  "SELECT productId, lines, qty, revenue FROM reportProductDays WHERE day >= $1 AND day <= $2 " \
  "UNION ALL SELECT productId, lines, qty, revenue FROM reportProductDays WHERE day >= $3 AND " \
  "day <= $4 UNION ALL SELECT productId, lines, qty, revenue FROM reportProductMonths WHERE "   \
  "month >= $5 AND month <= $6) a GROUP BY productId HAVING sum(lines) <> 0 ORDER BY "          \
  "sum(" figure ") DESC, productId COLLATE \"C\" LIMIT $7::bigint"

constexpr ReportSql kPostgresSql{
    "SELECT day, checkoutType, sum(sales), sum(gross), sum(tax) FROM reportSalesDays "
    "WHERE day >= $1 AND day <= $2 GROUP BY day, checkoutType "
    "HAVING sum(sales) <> 0 OR sum(gross) <> 0 OR sum(tax) <> 0",
    "SELECT coalesce(sum(sales), 0) FROM reportSalesDays WHERE day = ''",
    "SELECT productId, lines, qty, revenue FROM reportProductDays "
    "WHERE day >= $1 AND day <= $2 AND lines <> 0",
    "SELECT productId, lines, qty, revenue FROM reportProductMonths "
    "WHERE month >= $1 AND month <= $2 AND lines <> 0",
    "SELECT productId, lines, qty, revenue FROM reportProductMonths WHERE month = $1 "
    "AND lines <> 0 ORDER BY qty DESC, productId COLLATE \"C\" LIMIT $2::bigint",
    "SELECT productId, lines, qty, revenue FROM reportProductMonths WHERE month = $1 "
    "AND lines <> 0 ORDER BY revenue DESC, productId COLLATE \"C\" LIMIT $2::bigint",
    POSTGRES_BEST_OF_RANGE("qty"),
    POSTGRES_BEST_OF_RANGE("revenue"),
    "SELECT title FROM products WHERE id = $1",
    "SELECT category, known, sum(lines), sum(qty), sum(revenue) FROM reportCategoryDays "
    "WHERE day >= $1 AND day <= $2 GROUP BY known, category HAVING sum(lines) <> 0",
    "SELECT a.taxIdent, a.lines, a.tax, a.gross, CASE WHEN t.id IS NULL THEN 0 ELSE 1 END, "
    "coalesce(t.name, ''), coalesce(t.percentage, '') FROM (SELECT taxIdent, sum(lines) AS "
    "lines, sum(tax) AS tax, sum(gross) AS gross FROM reportTaxDays WHERE day >= $1 AND "
    "day <= $2 GROUP BY taxIdent HAVING sum(lines) <> 0) a LEFT JOIN taxes t "
    "ON t.id::text = a.taxIdent",
    "SELECT i.id, coalesce(i.checkoutType, ''), coalesce(i.totalCash, ''), "
    "coalesce(i.tax, ''), coalesce(i.givenCash, ''), coalesce(i.returnedCash, ''), "
    "CASE WHEN r.id IS NULL THEN 0 ELSE 1 END, coalesce(r.refundOf, 0), "
    "coalesce(r.reason, '') FROM invoices i LEFT JOIN refunds r ON r.id = i.id "
    "WHERE i.date >= $1 AND i.date < $2 ORDER BY i.date, i.id",
};

template <typename Connection>
const ReportSql& sqlOf() {
  return forEngine<Connection>(kSqliteSql, kPostgresSql);
}

// Runs `sql` with the parameters `texts` and hands each row to `read`; logs a failure.
template <typename Connection, typename Read>
bool eachRow(Connection& db, std::string_view sql, std::initializer_list<std::string_view> texts,
             Read&& read) {
  StatementOf<Connection> stmt;
  Status status = db.prepare(sql, stmt);
  int index = 0;
  if (status.ok) {
    for (std::string_view text : texts) stmt.bind(++index, text);
    status = stmt.forEachRow(std::forward<Read>(read));
  }
  if (!status.ok) logLine(status.error);
  return status.ok;
}

// One amount of a sale as stored; a text that is no amount below the limit reads as 0.
template <typename Row>
int64_t micros(Row& row) {
  std::string text;
  row.text(text);
  const int64_t value = parseMicros(text).value_or(0);
  return amountAllowed(value) ? value : 0;
}

// A kept sum of amounts: on SQLite its two parts, on PostgreSQL one exact numeric.
template <typename Connection, typename Row>
MicrosSum keptSum(Row& row) {
  if constexpr (std::is_same_v<Connection, PgDb>) {
    std::string text;
    row.text(text);
    return parseMicrosSum(text).value_or(0);
  } else {
    int64_t high = 0, low = 0;
    row.integer(high).integer(low);
    return static_cast<MicrosSum>(high) * 1'000'000'000 + low;
  }
}

// Most first by the ranked figure, then by key (a category before the lines of products that
// are gone); keeps the first `limit`.
void rankSales(std::vector<ProductSales>& sales, SalesRank rank, int64_t limit) {
  const auto figure = [rank](const ProductSales& s) {
    return rank == SalesRank::kQuantity ? s.qty : s.revenue;
  };
  const auto before = [&](const ProductSales& a, const ProductSales& b) {
    if (figure(a) != figure(b)) return figure(a) > figure(b);
    if (a.known != b.known) return a.known;
    return a.key < b.key;
  };
  const std::size_t keep = std::min<std::size_t>(sales.size(), static_cast<std::size_t>(limit));
  std::partial_sort(sales.begin(), sales.begin() + static_cast<std::ptrdiff_t>(keep), sales.end(),
                    before);
  sales.resize(keep);
}

// The sums of one product id, its id pointing into the ProductRuns that made it.
struct Totals {
  std::string_view id;
  int64_t lines = 0;
  MicrosSum qty = 0, revenue = 0;
};

// Rows of sums per product id, as read, summed per id. The rows of one day (or month) come in
// the order of their key, the product id; each stretch of rows in rising order of the id's
// bytes is a run, and the runs are merged. A month of a large shop holds some hundred thousand
// rows; merging a few dozen runs reads each row once, in order, where a table of every id
// would spend the report on looking up places scattered over memory. Rows in any other order
// are still summed right: they only make more, shorter runs.
class ProductRuns {
 public:
  // Forgets the rows, keeping the memory they took up to a bound: fresh pages cost more than
  // the reading itself (each is zeroed by the kernel at its first touch).
  void clear() {
    constexpr std::size_t kKeptRows = 1 << 17;
    ids_.clear();
    rows_.clear();
    starts_.clear();
    if (rows_.capacity() > kKeptRows) {
      ids_.shrink_to_fit();
      rows_.shrink_to_fit();
      starts_.shrink_to_fit();
    }
  }

  void add(std::string_view id, int64_t lines, MicrosSum qty, MicrosSum revenue) {
    if (rows_.empty() || !(idOf(rows_.size() - 1) < id)) starts_.push_back(rows_.size());
    rows_.push_back(Row{static_cast<uint32_t>(ids_.size()), static_cast<uint32_t>(id.size()), lines,
                        qty, revenue});
    ids_.append(id);
  }

  // Hands the sums of each id to `visit`, in the order of the ids' bytes.
  template <typename Visit>
  void sumEach(Visit&& visit) const {
    Totals sum;
    bool any = false;
    struct Head {
      std::size_t at, end;
    };
    std::vector<Head> heads;
    for (std::size_t i = 0; i < starts_.size(); ++i) {
      heads.push_back(Head{starts_[i], i + 1 < starts_.size() ? starts_[i + 1] : rows_.size()});
    }
    const auto later = [&](const Head& a, const Head& b) { return idOf(a.at) > idOf(b.at); };
    std::make_heap(heads.begin(), heads.end(), later);
    while (!heads.empty()) {
      std::pop_heap(heads.begin(), heads.end(), later);
      Head& head = heads.back();
      const Row& row = rows_[head.at];
      const std::string_view id = idOf(head.at);
      if (!any || sum.id != id) {
        if (any) visit(sum);
        sum = Totals{id};
        any = true;
      }
      sum.lines += row.lines;
      sum.qty += row.qty;
      sum.revenue += row.revenue;
      if (++head.at < head.end) {
        std::push_heap(heads.begin(), heads.end(), later);
      } else {
        heads.pop_back();
      }
    }
    if (any) visit(sum);
  }

 private:
  struct Row {
    uint32_t offset, length;
    int64_t lines;
    MicrosSum qty, revenue;
  };
  std::string_view idOf(std::size_t row) const {
    return std::string_view(ids_).substr(rows_[row].offset, rows_[row].length);
  }

  std::string ids_;  // every row's id, one after the other
  std::vector<Row> rows_;
  std::vector<std::size_t> starts_;  // the first row of each run
};

// A range of days as the whole months it covers (YYYY-MM, none when firstMonth is empty) and
// the ranges of days before and after them.
struct MonthSplit {
  std::string firstMonth, lastMonth;
  std::vector<std::pair<std::string, std::string>> dayRanges;
};

bool leapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month after (step 1) or before (step -1) a YYYY-MM.
std::string stepMonth(std::string_view month, int step) {
  int year = std::stoi(std::string(month.substr(0, 4)));
  int number = std::stoi(std::string(month.substr(5, 2))) + step;
  if (number == 13) year += 1, number = 1;
  if (number == 0) year -= 1, number = 12;
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d", year, number);
  return text;
}

bool lastDayOfMonth(std::string_view day) {
  static constexpr int kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int year = std::stoi(std::string(day.substr(0, 4)));
  const int month = std::stoi(std::string(day.substr(5, 2)));
  const int length = month == 2 && leapYear(year) ? 29 : kLengths[month - 1];
  return std::stoi(std::string(day.substr(8, 2))) == length;
}

// `from` and `to` are calendar days, from <= to.
MonthSplit splitByMonths(std::string_view from, std::string_view to) {
  MonthSplit split;
  std::string first(from.substr(0, 7));
  if (from.substr(8, 2) != "01") first = stepMonth(first, 1);
  std::string last(to.substr(0, 7));
  if (!lastDayOfMonth(to)) last = stepMonth(last, -1);
  if (first > last) {
    split.dayRanges.emplace_back(from, to);
    return split;
  }
  split.firstMonth = first;
  split.lastMonth = last;
  // "YYYY-MM-00" lies after every day of the month before; "YYYY-MM-32" after every day of it.
  if (std::string(from) < first + "-01") split.dayRanges.emplace_back(from, first + "-00");
  if (last + "-32" < std::string(to)) split.dayRanges.emplace_back(last + "-32", to);
  return split;
}

// Day ranges are compared as text; the end of the range of days is the day after `to` as a
// prefix, so a date like "2024-05-31 23:59" still lies within a range ending on 2024-05-31.
std::string afterDay(std::string_view day) {
  std::string next(day);
  if (!next.empty()) ++next.back();
  return next;
}

}  // namespace

bool loadSalesDays(Session& session, std::string_view from, std::string_view to,
                   std::vector<SalesDay>& out) {
  out.clear();
  const bool ok = onEngine(session, [&]<typename Connection>(Connection& db) {
    return eachRow(db, sqlOf<Connection>().salesDays, {from, to}, [&](auto& row) {
      SalesDay& day = out.emplace_back();
      row.text(day.day).text(day.checkoutType).integer(day.sales);
      day.gross = keptSum<Connection>(row);
      day.tax = keptSum<Connection>(row);
    });
  });
  // Byte order, whatever the database's collation.
  std::sort(out.begin(), out.end(), [](const SalesDay& a, const SalesDay& b) {
    return a.day != b.day ? a.day < b.day : a.checkoutType < b.checkoutType;
  });
  return ok;
}

bool countUndatedSales(Session& session, int64_t& out) {
  out = 0;
  return onEngine(session, [&]<typename Connection>(Connection& db) {
    return eachRow(db, sqlOf<Connection>().undated, {}, [&](auto& row) { row.integer(out); });
  });
}

bool loadBestProducts(Session& session, std::string_view from, std::string_view to, SalesRank rank,
                      int64_t limit, std::vector<ProductSales>& out) {
  out.clear();
  return onEngine(session, [&]<typename Connection>(Connection& db) {
    const ReportSql& sql = sqlOf<Connection>();
    const MonthSplit split = splitByMonths(from, to);
    std::string id;
    int64_t lines = 0;
    const auto readSales = [&](auto& row, ProductSales& sales) {
      row.text(sales.key).integer(sales.lines);
      sales.qty = keptSum<Connection>(row);
      sales.revenue = keptSum<Connection>(row);
    };
    if (split.dayRanges.empty() && split.firstMonth == split.lastMonth) {
      // One calendar month: its sums hold each product once, and the database picks the best.
      const std::string count = std::to_string(limit);
      const bool read = eachRow(
          db, rank == SalesRank::kQuantity ? sql.bestOfMonthByQuantity : sql.bestOfMonthByRevenue,
          {split.firstMonth, count}, [&](auto& row) { readSales(row, out.emplace_back()); });
      if (!read) return false;
    } else {
      // Whole months from the months' sums, the days before and after them from the days'.
      if constexpr (std::is_same_v<Connection, PgDb>) {
        // A range no key lies in stands for a part the range does not have.
        std::string bounds[6] = {"1", "0", "1", "0", "1", "0"};
        for (std::size_t i = 0; i < split.dayRanges.size() && i < 2; ++i) {
          bounds[2 * i] = split.dayRanges[i].first;
          bounds[2 * i + 1] = split.dayRanges[i].second;
        }
        if (!split.firstMonth.empty()) bounds[4] = split.firstMonth, bounds[5] = split.lastMonth;
        const std::string count = std::to_string(limit);
        const bool read = eachRow(
            db, rank == SalesRank::kQuantity ? sql.bestOfRangeByQuantity : sql.bestOfRangeByRevenue,
            {bounds[0], bounds[1], bounds[2], bounds[3], bounds[4], bounds[5], count},
            [&](auto& row) { readSales(row, out.emplace_back()); });
        if (!read) return false;
      } else {
        // Summed here rather than grouped by the database, which would sort every row first.
        // Kept by each thread from one report to the next.
        thread_local ProductRuns runs;
        runs.clear();
        const auto add = [&](auto& row) {
          row.text(id).integer(lines);
          const MicrosSum qty = keptSum<Connection>(row);
          runs.add(id, lines, qty, keptSum<Connection>(row));
        };
        bool read = true;
        for (const auto& [low, high] : split.dayRanges) {
          read = read && eachRow(db, sql.productDays, {low, high}, add);
        }
        if (!split.firstMonth.empty()) {
          read = read && eachRow(db, sql.productMonths, {split.firstMonth, split.lastMonth}, add);
        }
        if (!read) return false;
        // The best `limit` so far, the least of them first in a heap.
        const auto figure = [rank](const Totals& t) {
          return rank == SalesRank::kQuantity ? t.qty : t.revenue;
        };
        const auto before = [&](const Totals& a, const Totals& b) {
          return figure(a) != figure(b) ? figure(a) > figure(b) : a.id < b.id;
        };
        const std::size_t keepMost = static_cast<std::size_t>(std::max<int64_t>(limit, 0));
        std::vector<Totals> all;
        runs.sumEach([&](const Totals& t) {
          if (t.lines == 0 || keepMost == 0) return;
          if (all.size() < keepMost) {
            all.push_back(t);
            std::push_heap(all.begin(), all.end(), before);
          } else if (before(t, all.front())) {
            std::pop_heap(all.begin(), all.end(), before);
            all.back() = t;
            std::push_heap(all.begin(), all.end(), before);
          }
        });
        std::sort_heap(all.begin(), all.end(), before);
        const std::size_t keep = all.size();
        for (std::size_t i = 0; i < keep; ++i) {
          ProductSales& sales = out.emplace_back();
          sales.key = std::string(all[i].id);
          sales.lines = all[i].lines;
          sales.qty = all[i].qty;
          sales.revenue = all[i].revenue;
        }
      }
    }
    StatementOf<Connection> title;
    Status status = db.prepare(sql.title, title);
    for (ProductSales& sales : out) {
      if (!status.ok) break;
      sales.known = false;
      status = title.bind(1, sales.key).forEachRow([&](auto& row) {
        sales.known = true;
        row.text(sales.title);
      });
    }
    if (!status.ok) logLine(status.error);
    return status.ok;
  });
}

bool loadBestCategories(Session& session, std::string_view from, std::string_view to,
                        SalesRank rank, int64_t limit, std::vector<ProductSales>& out) {
  out.clear();
  const bool ok = onEngine(session, [&]<typename Connection>(Connection& db) {
    return eachRow(db, sqlOf<Connection>().categories, {from, to}, [&](auto& row) {
      ProductSales& sales = out.emplace_back();
      int64_t known = 0;
      row.text(sales.key).integer(known).integer(sales.lines);
      sales.qty = keptSum<Connection>(row);
      sales.revenue = keptSum<Connection>(row);
      sales.known = known != 0;
    });
  });
  if (ok) rankSales(out, rank, limit);
  return ok;
}

bool loadTaxSales(Session& session, std::string_view from, std::string_view to,
                  std::vector<TaxSales>& out) {
  out.clear();
  const bool ok = onEngine(session, [&]<typename Connection>(Connection& db) {
    return eachRow(db, sqlOf<Connection>().taxes, {from, to}, [&](auto& row) {
      TaxSales& sales = out.emplace_back();
      int64_t known = 0;
      row.text(sales.taxIdent).integer(sales.lines);
      sales.tax = keptSum<Connection>(row);
      sales.gross = keptSum<Connection>(row);
      row.integer(known).text(sales.name);
      sales.percentage = micros(row);
      sales.rateKnown = known != 0;
    });
  });
  std::sort(out.begin(), out.end(),
            [](const TaxSales& a, const TaxSales& b) { return a.taxIdent < b.taxIdent; });
  return ok;
}

bool loadDaySales(Session& session, std::string_view day, std::vector<DaySale>& out) {
  out.clear();
  const std::string end = afterDay(day);
  return onEngine(session, [&]<typename Connection>(Connection& db) {
    return eachRow(db, sqlOf<Connection>().daySales, {day, end}, [&](auto& row) {
      DaySale& sale = out.emplace_back();
      int64_t refund = 0;
      row.integer(sale.number).text(sale.checkoutType);
      sale.gross = micros(row);
      sale.tax = micros(row);
      sale.givenCash = micros(row);
      sale.returnedCash = micros(row);
      row.integer(refund).integer(sale.refundOf).text(sale.reason);
      sale.refund = refund != 0;
    });
  });
}

}  // namespace possum
