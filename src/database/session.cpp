#include "database/session.h"

#include "database/postgres.h"
#include "database/postgres_database.h"
#include "database/sqlite.h"
#include "database/write_queue.h"

namespace possum {

Session::Session(std::unique_ptr<Db> db) : db_(std::move(db)) {}

Session::Session(std::unique_ptr<Db> db, std::unique_ptr<WriteTurn> turn)
    : turn_(std::move(turn)), db_(std::move(db)) {}

Session::Session(std::unique_ptr<PgLease> lease)
    : lease_(std::move(lease)), pg_(&lease_->db()) {}

Session::Session(Session&& other) noexcept
    : turn_(std::move(other.turn_)),
      db_(std::move(other.db_)),
      lease_(std::move(other.lease_)),
      pg_(std::exchange(other.pg_, nullptr)) {}

Session& Session::operator=(Session&& other) noexcept {
  if (this != &other) {
    db_.reset();  // the handle closes before the turn goes
    turn_ = std::move(other.turn_);
    db_ = std::move(other.db_);
    lease_ = std::move(other.lease_);
    pg_ = std::exchange(other.pg_, nullptr);
  }
  return *this;
}

Session::~Session() = default;

}  // namespace possum
