#include "database/journal.h"

#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>

#include "core/log.h"
#include "database/engine.h"
#include "database/idempotency_keys.h"

namespace possum {
namespace {

struct JournalSql {
  std::string_view insert;
  std::string_view head;
  std::string_view pending;
  std::string_view seal;
  std::string_view anyPending;
  std::string_view sealerLock;    // empty where writers take turns anyway
  std::string_view sealerUnlock;
  std::string_view page;
  std::string_view length;
};

constexpr JournalSql kSqliteSql{
    "INSERT INTO journal(at, route, userName, change) VALUES (?, ?, ?, ?)",
    "SELECT seq, hash FROM journal WHERE seq IS NOT NULL ORDER BY seq DESC LIMIT 1",
    "SELECT id, at, route, userName, change FROM journal WHERE seq IS NULL ORDER BY id LIMIT ?",
    "UPDATE journal SET seq = ?, hash = ? WHERE id = ? AND seq IS NULL RETURNING id",
    "SELECT EXISTS (SELECT 1 FROM journal WHERE seq IS NULL)",
    "",
    "",
    "SELECT id, coalesce(seq, 0), at, route, userName, change, coalesce(hash, '') FROM journal "
    "WHERE id < ? ORDER BY id DESC LIMIT ?",
    // The last place, from the end of seq's unique index: one short read at any length.
    "SELECT coalesce(max(seq), 0) FROM journal",
};

// The writer's insert takes the next entry number from the table's sequence, which no
// transaction waits for, and touches no row another writer touches. The sealers take turns
// under an advisory lock of the session (pg_try: one that finds it taken leaves the work to the
// one holding it, which seals whatever it sees committed, or to its own next round), and a
// batch is sealed by one statement, in its own implicit transaction: all of the batch or none
// of it, in one round trip, with no transaction of the sealer left open while it hashes. A
// connection that breaks takes the lock with it.
constexpr JournalSql kPostgresSql{
    "INSERT INTO journal(at, route, userName, change) VALUES ($1, $2, $3, $4)",
    "SELECT seq, hash FROM journal WHERE seq IS NOT NULL ORDER BY seq DESC LIMIT 1",
    "SELECT id, at, route, userName, change FROM journal WHERE seq IS NULL ORDER BY id "
    "LIMIT $1",
    "UPDATE journal AS j SET seq = s.seq, hash = s.hash "
    "FROM unnest($1::bigint[], $2::bigint[], $3::text[]) AS s(id, seq, hash) "
    "WHERE j.id = s.id AND j.seq IS NULL RETURNING j.id",
    "SELECT EXISTS (SELECT 1 FROM journal WHERE seq IS NULL)",
    "SELECT pg_try_advisory_lock(7165064)",
    "SELECT pg_advisory_unlock(7165064)",
    "SELECT id, coalesce(seq, 0), at, route, userName, change, coalesce(hash, '') FROM journal "
    "WHERE id < $1 ORDER BY id DESC LIMIT $2",
    "SELECT coalesce(max(seq), 0) FROM journal",
};

template <typename Connection>
const JournalSql& sqlOf() {
  return forEngine<Connection>(kSqliteSql, kPostgresSql);
}

std::string utcNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(millis));
  return text;
}

void appendField(std::string& out, std::string_view field) {
  out += std::to_string(field.size());
  out += ':';
  out += field;
  out += '\n';
}

// Seals the committed unsealed entries, at most `limit` (no bound when negative), inside the
// caller's transaction, and adds how many to `sealed`.
template <typename Connection>
Status sealPending(Connection& db, int64_t limit, int64_t& sealed) {
  const JournalSql& sql = sqlOf<Connection>();
  int64_t seq = 0;
  std::string previous = kJournalGenesis;
  StatementOf<Connection> head;
  Status status = db.prepare(sql.head, head);
  if (status.ok) {
    status = head.forEachRow([&](auto& row) { row.integer(seq).text(previous); });
  }
  if (!status.ok) return status;

  std::vector<JournalEntry> pending;
  StatementOf<Connection> select;
  status = db.prepare(sql.pending, select);
  if (status.ok) {
    status = select.bind(1, limit).forEachRow([&](auto& row) {
      JournalEntry& entry = pending.emplace_back();
      row.integer(entry.number)
          .text(entry.time)
          .text(entry.route)
          .text(entry.user)
          .text(entry.change);
    });
  }
  if (!status.ok || pending.empty()) return status;

  struct Seal {
    int64_t number;
    int64_t seq;
    std::string hash;
  };
  std::vector<Seal> seals;
  for (const JournalEntry& entry : pending) {
    ++seq;
    std::string hash =
        journalEntryHash(seq, entry.time, entry.route, entry.user, entry.change, previous);
    previous = hash;
    seals.push_back({entry.number, seq, std::move(hash)});
  }

  // Sealers take turns, so an entry sealed meanwhile means a sealer outside that order: its
  // seal stands, and this one fails rather than chain past it.
  int64_t updated = 0;
  StatementOf<Connection> seal;
  status = db.prepare(sql.seal, seal);
  if constexpr (std::is_same_v<Connection, PgDb>) {
    // Arrays of integers and of hex digits: literals that need no quoting.
    std::string numbers = "{", places = "{", hashes = "{";
    for (const Seal& s : seals) {
      const char* comma = &s == &seals.front() ? "" : ",";
      numbers += comma + std::to_string(s.number);
      places += comma + std::to_string(s.seq);
      hashes += comma + s.hash;
    }
    numbers += "}";
    places += "}";
    hashes += "}";
    if (status.ok) {
      status = seal.bind(1, numbers).bind(2, places).bind(3, hashes).forEachRow([&](auto&) {
        ++updated;
      });
    }
  } else {
    for (const Seal& s : seals) {
      if (!status.ok) break;
      status = seal.bind(1, s.seq).bind(2, s.hash).bind(3, s.number).forEachRow([&](auto&) {
        ++updated;
      });
    }
  }
  if (status.ok && updated != static_cast<int64_t>(seals.size())) {
    status = Status::failure(std::to_string(seals.size() - static_cast<std::size_t>(updated)) +
                             " journal entries were sealed by another sealer meanwhile");
  }
  if (status.ok) sealed += updated;
  return status;
}

}  // namespace

