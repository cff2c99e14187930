// Helpers for the database tests: a temporary folder per test, a capture of the log, and a
// fixture that opens a new database file with the shop's tables.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "database/schema.h"
#include "database/sqlite.h"

namespace possum::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "possum-db-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Sends everything written to standard error (or to another descriptor, such as standard
// output) into a file while it lives; lines() stops the capture and gives the lines with any
// log date and time taken off.
class LogCapture {
 public:
  explicit LogCapture(int target = STDERR_FILENO) : target_(target) {
    char name[] = "/tmp/possum-log-XXXXXX";
    fd_ = ::mkstemp(name);
    ::unlink(name);
    std::fflush(nullptr);
    saved_ = ::dup(target_);
    ::dup2(fd_, target_);
  }
  ~LogCapture() {
    stop();
    ::close(fd_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() {
    stop();
    std::string all;
    char buffer[4096];
    ssize_t n;
    off_t at = 0;
    while ((n = ::pread(fd_, buffer, sizeof buffer, at)) > 0) {
      all.append(buffer, static_cast<size_t>(n));
      at += n;
    }
    std::vector<std::string> out;
    size_t start = 0;
    while (start < all.size()) {
      size_t end = all.find('\n', start);
      if (end == std::string::npos) end = all.size();
      out.push_back(withoutTime(all.substr(start, end - start)));
      start = end + 1;
    }
    return out;
  }

 private:
  // "YYYY/MM/DD HH:MM:SS " in front of every log line.
  static std::string withoutTime(const std::string& line) {
    constexpr size_t kPrefix = 20;
    if (line.size() >= kPrefix && line[4] == '/' && line[7] == '/' && line[10] == ' ' &&
        line[13] == ':' && line[16] == ':' && line[19] == ' ') {
      return line.substr(kPrefix);
    }
    return line;
  }

  void stop() {
    if (saved_ < 0) return;
    std::fflush(nullptr);
    ::dup2(saved_, target_);
    ::close(saved_);
    saved_ = -1;
  }

  int target_;
  int fd_ = -1;
  int saved_ = -1;
};

inline std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

// A new database file with the five tables, opened on `db`.
class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    ASSERT_TRUE(db_.isOpen()) << db_.openError();
    LogCapture quiet;
    ASSERT_TRUE(createTables(db_));
  }

  // Runs plain SQL that a test needs to set the stage; any failure ends the test.
  void sql(const std::string& text) {
    Status status = db_.exec(text);
    ASSERT_TRUE(status.ok) << text << ": " << status.error;
  }

  // The first column of every row, as text; NULL reads as "<null>".
  std::vector<std::string> column(const std::string& query) {
    std::vector<std::string> values;
    Status status = db_.forEachRow(query, [&](RowReader& row) {
      std::string value = "<null>";
      row.text(value);
      values.push_back(value);
    });
    EXPECT_TRUE(status.ok) << query << ": " << status.error;
    return values;
  }

  std::string value(const std::string& query) {
    std::vector<std::string> values = column(query);
    return values.empty() ? "<no row>" : values.front();
  }

  TempDir dir_;
  std::string path_ = dir_.file("shop.db");
  Db db_{path_};
};

}  // namespace possum::testing
