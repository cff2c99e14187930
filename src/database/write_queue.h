// A first-come, first-served turn for the write transactions of this process.
//
// SQLite lets one writer at a time into a database file; the others sleep in its busy handler
// and retry, with pauses that grow to 100 ms, so a writer that arrives while the file is
// busy can lose the race again and again and wait a second or more while later writers pass.
// Queueing the writers of this process in front of their transactions, in the order they
// arrive, gives each its turn after the ones before it. What gets stored is the same; only
// the order of waiting changes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>

namespace possum {

// A lock handed to its waiters in the order they asked for it.
class FairLock {
 public:
  // Takes the lock, after every caller that asked before has had and released it. Gives up
  // after `patience` and returns false, leaving the queue; the caller then holds nothing.
  [[nodiscard]] bool lock(std::chrono::milliseconds patience);
  // Takes the lock only when it is free and nobody waits for it.
  [[nodiscard]] bool tryLock();
  // Releases the lock, handing it to the longest waiter when there is one.
  void unlock();
  // How many callers wait for the lock now.
  std::size_t waiting() const;

 private:
  struct Waiter {
    std::condition_variable turn;
    bool granted = false;
  };

  mutable std::mutex mutex_;
  bool held_ = false;
  std::list<Waiter*> queue_;
};

// Holds this process's write turn for as long as it lives. A writer still waiting at its
// deadline goes ahead without the turn, and then meets the other writer's locks in SQLite as
// any other program's writer would, so no request waits without bound.
class WriteTurn {
 public:
  // Waits until `deadline` at the latest.
  explicit WriteTurn(std::chrono::steady_clock::time_point deadline);
  // Waits as long as the database's busy time-out at most.
  WriteTurn();
  ~WriteTurn();
  WriteTurn(const WriteTurn&) = delete;
  WriteTurn& operator=(const WriteTurn&) = delete;

  // How many writers of this process wait for their turn now.
  static std::size_t waiting();

 private:
  bool held_;
};

}  // namespace possum
