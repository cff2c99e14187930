// The exact value in micro-units of a decimal text column, as SQL that each engine can index:
// the sort keys of prices and stock, and the comparison of a stock with its reorder level. The
// index and every query that goes through it must use the very same text, so it is written
// here once per engine.
//
// Both read an optional minus sign, digits and an optional point with digits, cutting the
// fraction after six decimals ("2.99" gives 2990000, "-0.5" gives -500000, "100" gives
// 100000000); NULL and a text that is no such number ("inf", "") give 0. Both give 0 for more
// than 12 characters before the point (a sign aside), where the 64-bit form would overflow: no
// amount below the limit (core/money.h) has more.
#pragma once

// SQLite: the integer part and the first six decimals taken apart as texts, so that no binary
// fraction comes in between. (A file of an earlier version kept indexes and triggers made with
// the text before the guard against long numbers: shop_api_tables.cpp makes them anew.)
#define POSSUM_SQLITE_MICROS(column)                                                       \
  "(CASE WHEN instr(coalesce(" column ",'')||'.','.')>13+(substr(coalesce(" column         \
  ",''),1,1)='-') THEN 0 ELSE "                                                            \
  "(CASE WHEN substr(coalesce(" column                                                     \
  ",''),1,1)='-' THEN -1 ELSE 1 END*"                                                      \
  "(abs(CAST(substr(coalesce(" column ",''),1,instr(coalesce(" column                      \
  ",'')||'.','.')-1) "                                                                     \
  "AS INTEGER))*1000000+CAST(substr(substr(coalesce(" column ",''),instr(coalesce(" column \
  ",'')||'.','.')+1)||'000000',1,6) AS INTEGER))) END)"

// PostgreSQL: numeric arithmetic is exact; the pattern keeps texts the cast would refuse
// (which would fail the write that stores them) out of it.
#define POSSUM_POSTGRES_MICROS(column)                                                   \
  "(CASE WHEN " column " ~ '^-?([0-9]{1,12}(\\.[0-9]*)?|\\.[0-9]+)$' THEN trunc(" column \
  "::numeric*1000000)::bigint ELSE 0 END)"
