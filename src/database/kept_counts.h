// Row counts kept in the database itself, so that a listing's total and the statistics cost
// one small read however many rows a shop has stored. Triggers on the counted tables keep them
// in the same transaction as every insert, delete and replacement, whoever writes: this
// server, another possum, the sqlite3 shell, a restore or the move tool. A database without
// them (an older file, one that could not take them) is counted row by row as before.
#pragma once

#include <cstdint>
#include <string_view>

#include "database/session.h"
#include "database/status.h"

namespace possum {

// The tables whose rows are counted.
enum class CountedTable { kProducts, kTaxes, kDiscounts, kInvoices };

// What keepCounts found or did.
enum class KeptCounts {
  kPresent,  // the counts, their triggers and the indexes were all there
  kAdded,    // they were added now, the counts taken from the rows
  kNoShop,   // the database does not hold the shop's five tables: nothing was touched
  kFailed,   // they could not be added (a read-only file, say): logged, nothing changed
};

// Gives a shop's database what keeping its counts needs (the counts table and the triggers)
// and what spares requests a scan (on SQLite, the index that finds an invoice's positions, and
// the index of invoice ids that a deep page steps over), once, and logs when it does.
// On SQLite it runs in a write transaction of its own on a session that is in none; on
// PostgreSQL inside the caller's transaction, which a failure leaves for the caller to roll
// back.
[[nodiscard]] KeptCounts keepCounts(Session& session);

// Sets `count` to the kept count of `table`. False, with `count` untouched, when the database
// keeps none for it (or it cannot be read): the caller then counts the rows itself.
[[nodiscard]] bool readKeptCount(Session& session, CountedTable table, int64_t& count);

}  // namespace possum
