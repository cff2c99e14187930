/*
 * Reads and writes users and sessions on either database engine. Each public function gives
 * onEngine a generic lambda taking the engine's connection; sqlFor picks the matching SQL text,
 * which is then prepared, bound and run. A Status carries errors up to the point where they are
 * logged and become false or a UserWrite, while a lookup that finds no row succeeds with an empty
 * result. storeUser joins a user write, the ending of sessions and a journal entry in one
 * transaction.
 */
#include "access/user_store.h"

#include "core/log.h"
#include "database/engine.h"
#include "database/status.h"

namespace possum::access {
namespace {

// Each statement's SQLite text, then its PostgreSQL text.
struct Sql {
  std::string_view sqlite;
  std::string_view postgres;
};

constexpr Sql kFindUser{
    R"(SELECT name, role, passwordHash, disabled FROM users WHERE name = ?)",
    "SELECT name, role, passwordHash, disabled FROM users WHERE name = $1"};
constexpr Sql kListUsers{
    R"(SELECT name, role, passwordHash, disabled FROM users WHERE name > ? ORDER BY name LIMIT ?)",
    "SELECT name, role, passwordHash, disabled FROM users WHERE name > $1 ORDER BY name "
    "LIMIT $2"};
// A taken name inserts nothing and returns no row, so writeUser can tell it from a failure without
// reading a constraint error.
constexpr Sql kInsertUser{
    "INSERT INTO users (name, role, passwordHash, disabled) VALUES (?, ?, ?, ?) "
    "ON CONFLICT (name) DO NOTHING RETURNING name",
    "INSERT INTO users (name, role, passwordHash, disabled) VALUES ($1, $2, $3, $4) "
    "ON CONFLICT (name) DO NOTHING RETURNING name"};
// The numbered parameters keep kInsertUser's binding order, name first, although the name stands
// last in the text; writeUser relies on this.
constexpr Sql kUpdateUser{
    "UPDATE users SET role = ?2, passwordHash = ?3, disabled = ?4 WHERE name = ?1 RETURNING name",
    "UPDATE users SET role = $2, passwordHash = $3, disabled = $4 WHERE name = $1 "
    "RETURNING name"};
constexpr Sql kInsertSession{"INSERT INTO sessions (id, name, lastSeen) VALUES (?, ?, ?)",
                             "INSERT INTO sessions (id, name, lastSeen) VALUES ($1, $2, $3)"};
constexpr Sql kFindSession{"SELECT name, lastSeen FROM sessions WHERE id = ?",
                           "SELECT name, lastSeen FROM sessions WHERE id = $1"};
// Numbered because runWith binds its integer last: the id is 1 and lastSeen is 2, the reverse of
// their order in the text.
constexpr Sql kTouchSession{"UPDATE sessions SET lastSeen = ?2 WHERE id = ?1",
                            "UPDATE sessions SET lastSeen = $2 WHERE id = $1"};
constexpr Sql kDeleteSession{"DELETE FROM sessions WHERE id = ?",
                             "DELETE FROM sessions WHERE id = $1"};
constexpr Sql kDeleteSessionsOf{"DELETE FROM sessions WHERE name = ?",
                                "DELETE FROM sessions WHERE name = $1"};
constexpr Sql kDeleteIdleSessions{"DELETE FROM sessions WHERE lastSeen < ?",
                                  "DELETE FROM sessions WHERE lastSeen < $1"};

template <typename Connection>
std::string_view sqlFor(const Sql& sql) {
  return forEngine<Connection>(sql.sqlite, sql.postgres);
}

// Reads one row of the users' columns; false when its role is none of ours.
template <typename Row>
bool readUser(Row& row, User& user) {
  std::string role;
  int64_t disabled = 0;
  // Reads by position, so the order must stay that of the columns in kFindUser and kListUsers.
  row.text(user.name).text(role).text(user.passwordHash).integer(disabled);
  user.disabled = disabled != 0;
  const std::optional<Role> parsed = parseRole(role);
  // An unknown role text falls back to kTill, the role that allows least.
  user.role = parsed.value_or(Role::kTill);
  return parsed.has_value();
}

bool logged(const Status& status) {
  if (!status.ok) logLine(status.error);
  return status.ok;
}

// Runs a statement with text parameters and the one integer last.
template <typename Connection, typename... Texts>
Status runWith(Connection& db, const Sql& sql, int64_t last, const Texts&... texts) {
  StatementOf<Connection> statement;
  Status status = db.prepare(sqlFor<Connection>(sql), statement);
  if (!status.ok) return status;
  // Positions count from 1, and the comma fold binds the texts from left to right: two texts take
  // 1 and 2, and the integer takes 3.
  int position = 0;
  (statement.bind(++position, std::string_view(texts)), ...);
  return statement.bind(++position, last).run();
}

// Runs kInsertUser or kUpdateUser. Both return the name of the row they wrote, so no row means
// that nothing was written: the caller says through `none` whether that is kTaken or kMissing.
// That outcome is not logged; other errors are.
template <typename Connection>
UserWrite writeUser(Connection& db, const Sql& sql, const User& user, UserWrite none) {
  StatementOf<Connection> statement;
  Status status = db.prepare(sqlFor<Connection>(sql), statement);
  std::string name;
  if (status.ok) {
    status = statement.bind(1, user.name)
                 .bind(2, roleName(user.role))
                 .bind(3, user.passwordHash)
                 .bind(4, int64_t{user.disabled ? 1 : 0})
                 .queryRow([&](auto& row) { row.text(name); });
  }
  if (status.ok) return UserWrite::kStored;
  if (status.error == kNoRowsError) return none;
  logLine(status.error);
  return UserWrite::kFailed;
}

}  // namespace

bool findUser(Session& session, std::string_view name, std::optional<User>& user) {
  user.reset();
  return onEngine(session, [&]<typename Connection>(Connection& db) {
    StatementOf<Connection> find;
    Status status = db.prepare(sqlFor<Connection>(kFindUser), find);
    // Filled apart from `user`, which is set only once the query has succeeded.
    User read;
    if (status.ok) status = find.bind(1, name).queryRow([&](auto& row) { (void)readUser(row, read); });
    if (status.ok) {
      user = std::move(read);
      return true;
    }
    // No row is an answer and not a failure: true, with `user` left empty and nothing logged.
    return status.error == kNoRowsError || logged(status);
  });
}

// Pages by name instead of by offset: the last name of one page is the `after` of the next. With
// ann, bob and cid and a limit of 2, an empty `after` gives ann and bob, and bob then gives cid.
// After a failure midway, `users` keeps the rows already read.
bool listUsers(Session& session, std::string_view after, int64_t limit, std::vector<User>& users) {
  users.clear();
  return onEngine(session, [&]<typename Connection>(Connection& db) {
    StatementOf<Connection> list;
    Status status = db.prepare(sqlFor<Connection>(kListUsers), list);
    if (status.ok) {
      status = list.bind(1, after).bind(2, limit).forEachRow([&](auto& row) {
        (void)readUser(row, users.emplace_back());
      });
    }
    return logged(status);
  });
}

UserWrite insertUser(Session& session, const User& user) {
  return onEngine(session, [&]<typename Connection>(Connection& db) {
    return writeUser(db, kInsertUser, user, UserWrite::kTaken);
  });
}

UserWrite updateUser(Session& session, const User& user) {
  return onEngine(session, [&]<typename Connection>(Connection& db) {
    return writeUser(db, kUpdateUser, user, UserWrite::kMissing);
  });
}

UserWrite storeUser(Session& session, const User& user, bool create, bool endSessions,
                    const Actor& actor, std::string_view change) {
  return onEngine(session, [&]<typename Connection>(Connection& db) {
    if (!logged(db.begin())) return UserWrite::kFailed;
    UserWrite written = create ? writeUser(db, kInsertUser, user, UserWrite::kTaken)
                               : writeUser(db, kUpdateUser, user, UserWrite::kMissing);
    // Each further step runs only while `written` is still kStored, so the first failure skips the
    // rest, the commit included, and falls through to the rollback.
    if (written == UserWrite::kStored && endSessions && !deleteSessionsOf(session, user.name))
      written = UserWrite::kFailed;
    if (written == UserWrite::kStored && !appendJournal(session, actor, change))
      written = UserWrite::kFailed;
    if (written == UserWrite::kStored && !logged(db.commit())) written = UserWrite::kFailed;
    // kTaken and kMissing end here too. SQLite can roll a transaction back by itself on some
    // errors, such as a full disk, so the rollback is sent only while one is open.
    if (written != UserWrite::kStored && db.inTransaction()) (void)db.rollback();
    return written;
  });
}

bool insertSession(Session& session, std::string_view id, std::string_view name, int64_t now) {
  return onEngine(session, [&]<typename Connection>(Connection& db) {
    // runWith takes the integer first but binds it last: id is 1, name 2, now 3.
    return logged(runWith(db, kInsertSession, now, id, name));
  });
}

bool findSession(Session& session, std::string_view id, std::optional<StoredSession>& found) {
  found.reset();
  return onEngine(session, [&]<typename Connection>(Connection& db) {
    StatementOf<Connection> find;
    Status status = db.prepare(sqlFor<Connection>(kFindSession), find);
    StoredSession read;
    if (status.ok) {
      status = find.bind(1, id).queryRow([&](auto& row) { row.text(read.name).integer(read.lastSeen); });
    }
    if (status.ok) {
      found = std::move(read);
      return true;
    }
    return status.error == kNoRowsError || logged(status);
  });
}

bool touchSession(Session& session, std::string_view id, int64_t now) {
  return onEngine(session, [&]<typename Connection>(Connection& db) {
    return logged(runWith(db, kTouchSession, now, id));
  });
}

bool deleteSession(Session& session, std::string_view id) {
  return onEngine(session, [&]<typename Connection>(Connection& db) {
    StatementOf<Connection> remove;
    Status status = db.prepare(sqlFor<Connection>(kDeleteSession), remove);
    if (status.ok) status = remove.bind(1, id).run();
    return logged(status);
  });
}

// storeUser calls this inside its own transaction, so it must not begin or commit one itself.
bool deleteSessionsOf(Session& session, std::string_view name) {
  return onEngine(session, [&]<typename Connection>(Connection& db) {
    StatementOf<Connection> remove;
    Status status = db.prepare(sqlFor<Connection>(kDeleteSessionsOf), remove);
    if (status.ok) status = remove.bind(1, name).run();
    return logged(status);
  });
}

// The bound itself is kept: with `before` at 1000, a session last seen at 999 goes and one at 1000
// stays.
bool deleteSessionsIdleSince(Session& session, int64_t before) {
  return onEngine(session, [&]<typename Connection>(Connection& db) {
    return logged(runWith(db, kDeleteIdleSessions, before));
  });
}

}  // namespace possum::access
