// The users and the browsers' sessions as the database keeps them, on either engine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "access/role.h"
#include "database/journal.h"
#include "database/session.h"

namespace possum::access {

struct User {
  std::string name;
  Role role = Role::kTill;
  std::string passwordHash;
  bool disabled = false;
};

// What became of a write of one user.
enum class UserWrite {
  kStored,
  kTaken,    // an insert found the name taken
  kMissing,  // an update found no user of that name
  kFailed,   // the database failed (logged)
};

// Reads the user called `name` into `user`, or leaves it empty when there is none. False, after
// logging why, when the database failed.
[[nodiscard]] bool findUser(Session& session, std::string_view name, std::optional<User>& user);

// Up to `limit` users whose names sort after `after` (all when empty), by name.
[[nodiscard]] bool listUsers(Session& session, std::string_view after, int64_t limit,
                             std::vector<User>& users);

// Stores a new user; kTaken when the name is taken.
UserWrite insertUser(Session& session, const User& user);
// Replaces the role, hash and disabled mark of the user of that name; kMissing when none.
UserWrite updateUser(Session& session, const User& user);

// Stores `user` as a new one (`create`) or over the one of its name, ends the user's sessions
// when `endSessions`, and journals `change` for `actor`, all in one transaction: all or
// nothing.
UserWrite storeUser(Session& session, const User& user, bool create, bool endSessions,
                    const Actor& actor, std::string_view change);

// One browser session as stored: `id` is the hash of the cookie's token.
struct StoredSession {
  std::string name;
  int64_t lastSeen = 0;
};

[[nodiscard]] bool insertSession(Session& session, std::string_view id, std::string_view name,
                                 int64_t now);
// Reads the session `id` into `found`, empty when there is none.
[[nodiscard]] bool findSession(Session& session, std::string_view id,
                               std::optional<StoredSession>& found);
[[nodiscard]] bool touchSession(Session& session, std::string_view id, int64_t now);
[[nodiscard]] bool deleteSession(Session& session, std::string_view id);
// Ends every session of the user `name`, as a new password or a disabling must.
[[nodiscard]] bool deleteSessionsOf(Session& session, std::string_view name);
// Removes the sessions last used before `before`.
[[nodiscard]] bool deleteSessionsIdleSince(Session& session, int64_t before);

}  // namespace possum::access
