// How a sale's statements become a committed transaction.
//
// A commit costs a round of disk syncs, much more than the statements of a sale. Sales that
// arrive while another sale's commit is in progress therefore wait for it and then go into the
// database together: one transaction, each sale inside a savepoint of its own, one commit.
// A sale whose statements fail rolls back to its savepoint and leaves the others alone; a
// commit that fails, or a transaction the database ends on its own (a full disk, an I/O
// error), fails every sale that was in it, and none of them is stored. A sale's "stored" is
// only ever said after the commit that holds it has succeeded.
//
// The first sale that finds no commit in progress starts at once: it leads a group of itself.
// Sales that come while a group runs queue up; when the group is done, the first of them leads
// the next group and takes all the others that queued, up to kMaxGroup, on one session from
// Database::writeUntil(), so the group holds this process's write turn while it runs. That
// session's waits, for the turn and for locks held elsewhere, end kWriteWait after the oldest
// sale of the group arrived; once such a wait is over, the sales not tried yet fail untried.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string_view>
#include <vector>

#include "database/access.h"

namespace possum {

// The log lines around every sale's statements, whichever engine commits it.
inline constexpr std::string_view kSaleStartingLine =
    "Starting transaction for inserting invoices records ...";
inline constexpr std::string_view kSaleCommittingLine = "Committing transaction";

// Runs one sale in a transaction of its own on `session`: BEGIN, the statements, COMMIT, with
// the sale's log lines. True only when the commit succeeded; false, after logging why and
// rolling back, otherwise.
[[nodiscard]] bool commitSaleAlone(Session& session, const SaleStatements& statements);

class GroupCommit {
 public:
  // The most sales one transaction takes; later ones wait for the next.
  static constexpr std::size_t kMaxGroup = 64;

  // What the groups did so far: how many sales shared how many commits.
  struct Counts {
    uint64_t sales = 0;       // sales that went through a group, stored or not
    uint64_t groups = 0;      // groups run, each on one session
    uint64_t commits = 0;     // COMMITs that succeeded
    std::size_t largest = 0;  // the most sales one group held
  };

  // Records one sale through a group on sessions from `database`; see above. Blocks until the
  // commit that holds the sale has succeeded or failed.
  [[nodiscard]] bool record(Database& database, const SaleStatements& statements);

  Counts counts() const;
  // How many sales wait for a group to take them now.
  std::size_t queued() const;

 private:
  struct Pending {
    const SaleStatements* statements = nullptr;
    std::chrono::steady_clock::time_point arrived;
    bool done = false;    // its group has ended
    bool stored = false;  // and committed it
  };

  // Runs the group on one writing session; returns how many commits succeeded.
  uint64_t runGroup(Database& database, const std::vector<Pending*>& group);
  // Two or more sales in one transaction, each inside its savepoint.
  template <typename Connection>
  uint64_t runTogether(Session& session, Connection& db, const std::vector<Pending*>& group);
  // Hands the group's answers to its sales and lets the next group start.
  void finish(const std::vector<Pending*>& group, uint64_t commits);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool running_ = false;
  std::deque<Pending*> queue_;
  Counts counts_;
};

}  // namespace possum
