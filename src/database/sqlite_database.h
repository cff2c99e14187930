// The access interface over one SQLite file: every session opens a fresh handle on the file
// and closes it when the session ends.
#pragma once

#include <string>

#include "database/access.h"

namespace possum {

class SqliteDatabase final : public Database {
 public:
  explicit SqliteDatabase(std::string path) : path_(std::move(path)) {}

  Session read() override;
  Session write() override;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace possum
