// The first start of a shop: a new database file with its tables and the example data.
#pragma once

#include <optional>
#include <string>

#include "database/session.h"
#include "database/status.h"

namespace possum {

// Creates the file, the tables and the example data of a new database at `path` and logs the
// example products. The database is built beside its final name and renamed into place once
// whole, so neither a failure nor a kill in the middle leaves a half-made database that the
// next start would take as existing. Returns the session the database was built on, which the
// caller keeps open, idle, for the process's life; nullopt, after logging why, on failure.
std::optional<Session> createNewDatabase(const std::string& path);

class PostgresDatabase;
class PgDb;

// Begins a transaction on `db` and takes in it the lock of a first start, which every server
// (and possum-move-shop) takes before it looks for the shop's tables and makes them; the lock
// goes with the transaction. Sets `tablesExist` to whether the database holds the tables.
[[nodiscard]] Status beginFirstStart(PgDb& db, bool& tablesExist);

// Makes a PostgreSQL database ready for serving: connects, and when the database has no shop
// tables yet creates them and the example data in one transaction and logs the example
// products. Servers starting at the same moment take turns on an advisory lock, so exactly one
// of them creates the tables and the others find them. Returns false, after logging why, when
// the server cannot be reached or the tables cannot be made; nothing is then left half-made.
[[nodiscard]] bool preparePostgresDatabase(PostgresDatabase& database);

}  // namespace possum
