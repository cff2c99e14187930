#include "core/stop_signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <thread>
#include <utility>

#include "core/log.h"
#include "core/system_error.h"

namespace possum {

bool handleStopSignals(std::function<void()> stop) {
  // Blocked signals wait for sigwait instead of running a handler: the stop then runs on an
  // ordinary thread, where it may take locks and log, which a signal handler may not.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  if (int error = ::pthread_sigmask(SIG_BLOCK, &signals, nullptr); error != 0) {
    log("Cannot take over the stop signals:", errorText(error));
    return false;
  }
  std::thread([signals, stop = std::move(stop)] {
    bool stopping = false;
    for (;;) {
      int signal = 0;
      if (::sigwait(&signals, &signal) != 0) continue;
      const char* name = signal == SIGTERM ? "SIGTERM" : "SIGINT";
      if (stopping) {
        log(std::string("Received ") + name + " again, stopping at once");
        ::_exit(kStopAtOnceStatus);
      }
      stopping = true;
      log(std::string("Received ") + name +
          ", stopping: no new requests, finishing the ones in progress");
      stop();
    }
  }).detach();
  return true;
}

}  // namespace possum
