// SIGTERM and SIGINT, as an operator or a service manager sends them: the first asks for a
// graceful stop, a second one ends the process at once.
#pragma once

#include <functional>

namespace possum {

// The status the process ends with at a second stop signal, when the operator no longer waits
// for the requests in progress: that of a process killed by SIGTERM, which is what it asked for.
constexpr int kStopAtOnceStatus = 128 + 15;

// The status the process ends with when a stop gave up on requests that would not end: their
// threads still run, so the process ends without waiting for them or tidying up after them. A
// sale they were storing is rolled back whole by the database.
constexpr int kStopGaveUpStatus = 3;

// Blocks SIGTERM and SIGINT in the calling thread and in every thread it starts from now on,
// and waits for them on a thread of its own. The first one calls `stop` there (once); any
// later one logs and ends the process at once with kStopAtOnceStatus. Call it before any other
// thread starts: a thread started earlier would still take the signals the default way. False,
// with the reason logged, when the signals cannot be taken over.
bool handleStopSignals(std::function<void()> stop);

}  // namespace possum
