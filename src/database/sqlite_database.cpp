#include "database/sqlite_database.h"

#include <memory>

#include "database/sqlite.h"
#include "database/write_queue.h"

namespace possum {

Session SqliteDatabase::read() { return Session(std::make_unique<Db>(path_)); }

Session SqliteDatabase::write() {
  // The turn comes first, so that not even the read of the schema at the open meets the commit
  // of another writer of this process.
  auto turn = std::make_unique<WriteTurn>();
  return Session(std::make_unique<Db>(path_), std::move(turn));
}

}  // namespace possum
