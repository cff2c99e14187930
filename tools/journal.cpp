// possum-journal: checks a shop's journal, the hash chain of every change made through the
// shop's routes (README: "The journal").
//
//   possum-journal verify DATABASE
//
// DATABASE is a shop's SQLite file, or a PostgreSQL connection string as possum-move-shop takes
// it (a path that names no file is read as one). It only reads: entries that a server has
// written and not sealed yet are counted and reported, never sealed here.
//
// Prints one line for the chain and, when there are any, one for the entries not sealed yet:
//   journal intact: 41 entries, the last with hash 3fa4...
//   2 entries not sealed yet
// or, for a broken chain, the first broken entry and what is wrong with it:
//   journal broken at entry 5: entry 5 does not hold the hash of its content after ...
//
// Exit statuses: 0 when the chain is intact, 1 when it is broken, 2 for a wrong command line,
// 3 when the journal could not be read.
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>

#include "database/journal_check.h"
#include "database/libpq.h"
#include "database/postgres.h"
#include "database/postgres_database.h"
#include "database/session.h"
#include "database/sqlite.h"

using namespace possum;

namespace {

int report(const std::string& database, const JournalCheck& check) {
  if (!check.read) {
    std::fprintf(stderr, "possum-journal: cannot read the journal of %s: %s\n", database.c_str(),
                 check.problem.c_str());
    return 3;
  }
  if (!check.intact) {
    std::printf("journal broken at entry %lld: %s\n", static_cast<long long>(check.broken),
                check.problem.c_str());
    std::printf("%lld entries before it are intact\n", static_cast<long long>(check.sealed));
    return 1;
  }
  std::printf("journal intact: %lld entries, the last with hash %s\n",
              static_cast<long long>(check.sealed), check.head.c_str());
  if (check.pending > 0) {
    std::printf("%lld entries not sealed yet\n", static_cast<long long>(check.pending));
  }
  return 0;
}

bool isFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::string(argv[1]) != "verify") {
    std::fprintf(stderr, "Usage: %s verify DATABASE\n", argv[0]);
    return 2;
  }
  const std::string database = argv[2];
  if (isFile(database)) {
    Session session(std::make_unique<Db>(database));
    return report(database, checkJournal(session));
  }
  if (const std::string& error = pq::load(); !error.empty()) {
    std::fprintf(stderr, "possum-journal: %s is no file, and %s\n", database.c_str(),
                 error.c_str());
    return 3;
  }
  if (std::optional<std::string> error = connectionStringError(database)) {
    std::fprintf(stderr, "possum-journal: %s is no file, nor a connection string: %s\n",
                 database.c_str(), error->c_str());
    return 2;
  }
  PostgresDatabase postgres(database, 1);
  Session session = postgres.read();
  const std::string described = describeConnectionString(database);
  if (!session.postgres()->isOpen()) {
    std::fprintf(stderr, "possum-journal: cannot connect to %s: %s\n", described.c_str(),
                 session.postgres()->openError().c_str());
    return 3;
  }
  return report(described, checkJournal(session));
}
