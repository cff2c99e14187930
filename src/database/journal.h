// The shop's journal: every change to the shop's data, through any route, appends one entry in
// the transaction that makes the change, naming the route, the user and what changed.
#pragma once

#include <string>
#include <string_view>

#include "database/session.h"

namespace possum {

// Who makes a change, and through which route ("POST /invoice",
// "PATCH /api/v1/products/{id}"): the user's name and the role they were accepted with
// ("till", "manager", "owner").
struct Actor {
  std::string route;
  std::string user;
  std::string role;
};

// Appends one entry for `change` (a JSON object saying what changed: what was stored, the
// fields changed with their old and new values, or what was removed) inside the session's open
// transaction, so that the entry is stored exactly when the change is. False, after logging
// why, when it could not be written: the caller then rolls the change back.
[[nodiscard]] bool appendJournal(Session& session, const Actor& actor, std::string_view change);

}  // namespace possum
