// One request's use of the database: a session to read or a session to write, handed out by the
// access interface (access.h). Store functions take the session first and never open a handle
// themselves, so how handles are opened, kept or shared is the engine's business alone.
#pragma once

#include <memory>

namespace possum {

class Db;
class PgDb;
class PgLease;
class WriteTurn;

// Takes back the SQLite handles of sessions that end, to keep them for later sessions or to
// close them. It must outlive every session it handed a handle to.
class HandleKeeper {
 public:
  virtual void giveBack(std::unique_ptr<Db> db) = 0;

 protected:
  ~HandleKeeper() = default;
};

class Session {
 public:
  // A session on `db`; a writing session also holds this process's write turn, which it gives
  // back only after the handle has closed, or has been given back to `keeper` clean, without
  // a transaction. Without a keeper the handle closes when the session ends.
  explicit Session(std::unique_ptr<Db> db);
  Session(std::unique_ptr<Db> db, std::unique_ptr<WriteTurn> turn);
  Session(std::unique_ptr<Db> db, HandleKeeper* keeper, std::unique_ptr<WriteTurn> turn);
  // A session on a connection borrowed from a PostgreSQL pool, given back when it ends.
  explicit Session(std::unique_ptr<PgLease> lease);
  Session(Session&& other) noexcept;
  Session& operator=(Session&& other) noexcept;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  // The SQLite handle the session works on, for a session that has no PostgreSQL connection.
  // Never null there while the session lives: a handle that could not be opened keeps the
  // reason, and every statement on it fails with that text.
  Db& sqlite() const { return *db_; }

  // The PostgreSQL connection the session works on, or null for a SQLite session; a store asks
  // this first. A connection that could not be made keeps the reason, as a SQLite handle does.
  PgDb* postgres() const { return pg_; }

 private:
  // Gives the handle back to its keeper, or closes it.
  void endHandle();

  // Members go in reverse order: the handle closes before the turn is given back.
  std::unique_ptr<WriteTurn> turn_;
  std::unique_ptr<Db> db_;
  HandleKeeper* keeper_ = nullptr;
  std::unique_ptr<PgLease> lease_;
  PgDb* pg_ = nullptr;
};

}  // namespace possum
