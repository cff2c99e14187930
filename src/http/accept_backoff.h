// The pause between attempts when accepting a connection fails for a passing reason, such as
// running out of file descriptors for a moment.
#pragma once

#include <chrono>
#include <string>

namespace possum::http {

// True for the accept errors that may go away by themselves; any other ends serving.
bool isTemporaryAcceptError(int error);

class AcceptBackoff {
 public:
  static constexpr std::chrono::milliseconds kFirstPause{5};
  static constexpr std::chrono::milliseconds kLongestPause{1000};

  // The pause before the next attempt: 5 ms, then twice the one before, at most 1 s.
  std::chrono::milliseconds next();
  // After a successful accept the next failure starts again from the shortest pause.
  void reset() { pause_ = std::chrono::milliseconds{0}; }

 private:
  std::chrono::milliseconds pause_{0};
};

// "5ms", "640ms", "1s", "1.5s".
std::string formatPause(std::chrono::milliseconds pause);

}  // namespace possum::http
