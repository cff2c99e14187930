#include "database/postgres_database.h"

#include <cstdio>
#include <thread>

#include "database/database_metrics.h"
#include "database/postgres.h"
#include "database/postgres_sale.h"

namespace possum {
namespace {

std::string noFreeConnection(std::chrono::milliseconds wait) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%g", static_cast<double>(wait.count()) / 1000);
  return std::string("no free PostgreSQL connection within ") + seconds +
         " s: every connection of the pool is in use";
}

}  // namespace

PostgresDatabase::PostgresDatabase(std::string conninfo, std::size_t poolSize,
                                   std::chrono::milliseconds wait)
    : conninfo_(std::move(conninfo)),
      poolSize_(poolSize == 0 ? 1 : poolSize),
      wait_(wait),
      waitsForWritable_(asksForWritableServer(conninfo_)) {}

PostgresDatabase::~PostgresDatabase() = default;

Session PostgresDatabase::read() { return Session(std::make_unique<PgLease>(this, take())); }

Session PostgresDatabase::writeUntil(std::chrono::steady_clock::time_point) {
  return Session(std::make_unique<PgLease>(this, take()));
}

SaleOutcome PostgresDatabase::recordSale(const SaleStatements& statements) {
  Session session = write();
  return commitPostgresSale(session, statements, conninfo_);
}

std::size_t PostgresDatabase::openConnections() const {
  std::lock_guard lock(mutex_);
  return open_;
}

std::unique_ptr<PgDb> PostgresDatabase::take() {
  const auto began = std::chrono::steady_clock::now();
  const auto deadline = began + wait_;
  // Observed once the pool's mutex is let go, whichever way this returns: a scrape's own reads
  // may need that mutex while the registry's is held.
  struct ObserveWait {
    uint64_t micros = 0;
    ~ObserveWait() { databaseMetrics().poolWait.observe(micros); }
  } observe;
  {
    std::unique_lock lock(mutex_);
    const bool turn =
        freed_.wait_until(lock, deadline, [&] { return !idle_.empty() || open_ < poolSize_; });
    observe.micros = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                               std::chrono::steady_clock::now() - began)
                                               .count());
    if (!turn) {
      // A connection that never opens carries the reason to every statement of the session.
      return std::make_unique<PgDb>(PgDb::Failed{noFreeConnection(wait_)});
    }
    while (!idle_.empty()) {
      std::unique_ptr<PgDb> db = std::move(idle_.back());
      idle_.pop_back();
      if (db->stillConnected()) return db;
      --open_;  // the server ended it while it waited; a fresh one replaces it
    }
    ++open_;
  }
  // Connecting takes a round trip or more; others may take and give back meanwhile.
  return connect(deadline);
}

std::unique_ptr<PgDb> PostgresDatabase::connect(
    std::chrono::steady_clock::time_point deadline) const {
  for (;;) {
    auto db = std::make_unique<PgDb>(conninfo_);
    // A failed try keeps its place in the pool: the session holds it until it gives up.
    if (db->isOpen() || !waitsForWritable_ ||
        std::chrono::steady_clock::now() + kReconnectPause >= deadline) {
      return db;
    }
    std::this_thread::sleep_for(kReconnectPause);
  }
}

void PostgresDatabase::giveBack(std::unique_ptr<PgDb> db) {
  // A connection that broke, or that a store left inside a transaction, is not handed on.
  const bool keep = db->idle();
  const bool counted = !db->neverCounted();
  if (!keep) db.reset();  // closed outside the lock
  std::lock_guard lock(mutex_);
  if (keep) {
    idle_.push_back(std::move(db));
  } else if (counted) {
    --open_;
  }
  freed_.notify_one();
}

PgLease::PgLease(PostgresDatabase* pool, std::unique_ptr<PgDb> db)
    : pool_(pool), db_(std::move(db)) {}

PgLease::~PgLease() { pool_->giveBack(std::move(db_)); }

}  // namespace possum
