#include "database/postgres_database.h"

#include "database/postgres.h"
#include "database/postgres_sale.h"

namespace possum {
namespace {

constexpr std::string_view kNoFreeConnection =
    "no free PostgreSQL connection within 5 s: every connection of the pool is in use";

}  // namespace

PostgresDatabase::PostgresDatabase(std::string conninfo, std::size_t poolSize)
    : conninfo_(std::move(conninfo)), poolSize_(poolSize == 0 ? 1 : poolSize) {}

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
  {
    std::unique_lock lock(mutex_);
    const bool turn =
        freed_.wait_for(lock, kPoolWait, [&] { return !idle_.empty() || open_ < poolSize_; });
    if (!turn) {
      // A connection that never opens carries the reason to every statement of the session.
      return std::make_unique<PgDb>(PgDb::Failed{std::string(kNoFreeConnection)});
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
  return std::make_unique<PgDb>(conninfo_);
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
