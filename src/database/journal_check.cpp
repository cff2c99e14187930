#include "database/journal_check.h"

#include <vector>

#include "database/engine.h"
#include "database/journal.h"

namespace possum {
namespace {

struct CheckSql {
  std::string_view page;
  std::string_view pending;
};

// Page by page through the unique index on seq, so a long journal is never held whole.
constexpr CheckSql kSqliteSql{
    "SELECT seq, at, route, userName, change, coalesce(hash, '') FROM journal "
    "WHERE seq > ? ORDER BY seq LIMIT ?",
    "SELECT count(*) FROM journal WHERE seq IS NULL",
};

constexpr CheckSql kPostgresSql{
    "SELECT seq, at, route, userName, change, coalesce(hash, '') FROM journal "
    "WHERE seq > $1 ORDER BY seq LIMIT $2",
    "SELECT count(*) FROM journal WHERE seq IS NULL",
};

constexpr int64_t kPage = 1000;

}  // namespace

JournalCheck checkJournal(Session& session) {
  JournalCheck check;
  check.head = kJournalGenesis;
  return onEngine(session, [&]<typename Connection>(Connection& db) {
    const CheckSql& sql = forEngine<Connection>(kSqliteSql, kPostgresSql);
    // On PostgreSQL the pages are read in one snapshot, which holds back no writer. SQLite
    // reads page by page: a read transaction over the whole walk would hold back every writer
    // of a file in rollback-journal mode for as long.
    bool snapshot = false;
    if constexpr (std::is_same_v<Connection, PgDb>) {
      if (!db.inTransaction()) {
        // A BEGIN that fails leaves the reason to the first read, which fails with it.
        (void)db.exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
        snapshot = db.inTransaction();
      }
    }
    StatementOf<Connection> pending;
    Status status = db.prepare(sql.pending, pending);
    if (status.ok) status = pending.queryRow([&](auto& row) { row.integer(check.pending); });

    StatementOf<Connection> page;
    if (status.ok) status = db.prepare(sql.page, page);
    int64_t last = 0;
    bool more = status.ok;
    while (more && check.broken == 0) {
      std::vector<JournalEntry> entries;
      status = page.bind(1, last).bind(2, kPage).forEachRow([&](auto& row) {
        JournalEntry& entry = entries.emplace_back();
        row.integer(entry.seq)
            .text(entry.time)
            .text(entry.route)
            .text(entry.user)
            .text(entry.change)
            .text(entry.hash);
      });
      if (!status.ok) break;
      more = static_cast<int64_t>(entries.size()) == kPage;
      for (const JournalEntry& entry : entries) {
        const int64_t expected = last + 1;
        if (entry.seq != expected) {
          check.broken = expected;
          check.problem = "entry " + std::to_string(expected) +
                          " is missing: the chain goes on at entry " + std::to_string(entry.seq);
          break;
        }
        const std::string hash = journalEntryHash(entry.seq, entry.time, entry.route, entry.user,
                                                  entry.change, check.head);
        if (hash != entry.hash) {
          check.broken = entry.seq;
          check.problem = "entry " + std::to_string(entry.seq) +
                          " does not hold the hash of its content after the entry before it: "
                          "it was changed or moved, or the entry before it was";
          break;
        }
        check.head = entry.hash;
        check.sealed = entry.seq;
        last = entry.seq;
      }
    }
    if (snapshot) (void)db.rollback();
    if (!status.ok) {
      check.problem = status.error;
      return check;
    }
    check.read = true;
    check.intact = check.broken == 0;
    return check;
  });
}

}  // namespace possum
