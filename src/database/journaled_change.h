// A change of the shop's data together with its journal entry: one transaction holds both, so
// that the entry is stored exactly when the change is.
#pragma once

#include <string>

#include "core/log.h"
#include "database/journal.h"
#include "database/session.h"
#include "database/status.h"

namespace possum {

// Runs `change(what)`, which makes the change and sets `what` to the JSON of what changed (left
// empty when nothing did, and then nothing is journaled), and appends the entry, in a
// transaction of its own, or inside the caller's when the session is in one already (the
// caller then commits or rolls back). For an actor without a route the change runs as it
// would without a journal: no transaction is opened for it and nothing is appended. False,
// after logging why and rolling back the transaction it opened, when the change, the entry or
// the commit failed.
template <typename Connection, typename Change>
bool journaledChange(Session& session, Connection& db, const Actor& actor, Change&& change) {
  std::string what;
  if (actor.route.empty()) {
    Status status = change(what);
    if (!status.ok) logLine(status.error);
    return status.ok;
  }
  const bool own = !db.inTransaction();
  Status status = own ? db.begin() : Status{};
  if (status.ok) status = change(what);
  if (!status.ok) logLine(status.error);
  bool ok = status.ok && (what.empty() || appendJournal(session, actor, what));
  if (own && ok) {
    if (status = db.commit(); !status.ok) {
      logLine(status.error);
      ok = false;
    }
  }
  if (own && !ok) (void)db.rollback();
  return ok;
}

}  // namespace possum
