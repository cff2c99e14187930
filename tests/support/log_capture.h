// A capture of what the process writes to standard error or standard output, for tests that
// check the log.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace possum::testing {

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

  // Everything captured, as written.
  std::string text() {
    stop();
    return sofar();
  }

  // What was written so far, while the capture goes on.
  std::string sofar() const {
    std::string all;
    char buffer[4096];
    ssize_t n;
    off_t at = 0;
    while ((n = ::pread(fd_, buffer, sizeof buffer, at)) > 0) {
      all.append(buffer, static_cast<size_t>(n));
      at += n;
    }
    return all;
  }

  std::vector<std::string> lines() {
    const std::string all = text();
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

}  // namespace possum::testing
