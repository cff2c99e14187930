// The server's database file opened from the test process, beside the running server: to
// break it, to hold its lock as a backup would, and to read what was really stored.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

namespace possum::testing {

class SqlFile {
 public:
  explicit SqlFile(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      error_ = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      db_ = nullptr;
      return;
    }
    sqlite3_busy_timeout(db_, 5000);
  }
  SqlFile(const SqlFile&) = delete;
  SqlFile& operator=(const SqlFile&) = delete;
  ~SqlFile() { sqlite3_close(db_); }

  // Why the file could not be opened; empty when it is open.
  const std::string& openError() const { return error_; }

  // Runs one or more statements; returns SQLite's message, empty on success.
  std::string exec(const std::string& sql) {
    if (db_ == nullptr) return error_;
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return "";
    std::string text = message != nullptr ? message : "unknown error";
    sqlite3_free(message);
    return text;
  }

  // The rows of a query, every column as text ("" for NULL). A failing query gives no rows
  // and puts SQLite's message into `error` when given.
  std::vector<std::vector<std::string>> rows(const std::string& sql, std::string* error = nullptr) {
    std::vector<std::vector<std::string>> out;
    sqlite3_stmt* stmt = nullptr;
    if (db_ == nullptr || sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      if (error != nullptr) *error = db_ != nullptr ? sqlite3_errmsg(db_) : error_;
      return out;
    }
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      std::vector<std::string>& row = out.emplace_back();
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        const unsigned char* text = sqlite3_column_text(stmt, i);
        row.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
      }
    }
    if (rc != SQLITE_DONE && error != nullptr) *error = sqlite3_errmsg(db_);
    sqlite3_finalize(stmt);
    return out;
  }

  // The first column of the first row, or "" when there is none.
  std::string value(const std::string& sql) {
    std::vector<std::vector<std::string>> result = rows(sql);
    return result.empty() || result[0].empty() ? "" : result[0][0];
  }

 private:
  sqlite3* db_ = nullptr;
  std::string error_;
};

}  // namespace possum::testing
