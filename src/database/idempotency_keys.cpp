/*
 * Keeps one database row per user and key, which moves through a short life. claimIdempotencyKey
 * writes the row with no status, inside the caller's transaction. keepIdempotentAnswer later fills
 * in status, headers and body, matching the row by the claim's token. findIdempotencyKey reads the
 * row back in either state, and forgetIdempotencyKeys deletes rows by age. Each of them picks its
 * engine's SQL text, binds by position and passes the outcome through logged().
 */
#include "database/idempotency_keys.h"

#include "core/log.h"
#include "database/engine.h"
#include "database/status.h"

namespace possum {
namespace {

// Each statement's SQLite text, then its PostgreSQL text.
struct Sql {
  std::string_view sqlite;
  std::string_view postgres;
};

// A key held by a transaction that has not ended makes PostgreSQL wait for it here: the key
// then stands (no row comes back) or, rolled back, is free and this insert takes it. A change
// that journals several entries claims its key with each: the row with its own token is its.
constexpr Sql kClaim{
    "INSERT INTO idempotency_keys (userName, idemKey, request, token, madeAt) "
    "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (userName, idemKey) DO UPDATE SET "
    "request = excluded.request, token = excluded.token, madeAt = excluded.madeAt, "
    "status = NULL, headers = NULL, body = NULL "
    "WHERE idempotency_keys.madeAt < ?6 OR idempotency_keys.token = ?4 RETURNING 1",
    "INSERT INTO idempotency_keys (userName, idemKey, request, token, madeAt) "
    "VALUES ($1, $2, $3, $4, $5) ON CONFLICT (userName, idemKey) DO UPDATE SET "
    "request = excluded.request, token = excluded.token, madeAt = excluded.madeAt, "
    "status = NULL, headers = NULL, body = NULL "
    "WHERE idempotency_keys.madeAt < $6 OR idempotency_keys.token = $4 RETURNING 1"};
// A key without its answer has a NULL status, read here as 0. The age test complements the one in
// kClaim: with a cutoff of 13600, a row made at 13600 is found here and refused to a new claim,
// while one made at 13599 is invisible here and free to be taken over.
constexpr Sql kFind{
    "SELECT request, coalesce(status, 0), coalesce(headers, ''), coalesce(body, '') "
    "FROM idempotency_keys WHERE userName = ? AND idemKey = ? AND madeAt >= ?",
    "SELECT request, coalesce(status, 0), coalesce(headers, ''), coalesce(body, '') "
    "FROM idempotency_keys WHERE userName = $1 AND idemKey = $2 AND madeAt >= $3"};
// The token keeps a request from answering a key that another one has since taken over, and
// "status IS NULL" lets only the first answer in. Otherwise the update matches no row.
constexpr Sql kKeep{
    "UPDATE idempotency_keys SET status = ?1, headers = ?2, body = ?3 "
    "WHERE userName = ?4 AND idemKey = ?5 AND token = ?6 AND status IS NULL",
    "UPDATE idempotency_keys SET status = $1, headers = $2, body = $3 "
    "WHERE userName = $4 AND idemKey = $5 AND token = $6 AND status IS NULL"};
constexpr Sql kForget{"DELETE FROM idempotency_keys WHERE madeAt < ?",
                      "DELETE FROM idempotency_keys WHERE madeAt < $1"};

// Connection cannot be deduced from the argument, so callers name it explicitly.
template <typename Connection>
std::string_view sqlFor(const Sql& sql) {
  return forEngine<Connection>(sql.sqlite, sql.postgres);
}

// `what` is the verb part of the message, placed between "Cannot" and "an idempotency key:".
bool logged(const Status& status, std::string_view what) {
  if (!status.ok) log("Cannot", what, "an idempotency key:", status.error);
  return status.ok;
}

}  // namespace

// Learns the outcome from the number of rows RETURNING yields: one when the key was inserted or
// updated, none when the conflicting row failed the WHERE and stayed as it was.
bool claimIdempotencyKey(Session& session, IdempotencyClaim& claim) {
  // Both flags are cleared first because the same claim may come back with another try of its
  // change.
  claim.claimed = false;
  claim.held = false;
  // Rows made before this moment may be taken over: a claim at 200000 gives 200000 - 86400 =
  // 113600.
  const int64_t expired = claim.at - kIdempotencyKeep.count();
  int rows = 0;
  const Status status = onEngine(session, [&]<typename Connection>(Connection& db) {
    StatementOf<Connection> insert;
    Status result = db.prepare(sqlFor<Connection>(kClaim), insert);
    if (result.ok) {
      result = insert.bind(1, claim.user)
                   .bind(2, claim.key)
                   .bind(3, claim.request)
                   .bind(4, claim.token)
                   .bind(5, claim.at)
                   .bind(6, expired)
                   .forEachRow([&](auto&) { ++rows; });
    }
    return result;
  });
  // Both flags are still false here, which lets a caller tell a database failure from a key held
  // by another request.
  if (!logged(status, "store")) return false;
  claim.claimed = rows == 1;
  claim.held = rows == 0;
  if (claim.held)
    log("The idempotency key of this change is held by another request of", claim.user);
  return claim.claimed;
}

// Fills `kept` from the row handler, so when no row matches, `kept` stays as the caller passed it.
KeyFound findIdempotencyKey(Session& session, std::string_view user, std::string_view key,
                            int64_t now, KeptRequest& kept) {
  bool found = false;
  const Status status = onEngine(session, [&]<typename Connection>(Connection& db) {
    StatementOf<Connection> find;
    Status result = db.prepare(sqlFor<Connection>(kFind), find);
    if (result.ok) {
      int64_t answered = 0;
      result = find.bind(1, user)
                   .bind(2, key)
                   .bind(3, now - kIdempotencyKeep.count())
                   .forEachRow([&](auto& row) {
                     row.text(kept.request).integer(answered).text(kept.headers).text(kept.body);
                     kept.status = static_cast<int>(answered);
                     found = true;
                   });
    }
    return result;
  });
  // A failure outranks `found`: a row may have been read before the error, and `kept` is then not
  // to be relied on.
  if (!logged(status, "read")) return KeyFound::kFailed;
  return found ? KeyFound::kYes : KeyFound::kNo;
}

// The result tells whether the statement ran; how many rows it changed is not looked at.
bool keepIdempotentAnswer(Session& session, const IdempotencyClaim& claim, int status,
                          std::string_view headers, std::string_view body) {
  return logged(onEngine(session,
                         [&]<typename Connection>(Connection& db) {
                           StatementOf<Connection> keep;
                           Status result = db.prepare(sqlFor<Connection>(kKeep), keep);
                           if (result.ok) {
                             result = keep.bind(1, int64_t{status})
                                          .bind(2, headers)
                                          .bind(3, body)
                                          .bind(4, claim.user)
                                          .bind(5, claim.key)
                                          .bind(6, claim.token)
                                          .run();
                           }
                           return result;
                         }),
                "keep the answer of");
}

// Deletes across all users, answered or not. A `before` later than now minus kIdempotencyKeep
// would drop keys still in force, and a repeated request could then claim its key anew.
bool forgetIdempotencyKeys(Session& session, int64_t before) {
  return logged(onEngine(session,
                         [&]<typename Connection>(Connection& db) {
                           StatementOf<Connection> forget;
                           Status result = db.prepare(sqlFor<Connection>(kForget), forget);
                           if (result.ok) result = forget.bind(1, before).run();
                           return result;
                         }),
                "forget");
}

}  // namespace possum
