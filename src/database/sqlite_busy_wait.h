// The state behind a Db's waits for locks, and SQLite's busy handler that follows it, for the
// SQLite layer's own files.
#pragma once

#include <algorithm>
#include <chrono>
#include <iterator>
#include <optional>
#include <thread>

#include "database/sqlite.h"

namespace possum {

// How long statements wait for a lock another connection holds: each wait on its own up to
// `timeoutMs`, or every wait until one `deadline`.
struct BusyWait {
  int timeoutMs = Db::kBusyTimeoutMs;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  bool everyMillisecond = false;
  bool gaveUp = false;  // a wait ended without the lock
  std::chrono::steady_clock::time_point start;

  // SQLite's busy handler: `tries` counts the calls for this one wait, 0 on the first.
  static int retry(void* self, int tries) {
    auto& wait = *static_cast<BusyWait*>(self);
    const auto now = std::chrono::steady_clock::now();
    if (tries == 0) wait.start = now;
    const auto end =
        wait.deadline ? *wait.deadline : wait.start + std::chrono::milliseconds(wait.timeoutMs);
    const auto left = end - now;
    if (left <= std::chrono::steady_clock::duration::zero()) {
      wait.gaveUp = true;
      return 0;
    }
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(left, pause(wait, tries)));
    return 1;
  }

  // Every millisecond, or the library's own pauses, which grow to 100 ms.
  static std::chrono::milliseconds pause(const BusyWait& wait, int tries) {
    static constexpr int kPausesMs[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    constexpr int kCount = static_cast<int>(std::size(kPausesMs));
    if (wait.everyMillisecond) return std::chrono::milliseconds(1);
    return std::chrono::milliseconds(kPausesMs[std::min(tries, kCount - 1)]);
  }
};

}  // namespace possum
