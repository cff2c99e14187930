// What the shop API keeps besides the till's five tables: the links of refunds to the sales
// they refund, who recorded each sale and which way, and the indexes its listings and reports
// go through. Given to every shop's database at start, new or existing, on both engines; the
// till's tables keep their columns.
#pragma once

#include "database/session.h"

namespace possum {

// Creates whatever of the shop API's tables and indexes the database lacks. On SQLite it runs
// in a write transaction of its own on a session that is in none; on PostgreSQL inside the
// caller's transaction, under a savepoint. False, after logging why, when they could not be
// made (a read-only file, say): the till's routes still serve, the shop API answers 500.
[[nodiscard]] bool prepareShopApiTables(Session& session);

}  // namespace possum