const std::string kJournalGenesis(64, '0');

std::string journalEntryHash(int64_t seq, std::string_view time, std::string_view route,
                             std::string_view user, std::string_view change,
                             std::string_view previous) {
  std::string content = "possum journal 1\n";
  appendField(content, std::to_string(seq));
  appendField(content, time);
  appendField(content, route);
  appendField(content, user);
  appendField(content, change);
  appendField(content, previous);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(content.data(), content.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
    return {};  // matches no stored hash, so a check reports the entry rather than passing it
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

bool appendJournal(Session& session, const Actor& actor, std::string_view change) {
  if (actor.route.empty()) return true;
  const bool appended = onEngine(session, [&]<typename Connection>(Connection& db) {
    Status status;
    if (!db.inTransaction()) {
      status = Status::failure("no transaction is open to append it to");
    }
    const std::string time = utcNow();
    StatementOf<Connection> insert;
    if (status.ok) status = db.prepare(sqlOf<Connection>().insert, insert);
    if (status.ok) {
      // The person as the entry names them: the user's name, and the role they acted in.
      const std::string user = actor.role.empty() ? actor.user : actor.user + " (" + actor.role + ")";
      status = insert.bind(1, time).bind(2, actor.route).bind(3, user).bind(4, change).run();
    }
    // One writer at a time has a SQLite file, so the entry takes its place in the chain at
    // once, in the change's transaction, and no entry is ever seen unsealed there.
    if constexpr (!std::is_same_v<Connection, PgDb>) {
      int64_t sealed = 0;
      if (status.ok) status = sealPending(db, -1, sealed);
    }
    if (!status.ok) {
      log("Cannot append to the journal for", actor.route + ":", status.error);
      return false;
    }
    return true;
  });
  return appended &&
         (actor.idempotency == nullptr || claimIdempotencyKey(session, *actor.idempotency));
}

int64_t sealJournal(Session& session, int64_t limit, std::string* error) {
  return onEngine(session, [&]<typename Connection>(Connection& db) -> int64_t {
    const JournalSql& sql = sqlOf<Connection>();
    int64_t sealed = 0;
    std::string any;
    Status status = db.forEachRow(sql.anyPending, [&](auto& row) { row.text(any); });
    // SQLite answers 1, PostgreSQL t.
    if (status.ok && any != "1" && any != "t") return int64_t{0};
    if (!status.ok) {
      // reported below
    } else if constexpr (std::is_same_v<Connection, PgDb>) {
      std::string locked;
      status = db.execQueryRow(sql.sealerLock, [&](auto& row) { row.text(locked); });
      if (status.ok && locked == "t") {
        status = sealPending(db, limit, sealed);
        // Given back whatever became of the seal; a broken connection has lost it already.
        (void)db.exec(sql.sealerUnlock);
      }
    } else {
      status = db.exec("BEGIN IMMEDIATE");
      if (status.ok) status = sealPending(db, limit, sealed);
      if (status.ok) status = db.commit();
      if (!status.ok && db.inTransaction()) (void)db.rollback();
    }
    if (!status.ok) {
      if (error != nullptr) {
        *error = status.error;
      } else {
        log("Cannot seal the journal:", status.error);
      }
      return int64_t{-1};
    }
    return sealed;
  });
}

bool loadJournal(Session& session, int64_t before, int64_t limit, std::vector<JournalEntry>& out) {
  if (before <= 0) before = std::numeric_limits<int64_t>::max();
  return onEngine(session, [&]<typename Connection>(Connection& db) {
    StatementOf<Connection> page;
    Status status = db.prepare(sqlOf<Connection>().page, page);
    if (status.ok) {
      status = page.bind(1, before).bind(2, limit).forEachRow([&](auto& row) {
        JournalEntry& entry = out.emplace_back();
        row.integer(entry.number)
            .integer(entry.seq)
            .text(entry.time)
            .text(entry.route)
            .text(entry.user)
            .text(entry.change)
            .text(entry.hash);
      });
    }
    if (!status.ok) {
      log("Cannot read the journal:", status.error);
      return false;
    }
    return true;
  });
}

int64_t journalLength(Session& session) {
  return onEngine(session, [&]<typename Connection>(Connection& db) {
    int64_t length = -1;
    const Status status =
        db.forEachRow(sqlOf<Connection>().length, [&](auto& row) { row.integer(length); });
    if (!status.ok) {
      log("Cannot read the journal's length:", status.error);
      return int64_t{-1};
    }
    return length;
  });
}

}  // namespace possum
