// The one way into the shop's database. Handlers ask it for a session to read or a session to
// write and pass that session to the stores; they never open a handle themselves. Behind it
// the engine (SqliteDatabase, PostgresDatabase) decides how handles are opened, kept and
// checked, how writers take turns and how sales are committed, without any handler or store
// changing.
#pragma once

#include <chrono>
#include <functional>

#include "database/session.h"

namespace possum {

// The statements of one sale, run on a session inside a transaction the engine opened and
// commits: true when every one of them succeeded, false (after logging why) when any failed.
// They neither begin nor end the transaction.
using SaleStatements = std::function<bool(Session&)>;

// What became of a sale that was to be recorded.
enum class SaleOutcome {
  kStored,     // its commit succeeded
  kNotStored,  // nothing of it is stored, and nothing of it will be
  kUnknown,    // the database was asked to commit it and could not be heard from since
};

class Database {
 public:
  virtual ~Database() = default;

  // A session for reading. It waits for no other request of this process.
  [[nodiscard]] virtual Session read() = 0;

  // A session for a write: one statement or one transaction, such as one product of a batch or
  // one sale; a batch takes a session per element, so that a sale waits behind one element,
  // not the batch. On SQLite it first waits for this process's write turn, in the order the
  // writers arrived, and keeps it while it lives, so that none of its reads meets the commit of
  // another writer of this process; the wait for the turn and every wait of its statements for
  // a lock another program holds end together, kWriteWait after the call: a statement that
  // meets a lock after that fails at once. On PostgreSQL, where several servers write at once,
  // writers take no turn: the stores lock the rows they read to write.
  [[nodiscard]] Session write() { return writeUntil(std::chrono::steady_clock::now() + kWriteWait); }
  // The same, with the waits ending at `deadline`: for a write that waited already, a sale
  // queued behind other sales, whose waits all count from its arrival.
  [[nodiscard]] virtual Session writeUntil(std::chrono::steady_clock::time_point deadline) = 0;
  static constexpr std::chrono::milliseconds kWriteWait{5000};

  // Records one sale all or nothing and answers kStored only once the commit that holds it has
  // succeeded; kNotStored, after logging why, when its statements failed, when that commit
  // failed or when the database ended the transaction on its own, and then nothing of the sale
  // is stored. kUnknown only when the connection to the database broke after the commit was
  // sent and whether it took effect could not be found out (an engine that cannot lose its
  // answer never says so). The engine logs the sale's transaction lines around the statements'
  // own lines. Unless an engine commits sales together, each sale is one transaction on a
  // write().
  [[nodiscard]] virtual SaleOutcome recordSale(const SaleStatements& statements);
};

}  // namespace possum
