// Slows down whoever guesses passwords: failed attempts are counted per client address and per
// user name, in windows of a minute; past the failures allowed in a window, each further
// attempt from that address or for that name waits before it is checked, twice as long as the
// one before, up to kMaxDelay. Attempts still being checked count as failures until they are
// done, so that a burst sent at once gets no more tries than one sent in turn. A waiting
// attempt holds a seat of its address and name: one attempt at a time per address and per
// name, and at most kMaxSeats in all, so that a guesser with many connections neither gets more
// tries nor ties up the threads that serve everyone else; an attempt that finds its seat taken
// is refused unchecked. (An honest client's first burst, before its credentials are checked and
// remembered, meets this only with more requests at once than the failures allowed, plus one.) A window in which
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
    bool pending = false;               // it counts among the attempts being checked
    bool suspect = false;  // its address or name failed of late: its check may wait for others'
  };
  // Whether and when an attempt from `address` for `name` may be checked. An empty name counts
  // for no name. Every admission that is not refused is ended by finish().
  Admission admit(std::string_view address, std::string_view name, Clock::time_point now);
  // Ends an admitted attempt: gives back its seats and counts it when it `failed`, for its
  // name only when `nameKnown` (a name nobody has is no one's to protect, and counting every
  // name a guesser makes up would only fill the memory).
  void finish(std::string_view address, std::string_view name, const Admission& admission,
              bool failed, bool nameKnown, Clock::time_point now);

  bool on() const { return allowed_ > 0; }

  // The address part of "host:port" or "[v6]:port".
  static std::string_view hostOf(std::string_view remoteAddress);

 private:
  struct Count {
    Clock::time_point windowStart{};
    int64_t failures = 0;
    int64_t pending = 0;  // admitted and not yet finished
    int64_t waiting = 0;  // attempts that hold its seat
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
