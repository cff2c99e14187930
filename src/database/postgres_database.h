// The access interface over one PostgreSQL database, shared by every possum server of a
// chain: a bounded pool of connections per process. A session borrows a connection and gives
// it back when it ends; a connection found broken, or left inside a transaction, is closed
// instead, and the next session that needs one connects afresh, so the server recovers by
// itself once the database is back. Writers take no turn here: the server orders them by its
// own row locks, and each store that writes locks what it reads.
//
// A connection string that asks for a writable server (libpq's target_session_attrs=read-write
// or primary, usually with several hosts: a primary and its standbys) tells the pool that a
// server may fail over: a session that finds no writable server tries again until one answers,
// as a primary's standby is promoted, within the same bound as the wait for a free connection.
// Without it a connection that cannot be made fails its session at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "database/access.h"

namespace possum {

class PgDb;

class PostgresDatabase final : public Database {
 public:
  // Connections per process at most; two servers on one database take twice as many.
  static constexpr std::size_t kDefaultPoolSize = 16;
  // How long a session waits for a free connection before it fails, as SQLite waits for a lock.
  static constexpr std::chrono::milliseconds kPoolWait{5000};

  // How long a session that waits for a writable server pauses between two tries.
  static constexpr std::chrono::milliseconds kReconnectPause{50};

  explicit PostgresDatabase(std::string conninfo, std::size_t poolSize = kDefaultPoolSize,
                            std::chrono::milliseconds wait = kPoolWait);
  ~PostgresDatabase() override;

  Session read() override;
  // Takes no turn and sets no deadline: the wait for a free connection has its own bound,
  // and a row lock is waited for as long as the server lets it be.
  Session writeUntil(std::chrono::steady_clock::time_point deadline) override;
  // Each sale in a transaction of its own; one whose COMMIT got no answer is looked up on a
  // connection of its own (postgres_sale.h).
  SaleOutcome recordSale(const SaleStatements& statements) override;

  const std::string& conninfo() const { return conninfo_; }
  // Whether a session waits for a writable server that cannot be reached now.
  bool waitsForWritableServer() const { return waitsForWritable_; }
  // Connections open now, borrowed or idle.
  std::size_t openConnections() const;

 private:
  friend class PgLease;
  std::unique_ptr<PgDb> take();
  // A new connection; tried again until `deadline` while it fails and the string asks for a
  // writable server.
  std::unique_ptr<PgDb> connect(std::chrono::steady_clock::time_point deadline) const;
  void giveBack(std::unique_ptr<PgDb> db);

  const std::string conninfo_;
  const std::size_t poolSize_;
  const std::chrono::milliseconds wait_;
  const bool waitsForWritable_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<PgDb>> idle_;
  std::size_t open_ = 0;  // idle ones and borrowed ones, and those being connected
};

// One borrowed connection; it goes back to its pool when the lease ends.
class PgLease {
 public:
  PgLease(PostgresDatabase* pool, std::unique_ptr<PgDb> db);
  ~PgLease();
  PgLease(const PgLease&) = delete;
  PgLease& operator=(const PgLease&) = delete;

  PgDb& db() { return *db_; }

 private:
  PostgresDatabase* pool_;
  std::unique_ptr<PgDb> db_;
};

}  // namespace possum
