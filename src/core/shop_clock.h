// The shop's clock: every date and every "today" the server writes is read from it, in the
// shop's time zone, whatever zone the machine runs in.
#pragma once

#include <ctime>
#include <string>

namespace possum {

// Takes the shop's time zone for the whole process: an IANA name ("Europe/Berlin") that names
// a zone file of the system's zone folder ($TZDIR, or /usr/share/zoneinfo), or an empty name
// for the system's own zone. False, with the reason in `error`, for a name that is no zone
// there; a name that is a path (absolute, or with "." or ".." as a part) or holds other than
// letters, digits and "/_+-" is no zone. Called at start, before other threads run: it sets
// the process's TZ.
[[nodiscard]] bool useShopTimeZone(const std::string& name, std::string& error);

// The name of the shop's time zone: the one taken, or for the system's own the name the
// system gives it (TZ, or where /etc/localtime points in the zone folder); "UTC" when it
// names none.
std::string shopTimeZone();

// Now on the shop's clock, as the tills write dates: "2026-12-17 21:55:18".
std::string shopNow();
// Today on the shop's clock: "2026-12-17".
std::string shopToday();

// Where the clock reads the seconds since 1970: `source`, or the system's clock for nullptr.
// For tests, which set a moment rather than wait for it.
using ClockSource = std::time_t (*)();
void setShopClockSource(ClockSource source);

}  // namespace possum
