// The journal's sealer for an engine where several servers write at once: a thread that seals
// the entries its database has committed unsealed, a round every kRound, so that an entry is
// sealed soon after its commit whichever server wrote it. Every server runs one; their rounds
// take turns under the sealers' lock (sealJournal), and a round that finds nothing to seal
// costs one small read of an index of the unsealed entries.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "database/access.h"

namespace possum {

class JournalSealer {
 public:
  static constexpr std::chrono::milliseconds kRound{100};

  // Starts the thread; `database` must outlive the sealer.
  explicit JournalSealer(Database& database, std::chrono::milliseconds round = kRound);
  // Stops the thread after the round under way, if any.
  ~JournalSealer();
  JournalSealer(const JournalSealer&) = delete;
  JournalSealer& operator=(const JournalSealer&) = delete;

 private:
  void run();

  Database& database_;
  const std::chrono::milliseconds round_;
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace possum
