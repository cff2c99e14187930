// The shop's journal: every change to the shop's data, through any route, appends one entry in
// the transaction that makes the change, naming the route, the user and what changed.
//
// Entries are chained: each sealed entry holds a SHA-256 over its own content and the hash of
// the entry before it, so that changing, removing or reordering an entry breaks the chain at
// that entry (journal_check.h finds where).
//
// An entry is written unsealed (no place in the chain yet) and sealed afterwards, in the order
// in which the sealer finds the entries committed: it gives each the next place (seq, 1, 2, 3
// ... without gaps) and its hash. On SQLite, where one writer at a time has the file, every
// append seals at once, inside the change's own transaction, so there no entry is ever seen
// unsealed. On PostgreSQL, where several servers write at once, a writer only inserts its row
// (an entry number from a sequence, no lock taken on anything shared), and a sealer seals the
// entries after their commit (sealJournal, run by JournalSealer): writers never wait for one
// another over the chain, and a transaction that rolls back takes its unsealed entry with it,
// leaving no gap in the chain to wait for. Only sealers take turns, under an advisory lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "database/session.h"

namespace possum {

// Who makes a change, and through which route ("POST /invoice",
// "PATCH /api/v1/products/{id}"), with the user's name and the role they were accepted with
// ("till", "manager", "owner"). An actor without a route stands for a change made outside the
// shop's routes (the demo data of a first start, a tool, a test setting its stage): that
// change is not journaled.
struct IdempotencyClaim;

struct Actor {
  std::string route;
  std::string user;
  std::string role;
  // The idempotency key the request brought (database/idempotency_keys.h), or null: the entry
  // claims it in the same transaction, and a key held by another request fails the append.
  IdempotencyClaim* idempotency = nullptr;
};

// Appends one entry for `change` (a JSON object saying what changed: what was stored, the
// fields changed with their old and new values, or what was removed) inside the session's open
// transaction, so that the entry is stored exactly when the change is. False, after logging
// why, when it could not be written (or the session is in no transaction): the caller then
// rolls the change back; so also when the actor's idempotency key is held by another request.
// True, writing nothing, for an actor without a route.
[[nodiscard]] bool appendJournal(Session& session, const Actor& actor, std::string_view change);

// One entry as stored. An unsealed entry has seq 0 and an empty hash.
struct JournalEntry {
  int64_t number = 0;  // the entry's number, given when it was written
  int64_t seq = 0;     // its place in the chain, given when it was sealed
  std::string time;    // UTC, ISO 8601 to the millisecond: "2024-05-01T09:30:00.125Z"
  std::string route;
  std::string user;
  std::string change;  // JSON text
  std::string hash;    // SHA-256 in lower-case hex
};

// The hash of the chain before its first entry: 64 zeros.
extern const std::string kJournalGenesis;

// The hash an entry at place `seq` with the given content has after the entry whose hash is
// `previous`: SHA-256, in lower-case hex, over a versioned text that holds each field with its
// length, so that no two different entries give the same text.
std::string journalEntryHash(int64_t seq, std::string_view time, std::string_view route,
                             std::string_view user, std::string_view change,
                             std::string_view previous);

// Seals the entries committed unsealed, oldest entry number first, at most `limit` of them,
// each in the chain after the last sealed entry; returns how many it sealed, or -1 after
// logging why. On PostgreSQL it holds an advisory lock that only sealers take (when another
// sealer holds it, it seals nothing and returns 0) and seals the batch with one statement, all
// of it or none. On SQLite it runs in a write transaction of its own. The session must be in no
// transaction. A journal
// without unsealed entries costs one read and no transaction. With `error` given, the reason
// of a failure goes there instead of the log.
inline constexpr int64_t kSealBatch = 1000;
int64_t sealJournal(Session& session, int64_t limit = kSealBatch, std::string* error = nullptr);

// How many entries the chain holds: the place of its last sealed entry, 0 when there is none.
// Entries not sealed yet are not counted. One short read whatever the length; -1, after
// logging why, when it could not be read.
int64_t journalLength(Session& session);

// Appends to `out` at most `limit` entries with a number below `before` (all when `before` is
// 0), the newest first. False, after logging why, when they could not be read.
[[nodiscard]] bool loadJournal(Session& session, int64_t before, int64_t limit,
                               std::vector<JournalEntry>& out);

}  // namespace possum
