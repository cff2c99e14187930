// Waiting for another thread to reach a state, without a time-out that a slow machine would
// trip over.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace possum::testing {

// Waits, in steps of a millisecond, until `done` holds; false when it never did within a minute.
inline bool eventually(const std::function<bool()>& done) {
  for (int step = 0; step < 60'000; ++step) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

}  // namespace possum::testing
