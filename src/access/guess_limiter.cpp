#include "access/guess_limiter.h"

#include <algorithm>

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
    if (counts.size() >= kMaxKept) {
      std::erase_if(counts, [&](const auto& entry) {
        return !entry.second.seatTaken && now - entry.second.windowStart >= kWindow;
      });
      if (counts.size() >= kMaxKept) return nullptr;
    }
    found = counts.emplace(std::string(key), Count{now, 0, false, false}).first;
  }
  Count& count = found->second;
  if (now - count.windowStart >= kWindow) {
    count.windowStart = now;
    count.failures = 0;
    count.logged = false;
  }
  return &count;
}

std::chrono::milliseconds GuessLimiter::delayOf(const Count* count) const {
  if (count == nullptr || count->failures < allowed_) return std::chrono::milliseconds(0);
  const int64_t beyond = std::min<int64_t>(count->failures - allowed_, 8);
  return std::min(kMaxDelay, kFirstDelay * (int64_t{1} << beyond));
}

GuessLimiter::Admission GuessLimiter::admit(std::string_view address, std::string_view name,
                                            Clock::time_point now) {
  Admission admission;
  if (!on()) return admission;
  const std::string_view host = hostOf(address);
  std::lock_guard lock(mutex_);
  Count* byAddress = countOf(addresses_, host, now, false);
  Count* byName = name.empty() ? nullptr : countOf(names_, name, now, false);
  admission.delay = std::max(delayOf(byAddress), delayOf(byName));
  if (admission.delay.count() == 0) return admission;
  admission.addressSeat = delayOf(byAddress).count() > 0;
  admission.nameSeat = delayOf(byName).count() > 0;
  if ((admission.addressSeat && byAddress->seatTaken) || (admission.nameSeat && byName->seatTaken) ||
      seats_ >= kMaxSeats) {
    admission = Admission{.refused = true, .delay = admission.delay};
    return admission;
  }
  if (admission.addressSeat) byAddress->seatTaken = true;
  if (admission.nameSeat) byName->seatTaken = true;
  ++seats_;
  return admission;
}

void GuessLimiter::release(std::string_view address, std::string_view name,
                           const Admission& admission) {
  if (!admission.seated()) return;
  std::lock_guard lock(mutex_);
  if (admission.addressSeat) {
    if (auto found = addresses_.find(std::string(hostOf(address))); found != addresses_.end())
      found->second.seatTaken = false;
  }
  if (admission.nameSeat) {
    if (auto found = names_.find(std::string(name)); found != names_.end())
      found->second.seatTaken = false;
  }
  --seats_;
}

void GuessLimiter::noteFailure(Counts& counts, std::string_view what, std::string_view key,
                               Clock::time_point now) {
  Count* count = countOf(counts, key, now, true);
  if (count == nullptr) return;
  ++count->failures;
  if (count->failures > allowed_ && !count->logged) {
    count->logged = true;
    log("Slowing down sign-ins " + std::string(what), std::string(key) + ":",
        count->failures, "failed within a minute");
  }
}

void GuessLimiter::failed(std::string_view address, std::string_view name,
                          Clock::time_point now) {
  if (!on()) return;
  std::lock_guard lock(mutex_);
  noteFailure(addresses_, "from", hostOf(address), now);
  if (!name.empty()) noteFailure(names_, "for the user", name, now);
}

}  // namespace possum::access
