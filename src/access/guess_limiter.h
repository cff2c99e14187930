// Slows down whoever guesses passwords: failed attempts are counted per client address and per
// user name, in windows of a minute; past the failures allowed in a window, each further
// attempt from that address or for that name waits before it is checked, twice as long as the
// one before, up to kMaxDelay. Such an attempt holds a seat of its address and name while it
// waits: one at a time per address and per name, and at most kMaxSeats in all, so that a
// guesser with many connections neither gets more tries nor ties up the threads that serve
// everyone else; an attempt that finds its seat taken is refused unchecked. A window in which
// the slowing begins is logged once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace possum::access {

class GuessLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kFirstDelay{250};
  static constexpr std::chrono::milliseconds kMaxDelay{4000};
  static constexpr std::chrono::seconds kWindow{60};
  static constexpr std::size_t kMaxSeats = 32;
  // The most addresses and names counted at once; past it, the ones whose window ended are
  // forgotten, and when none has, a new one goes uncounted.
  static constexpr std::size_t kMaxKept = 4096;

  // `failuresPerMinute` 0 slows nothing down.
  explicit GuessLimiter(int64_t failuresPerMinute) : allowed_(failuresPerMinute) {}

  struct Admission {
    bool refused = false;               // its seat was taken: refuse it without a check
    std::chrono::milliseconds delay{0};  // how long to wait before the check
    bool addressSeat = false;           // it holds its address's seat
    bool nameSeat = false;              // it holds its name's seat
    bool seated() const { return addressSeat || nameSeat; }
  };
  // Whether and when an attempt from `address` for `name` may be checked. An empty name counts
  // for no name.
  Admission admit(std::string_view address, std::string_view name, Clock::time_point now);
  // Gives back the seats an admitted attempt held, after its check.
  void release(std::string_view address, std::string_view name, const Admission& admission);
  // Counts a failed attempt.
  void failed(std::string_view address, std::string_view name, Clock::time_point now);

  bool on() const { return allowed_ > 0; }

  // The address part of "host:port" or "[v6]:port".
  static std::string_view hostOf(std::string_view remoteAddress);

 private:
  struct Count {
    Clock::time_point windowStart{};
    int64_t failures = 0;
    bool seatTaken = false;
    bool logged = false;
  };
  using Counts = std::unordered_map<std::string, Count>;

  // The count of `key`, its window renewed when it ended; null when it is not counted.
  Count* countOf(Counts& counts, std::string_view key, Clock::time_point now, bool make);
  std::chrono::milliseconds delayOf(const Count* count) const;
  void noteFailure(Counts& counts, std::string_view what, std::string_view key,
                   Clock::time_point now);

  const int64_t allowed_;
  std::mutex mutex_;
  Counts addresses_;  // guarded by mutex_
  Counts names_;      // guarded by mutex_
  std::size_t seats_ = 0;  // guarded by mutex_
};

}  // namespace possum::access
