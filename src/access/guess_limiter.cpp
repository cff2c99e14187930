/*
 * Keeps one count per client host and one per user name, all under one mutex. admit() looks up
 * both, takes the longer of their delays and marks the attempt as pending. The caller does the
 * waiting and the check outside the lock, then hands the same admission to finish(), which undoes
 * the marks and turns a failed attempt into a counted failure. Windows have no timer: countOf()
 * renews one when its key is next looked up.
 */
#include "access/guess_limiter.h"

#include <algorithm>
#include <tuple>

#include "core/log.h"

namespace possum::access {

std::string_view GuessLimiter::hostOf(std::string_view remoteAddress) {
  const std::size_t colon = remoteAddress.rfind(':');
  if (colon == std::string_view::npos) return remoteAddress;
  // "[::1]:8080" ends its host at the bracket; a bare IPv6 address without a port has more
  // than one colon and no bracket.
  if (remoteAddress.starts_with('[')) {
    const std::size_t close = remoteAddress.find(']');
    return close == std::string_view::npos ? remoteAddress : remoteAddress.substr(0, close + 1);
  }
  if (remoteAddress.find(':') != colon) return remoteAddress;
  return remoteAddress.substr(0, colon);
}

GuessLimiter::Count* GuessLimiter::countOf(Counts& counts, std::string_view key,
                                           Clock::time_point now, bool make) {
  auto found = counts.find(std::string(key));
  if (found == counts.end()) {
    if (!make) return nullptr;
    // Entries with attempts waiting or pending stay even when their window is over, because
    // finish() must still find them to take its marks back.
    if (counts.size() >= kMaxKept) {
      std::erase_if(counts, [&](const auto& entry) {
        return entry.second.waiting == 0 && entry.second.pending == 0 &&
               now - entry.second.windowStart >= kWindow;
      });
      if (counts.size() >= kMaxKept) return nullptr;
    }
    found = counts.emplace(std::string(key), Count{now, 0, 0, 0, false}).first;
  }
  Count& count = found->second;
  // Only the failures and the log mark start afresh; pending and waiting belong to attempts still
  // under way and carry over into the new window.
  if (now - count.windowStart >= kWindow) {
    count.windowStart = now;
    count.failures = 0;
    count.logged = false;
  }
  return &count;
}

std::chrono::milliseconds GuessLimiter::delayOf(const Count* count) const {
  if (count == nullptr) return std::chrono::milliseconds(0);
  const int64_t failures = count->failures + count->pending;
  if (failures < allowed_) return std::chrono::milliseconds(0);
  // With 5 allowed, a sum of 5 gives 250 ms, 6 gives 500 ms, and 9 or more the full 4000 ms. The
  // cap of 8 keeps the shift from overflowing.
  const int64_t beyond = std::min<int64_t>(failures - allowed_, 8);
  return std::min(kMaxDelay, kFirstDelay * (int64_t{1} << beyond));
}

GuessLimiter::Admission GuessLimiter::admit(std::string_view address, std::string_view name,
                                            Clock::time_point now) {
  Admission admission;
  if (!on()) return admission;
  std::lock_guard lock(mutex_);
  Count* byAddress = countOf(addresses_, hostOf(address), now, true);
  Count* byName = name.empty() ? nullptr : countOf(names_, name, now, true);
  admission.addressSeat = delayOf(byAddress).count() > 0;
  admission.nameSeat = delayOf(byName).count() > 0;
  admission.delay = std::max(delayOf(byAddress), delayOf(byName));
  if (admission.delay.count() > 0) {
    // A seat flag is set only when its count exists, so the pointers are not null here. Refusing
    // comes before any counter changes, which is why finish() has nothing to undo for a refused
    // attempt.
    if ((admission.addressSeat && byAddress->waiting > 0) ||
        (admission.nameSeat && byName->waiting > 0) || seats_ >= kMaxSeats)
      return Admission{.refused = true, .delay = admission.delay};
    if (admission.addressSeat) ++byAddress->waiting;
    if (admission.nameSeat) ++byName->waiting;
    // One attempt takes one of the kMaxSeats, even when it holds both its address's and its name's
    // seat.
    ++seats_;
  }
  admission.suspect = (byAddress != nullptr && byAddress->failures > 0) ||
                      (byName != nullptr && byName->failures > 0);
  if (byAddress != nullptr) ++byAddress->pending;
  if (byName != nullptr) ++byName->pending;
  admission.pending = true;
  return admission;
}

void GuessLimiter::finish(std::string_view address, std::string_view name,
                          const Admission& admission, bool failed, bool nameKnown,
                          Clock::time_point now) {
  if (!on() || admission.refused) return;
  std::lock_guard lock(mutex_);
  const std::string_view host = hostOf(address);
  for (auto [counts, key, seat] : {std::tuple{&addresses_, host, admission.addressSeat},
                                   std::tuple{&names_, name, admission.nameSeat}}) {
    // A plain find, not countOf(): giving marks back must neither create an entry nor renew a
    // window.
    auto found = counts->find(std::string(key));
    if (found == counts->end()) continue;
    if (admission.pending && found->second.pending > 0) --found->second.pending;
    if (seat && found->second.waiting > 0) --found->second.waiting;
  }
  if (admission.addressSeat || admission.nameSeat) --seats_;
  if (!failed) return;
  noteFailure(addresses_, "from", host, now);
  if (nameKnown && !name.empty()) noteFailure(names_, "for the user", name, now);
}

void GuessLimiter::noteFailure(Counts& counts, std::string_view what, std::string_view key,
                               Clock::time_point now) {
  Count* count = countOf(counts, key, now, true);
  if (count == nullptr) return;
  ++count->failures;
  // With 5 allowed, the sixth failure in a window writes the line, and later ones in it stay
  // silent.
  if (count->failures > allowed_ && !count->logged) {
    count->logged = true;
    log("Slowing down sign-ins " + std::string(what), std::string(key) + ":",
        count->failures, "failed within a minute");
  }
}

}  // namespace possum::access
