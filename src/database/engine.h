// How a store reaches the engine behind a session. Each store writes its work once, as a
// generic function over the connection type (Db for SQLite, PgDb for PostgreSQL, which offer
// the same calls), keeps each engine's SQL texts side by side, and lets onEngine pick the
// connection. The SQLite path compiles to the code it had before, behind one test of a pointer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "database/postgres.h"
#include "database/session.h"
#include "database/sqlite.h"

namespace possum {

// Calls `work` with the session's connection: its PgDb when it has one, else its SQLite Db.
template <typename Work>
decltype(auto) onEngine(Session& session, Work&& work) {
  if (PgDb* pg = session.postgres()) return std::forward<Work>(work)(*pg);
  return std::forward<Work>(work)(session.sqlite());
}

// True once the session's wait for a lock that another connection holds is over (SQLite's
// "database is locked"): its deadline has passed, and every later statement that meets a lock
// fails at once, so a caller stops rather than trying the rest. A PostgreSQL session waits for
// row locks without a deadline of its own and never says so.
template <typename Connection>
bool lockWaitGaveUp(const Connection& db) {
  if constexpr (std::is_same_v<Connection, PgDb>) {
    return false;
  } else {
    return db.gaveUpOnLock();
  }
}

// The statement type that goes with a connection type.
template <typename Connection>
using StatementOf = std::conditional_t<std::is_same_v<Connection, PgDb>, PgStatement, Statement>;

// Picks one of two values, such as SQL texts, by the connection type.
template <typename Connection, typename T>
constexpr const T& forEngine(const T& sqlite, const T& postgres) {
  if constexpr (std::is_same_v<Connection, PgDb>) {
    return postgres;
  } else {
    return sqlite;
  }
}

// Hands each row of one page to `read`: the page skips `offset` rows (none when negative) and
// holds at most `limit` (no bound when negative). `sql` is the query up to "LIMIT " on SQLite,
// where the two integers follow as the query's last two parameters, "LIMIT ?,?", so that every
// page is one kept statement; on PostgreSQL the whole query, with the limit as $1 and the
// offset as $2.
template <typename Read>
Status forEachPageRow(Db& db, std::string_view sql, int64_t limit, int64_t offset, Read&& read) {
  std::string text(sql);
  text += "?,?";
  Statement page;
  if (Status status = db.prepare(text, page); !status.ok) return status;
  const int last = page.parameterCount();
  return page.bind(last - 1, offset).bind(last, limit).forEachRow(std::forward<Read>(read));
}

template <typename Read>
Status forEachPageRow(PgDb& db, std::string_view sql, int64_t limit, int64_t offset, Read&& read) {
  PgStatement page;
  if (Status status = db.prepare(sql, page); !status.ok) return status;
  return page.bind(1, limit).bind(2, offset).forEachRow(std::forward<Read>(read));
}

}  // namespace possum
