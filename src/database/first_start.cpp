#include "database/first_start.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/system_error.h"
#include "core/log.h"
#include "database/demo_data.h"
#include "database/schema.h"
#include "database/sqlite.h"

namespace possum {

std::optional<Session> createNewDatabase(const std::string& path) {
  log("No existing database found, create a new one");
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    log(systemError("open", path, errno));
    return std::nullopt;
  }
  ::close(fd);
  log("Database successfully created");
  const std::string building = path + ".new";
  ::unlink(building.c_str());  // left over from a start that was killed
  ::unlink(path.c_str());
  // SQLite would create the file with 0644 whatever the umask; made here it gets 0666 less
  // the umask like every other file of ours, and keeps those bits when renamed into place.
  fd = ::open(building.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    log(systemError("open", building, errno));
    return std::nullopt;
  }
  ::close(fd);
  {
    Session session(std::make_unique<Db>(building));
    if (createTables(session) && createDemoData(session) && displayProducts(session)) {
      if (::rename(building.c_str(), path.c_str()) == 0) return session;
      log(systemError("rename", building + " " + path, errno));
    }
  }  // closed before its file goes
  ::unlink(building.c_str());
  return std::nullopt;
}

}  // namespace possum
