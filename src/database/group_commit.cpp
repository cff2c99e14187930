#include "database/group_commit.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "core/log.h"
#include "core/waiting.h"
#include "database/database_metrics.h"
#include "database/engine.h"

namespace possum {
namespace {

constexpr std::string_view kStarting = kSaleStartingLine;
constexpr std::string_view kCommitting = kSaleCommittingLine;
constexpr std::string_view kLockWaitOver =
    "Not storing a sale: the wait for the database lock is over";

// One name serves every sale of a group: each savepoint is released before the next is set.
constexpr std::string_view kSavepoint = "SAVEPOINT sale";
constexpr std::string_view kRelease = "RELEASE sale";
constexpr std::string_view kRollbackTo = "ROLLBACK TO sale";

// Takes a sale's savepoint back, leaving the transaction and the sales before it as they were.
template <typename Connection>
void undoSale(Connection& db) {
  (void)db.exec(kRollbackTo);
  (void)db.exec(kRelease);
}

}  // namespace

bool commitSaleAlone(Session& session, const SaleStatements& statements) {
  return onEngine(session, [&]<typename Connection>(Connection& db) {
    logLine(kStarting);
    if (Status status = db.begin(); !status.ok) {
      logLine(status.error);
      return false;
    }
    if (!statements(session) || !db.inTransaction()) {
      (void)db.rollback();
      return false;
    }
    logLine(kCommitting);
    if (Status status = db.commit(); !status.ok) {
      logLine(status.error);
      (void)db.rollback();
      return false;
    }
    return true;
  });
}

bool GroupCommit::record(Database& database, const SaleStatements& statements) {
  Pending self;
  self.statements = &statements;
  self.arrived = std::chrono::steady_clock::now();

  std::unique_lock lock(mutex_);
  queue_.push_back(&self);
  if (running_ || queue_.front() != &self) {
    // The hooks of the wait run outside the mutex: they may take locks of their own.
    lock.unlock();
    {
      WaitingForOthers waiting;
      std::unique_lock wait(mutex_);
      changed_.wait(wait, [&] { return self.done || (!running_ && queue_.front() == &self); });
    }
    lock.lock();
    // No group runs and this sale is first in the queue, so nobody else can lead in between.
    if (self.done) return self.stored;
  }

  running_ = true;
  const auto taken =
      queue_.begin() + static_cast<std::ptrdiff_t>(std::min(queue_.size(), kMaxGroup));
  const std::vector<Pending*> group(queue_.begin(), taken);
  queue_.erase(queue_.begin(), taken);
  lock.unlock();

  uint64_t commits = 0;
  try {
    WaitingForOthers waiting;
    commits = runGroup(database, group);
  } catch (...) {
    // Its sales must not wait for ever; those not known to be stored answer false.
    finish(group, 0);
    throw;
  }
  finish(group, commits);
  return self.stored;
}

void GroupCommit::finish(const std::vector<Pending*>& group, uint64_t commits) {
  databaseMetrics().commitGroupSize.observe(group.size());
  {
    std::lock_guard guard(mutex_);
    for (Pending* sale : group) sale->done = true;
    counts_.sales += group.size();
    counts_.groups += 1;
    counts_.commits += commits;
    counts_.largest = std::max(counts_.largest, group.size());
    running_ = false;
  }
  changed_.notify_all();
}

uint64_t GroupCommit::runGroup(Database& database, const std::vector<Pending*>& group) {
  // The oldest sale of the group waited for the group before it. Its whole wait, for other
  // sales, for the turn and for every lock held elsewhere, ends kWriteWait after it arrived,
  // and the group's with it: the later sales arrived after it and waited less.
  Session session = database.writeUntil(group.front()->arrived + Database::kWriteWait);

  uint64_t commits = 0;
  if (group.size() == 1) {
    Pending& sale = *group.front();
    sale.stored = commitSaleAlone(session, *sale.statements);
    commits = sale.stored ? 1 : 0;
  } else {
    commits = onEngine(session, [&](auto& db) { return runTogether(session, db, group); });
  }

  return commits;
}

template <typename Connection>
uint64_t GroupCommit::runTogether(Session& session, Connection& db,
                                  const std::vector<Pending*>& group) {
  uint64_t commits = 0;
  bool begun = false;
  std::vector<Pending*> held;  // sales of the open transaction whose statements succeeded
  // The database ended the transaction on its own: every sale it held is gone.
  auto lost = [&] {
    held.clear();
    begun = false;
  };
  for (Pending* sale : group) {
    // Its wait for a lock is over: every later sale of the group would fail on it at once.
    if (lockWaitGaveUp(db)) {
      logLine(kLockWaitOver);
      continue;
    }
    logLine(kStarting);
    if (!begun) {
      if (Status status = db.begin(); !status.ok) {
        logLine(status.error);
        continue;
      }
      begun = true;
    }
    if (Status status = db.exec(kSavepoint); !status.ok) {
      logLine(status.error);
      if (!db.inTransaction()) lost();
      continue;
    }
    const bool ok = (*sale->statements)(session);
    if (!db.inTransaction()) {
      lost();
      continue;
    }
    if (!ok) {
      undoSale(db);
      if (!db.inTransaction()) lost();
      continue;
    }
    logLine(kCommitting);
    if (Status status = db.exec(kRelease); !status.ok) {
      logLine(status.error);
      undoSale(db);
      if (!db.inTransaction()) lost();
      continue;
    }
    held.push_back(sale);
  }
  if (begun) {
    if (held.empty()) {
      (void)db.rollback();
    } else if (Status status = db.commit(); status.ok) {
      for (Pending* sale : held) sale->stored = true;
      ++commits;
    } else {
      logLine(status.error);
      (void)db.rollback();
    }
  }
  return commits;
}

GroupCommit::Counts GroupCommit::counts() const {
  std::lock_guard guard(mutex_);
  return counts_;
}

std::size_t GroupCommit::queued() const {
  std::lock_guard guard(mutex_);
  return queue_.size();
}

}  // namespace possum
