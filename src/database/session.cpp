/*
 * Holds a SQLite handle or a borrowed PostgreSQL connection and passes it on by moves. The
 * destructor and move assignment both go through endHandle, so the handle reaches its keeper or
 * closes before the write turn goes.
 */
#include "database/session.h"

#include "database/postgres.h"
#include "database/postgres_database.h"
#include "database/sqlite.h"
#include "database/write_queue.h"

#include <utility>

namespace possum {

Session::Session(std::unique_ptr<Db> db) : db_(std::move(db)) {}

Session::Session(std::unique_ptr<Db> db, std::unique_ptr<WriteTurn> turn)
    : turn_(std::move(turn)), db_(std::move(db)) {}

Session::Session(std::unique_ptr<Db> db, HandleKeeper* keeper, std::unique_ptr<WriteTurn> turn)
    : turn_(std::move(turn)), db_(std::move(db)), keeper_(keeper) {}

// The lease must not be null. pg_ points at what the lease hands out, so lease_ has to be
// declared, and thus initialized, before it.
Session::Session(std::unique_ptr<PgLease> lease)
    : lease_(std::move(lease)), pg_(&lease_->db()) {}

// The raw pointers are nulled in `other`, so that its end gives nothing back.
Session::Session(Session&& other) noexcept
    : turn_(std::move(other.turn_)),
      db_(std::move(other.db_)),
      keeper_(std::exchange(other.keeper_, nullptr)),
      lease_(std::move(other.lease_)),
      pg_(std::exchange(other.pg_, nullptr)) {}

Session& Session::operator=(Session&& other) noexcept {
  if (this != &other) {
    endHandle();  // the handle is done with before the turn goes
    turn_ = std::move(other.turn_);
    db_ = std::move(other.db_);
    keeper_ = std::exchange(other.keeper_, nullptr);
    lease_ = std::move(other.lease_);
    pg_ = std::exchange(other.pg_, nullptr);
  }
  return *this;
}

Session::~Session() { endHandle(); }

void Session::endHandle() {
  if (keeper_ != nullptr && db_ != nullptr) keeper_->giveBack(std::move(db_));
  db_.reset();
  keeper_ = nullptr;
}

}  // namespace possum
