// The lines of each day summed per category, beside the sums per product (report_days.h), so
// that best sellers per category over a month read some thousand rows instead of every
// product sold in it. A product's lines count under the category the product has now: when a
// product is stored under another category, added for an id that lines were sold under, or
// deleted, its sums move over with it, in the same transaction. Two tables:
//   reportCategoryOf   (productId): the category under which the product's sums are kept;
//                      no row: no product has the id, and its sums are kept as unknown
//   reportCategoryDays (day, known, category): lines, qty, revenue; the lines of ids that no
//                      product has are kept under known 0 and the category ''
// On PostgreSQL each day and category is spread over slots picked by the backend, as the
// sums of sales, so that servers recording sales at once never wait for each other's row.
// What is made here runs inside the making of the day sums (report_days.cpp), after the sums
// per product are filled.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace possum {

// The triggers kept on SQLite: their names begin with reportDays_, as the others.
constexpr int kSqliteCategoryTriggers = 5;
// The tables kept on SQLite.
constexpr int kSqliteCategoryTables = 2;

// SQLite keeps each sum of amounts in two columns, nameHigh and nameLow, standing for
// High * 10^9 + Low (report_days.cpp says why). The SET clause of an upsert that adds the
// excluded row's sums, carrying Low beyond 10^9 over into High:
std::string sqliteAddSums(std::initializer_list<std::string_view> names);
// The two columns of the sum of one such sum over a group of rows, as the SELECT list of an
// aggregate: no column sum overflows.
std::string sqliteSumOfSums(std::string_view name, std::string_view table = "");

// Drops and makes the tables, indexes and triggers above, filled from reportProductDays.
std::string sqliteCategoryInstall();
std::string postgresCategoryInstall();

}  // namespace possum
