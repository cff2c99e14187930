// The access interface over one SQLite file: every session opens a fresh handle on the file
// and closes it when the session ends.
#pragma once

#include <string>

#include "database/access.h"
#include "database/group_commit.h"

namespace possum {

class SqliteDatabase final : public Database {
 public:
  explicit SqliteDatabase(std::string path) : path_(std::move(path)) {}

  Session read() override;
  Session write() override;
  // Sales that arrive while another sale's commit is in progress are committed together.
  bool recordSale(const SaleStatements& statements) override {
    return sales_.record(*this, statements);
  }

  const GroupCommit& sales() const { return sales_; }

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  GroupCommit sales_;
};

}  // namespace possum
