// The five tables of the shop's database file, created once on a new file.
#pragma once

#include "database/session.h"

namespace possum {

// Creates the tables products, taxes, discounts, invoices and invoicePositions, logging two
// lines for each. Returns false, after logging the database's message, when a table cannot be
// prepared for creation (it exists already, or the file is no usable database); the tables
// made before stay. A creation that is prepared but then fails to run is passed over.
// On a PostgreSQL session any failure returns false, and the caller's transaction takes back
// the tables made before.
[[nodiscard]] bool createTables(Session& session);

}  // namespace possum
