#include "database/sqlite_database.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "database/sqlite.h"
#include "database/write_queue.h"

namespace possum {

Session SqliteDatabase::read() { return Session(std::make_unique<Db>(path_)); }

Session SqliteDatabase::write() {
  // The turn comes first, so that not even the read of the schema at the open meets the commit
  // of another writer of this process. The time spent waiting for it counts against the busy
  // time-out: that is the whole wait a write may have, not the time-out twice over.
  const auto start = std::chrono::steady_clock::now();
  auto turn = std::make_unique<WriteTurn>();
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  const int left = std::max<int>(0, Db::kBusyTimeoutMs - static_cast<int>(waited.count()));
  return Session(std::make_unique<Db>(path_, left), std::move(turn));
}

}  // namespace possum
