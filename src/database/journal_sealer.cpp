#include "database/journal_sealer.h"

#include <string>

#include "core/log.h"
#include "database/journal.h"

namespace possum {

JournalSealer::JournalSealer(Database& database, std::chrono::milliseconds round)
    : database_(database), round_(round), thread_([this] { run(); }) {}

JournalSealer::~JournalSealer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  stop_.notify_all();
  thread_.join();
}

void JournalSealer::run() {
  std::string lastError;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_.wait_for(lock, round_, [this] { return stopping_; })) {
    lock.unlock();
    {
      // A full batch means more may be waiting: the next goes at once. A failure is tried
      // again next round, and the entries wait unsealed, not lost; the log says so once, not
      // every round, while the database is out of reach.
      Session session = database_.write();
      std::string error;
      int64_t sealed = 0;
      do {
        sealed = sealJournal(session, kSealBatch, &error);
      } while (sealed == kSealBatch);
      if (sealed < 0 && error != lastError) log("Cannot seal the journal:", error);
      if (sealed >= 0 && !lastError.empty()) logLine("The journal is sealed again");
      lastError = sealed < 0 ? error : std::string();
    }
    lock.lock();
  }
}

}  // namespace possum
