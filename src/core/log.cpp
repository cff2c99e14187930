#include "core/log.h"

#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <utility>

namespace possum {
namespace {

// Short lines share it; a long line takes it alone, and short lines that come after a waiting
// long one queue behind it, so the long line never waits for a pause in a stream of short ones.
pthread_rwlock_t gLogLock = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report it
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// "YYYY/MM/DD HH:MM:SS " for the current second. Turning a time into local time takes a
// process-wide lock, so each thread keeps the prefix of the second it last logged in.
std::string_view timePrefix() {
  thread_local std::time_t second = -1;
  thread_local char prefix[32];
  thread_local size_t length = 0;
  std::time_t now = std::time(nullptr);
  if (now != second) {
    std::tm local{};
    localtime_r(&now, &local);
    length = std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &local);
    second = now;
  }
  return {prefix, length};
}

// Writes one whole line, or a round's lines together. The kernel writes up to PIPE_BUF bytes to
// a pipe in one piece, and writes to a file or a terminal one after the other, so short lines
// need no lock among themselves; under load a mutex here made every third request sleep and
// wake again. A longer line can be split on a pipe, so it waits until no other line is being
// written.
void writeLine(int fd, std::string_view line) {
  const bool alone = line.size() > PIPE_BUF;
  if (alone) {
    ::pthread_rwlock_wrlock(&gLogLock);
  } else {
    ::pthread_rwlock_rdlock(&gLogLock);
  }
  writeAll(fd, line);
  ::pthread_rwlock_unlock(&gLogLock);
}

// A round's kept lines. Its own thread adds to them; the thread or flushLogRounds() writes them.
struct KeptLines {
  std::mutex mutex;
  std::string text;                             // guarded by mutex
  std::chrono::steady_clock::time_point since;  // guarded by mutex: when the first was kept
  KeptLines* previous = nullptr;                // the list's links: guarded by gRoundsMutex
  KeptLines* next = nullptr;
};

// Every open round, for flushLogRounds().
std::mutex gRoundsMutex;
KeptLines* gRounds = nullptr;  // guarded by gRoundsMutex

thread_local int tRoundDepth = 0;
thread_local KeptLines* tKept = nullptr;

// Writes the kept lines; the caller holds kept.mutex.
void writeKept(KeptLines& kept) {
  if (kept.text.empty()) return;
  writeLine(STDERR_FILENO, kept.text);
  kept.text.clear();
}

}  // namespace

void logLine(std::string_view message) {
  const std::string_view prefix = timePrefix();
  const size_t size = prefix.size() + message.size() + 1;
  if (tKept != nullptr && size <= PIPE_BUF) {
    std::lock_guard lock(tKept->mutex);
    // Kept lines go out in one piece: at most PIPE_BUF bytes together.
    if (tKept->text.size() + size > PIPE_BUF) writeKept(*tKept);
    if (tKept->text.empty()) tKept->since = std::chrono::steady_clock::now();
    tKept->text += prefix;
    tKept->text += message;
    tKept->text += '\n';
    return;
  }
  flushLog();  // what was kept comes first
  std::string line;
  line.reserve(size);
  line += prefix;
  line += message;
  line += '\n';
  writeLine(STDERR_FILENO, line);
}

LogRound::LogRound() {
  if (tRoundDepth++ > 0) return;
  tKept = new KeptLines;
  std::lock_guard lock(gRoundsMutex);
  tKept->next = gRounds;
  if (gRounds != nullptr) gRounds->previous = tKept;
  gRounds = tKept;
}

LogRound::~LogRound() {
  if (--tRoundDepth > 0) return;
  {
    std::lock_guard lock(gRoundsMutex);
    if (tKept->previous != nullptr) tKept->previous->next = tKept->next;
    if (tKept->next != nullptr) tKept->next->previous = tKept->previous;
    if (gRounds == tKept) gRounds = tKept->next;
  }
  // No other thread reaches it now.
  writeKept(*tKept);
  delete std::exchange(tKept, nullptr);
}

void flushLog() {
  if (tKept == nullptr) return;
  std::lock_guard lock(tKept->mutex);
  writeKept(*tKept);
}

void flushLogRounds(std::chrono::milliseconds keptFor) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard rounds(gRoundsMutex);
  for (KeptLines* kept = gRounds; kept != nullptr; kept = kept->next) {
    std::lock_guard lock(kept->mutex);
    if (!kept->text.empty() && now - kept->since >= keptFor) writeKept(*kept);
  }
}

std::string formatLogNumber(double value) {
  // Shortest digits first, in scientific form: "d[.ddd]e±XX".
  char sci[64];
  auto [end, ec] = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  std::string_view text(sci, static_cast<size_t>(end - sci));
  size_t e = text.find('e');
  if (ec != std::errc() || e == std::string_view::npos) return std::string(text);  // inf, nan
  int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  if (value == 0 || (exponent >= -4 && exponent < 6)) {
    char plain[64];
    auto r = std::to_chars(plain, plain + sizeof plain, value, std::chars_format::fixed);
    return std::string(plain, r.ptr);
  }
  return std::string(text);  // to_chars already writes a signed exponent of two or more digits
}

void printOut(std::string_view text) { writeLine(STDOUT_FILENO, text); }

}  // namespace possum
