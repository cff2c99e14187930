// The first start of a shop: a new database file with its tables and the example data.
#pragma once

#include <optional>
#include <string>

#include "database/session.h"

namespace possum {

// Creates the file, the tables and the example data of a new database at `path` and logs the
// example products. The database is built beside its final name and renamed into place once
// whole, so neither a failure nor a kill in the middle leaves a half-made database that the
// next start would take as existing. Returns the session the database was built on, which the
// caller keeps open, idle, for the process's life; nullopt, after logging why, on failure.
std::optional<Session> createNewDatabase(const std::string& path);

}  // namespace possum
