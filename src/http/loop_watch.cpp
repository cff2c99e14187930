#include "http/loop_watch.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/system_error.h"
#include "http/event_loop.h"

namespace possum::http {
namespace dispatch {
namespace {

// A loop whose thread has been inside one connection this long goes to another thread. Shorter
// is no good on a busy machine: a thread that merely waits for a core while the load generator
// or another process runs looks held up for a few milliseconds, and needless hand-overs cost
// every request more switching.
constexpr int64_t kHeldUpAfterMs = 10;
// How often the watch looks at the loops while connections are open.
constexpr int kWatchTickMs = 5;
// After this long without a request begun, the watch looks only every kWatchPauseMs, until the
// next request begins and wakes it.
constexpr int64_t kDozeAfterMs = 1000;
std::atomic<bool> gTakeHeldUpLoops{true};
std::atomic<bool> gWriteHeldUpLogLines{true};

// Cuts off the idle connections past their time: a request begun and not arrived whole in
// time, or no request begun for the idle time. Their loops then read the end of the stream and
// close them. Called with the mutex held.
void cutOffOverdue(State& s, int64_t now) {
  for (Client* client = s.clients; client != nullptr; client = client->next) {
    if (client->cutOff || client->state.load() != kIdle) continue;
    int64_t deadline = client->requestDeadline.load();
    if (deadline == 0 && s.limits.idleTimeout.count() > 0) {
      deadline = client->idleSince.load() + s.limits.idleTimeout.count();
    }
    if (deadline != 0 && now >= deadline) {
      ::shutdown(client->parts->stream->fd(), SHUT_RDWR);
      client->cutOff = true;
    }
  }
}

}  // namespace

void* runWatch(void* argument) {
  std::unique_ptr<std::shared_ptr<State>> owner(static_cast<std::shared_ptr<State>*>(argument));
  const std::shared_ptr<State>& s = *owner;
  // A TLS handshake is bounded whatever the time-outs say.
  const bool timed =
      s->limits.requestTimeout.count() > 0 || s->limits.idleTimeout.count() > 0 || s->handshakes;
  int64_t lastCut = 0;
  int64_t quietSince = nowMs();
  bool refused = false;
  std::vector<pollfd> polled;
  std::vector<Loop*> uncovered;
  std::vector<bool> eventsLeft;
  while (!s->stopped.load()) {
    polled.assign(1, pollfd{s->watchWake, POLLIN, 0});
    uncovered.clear();
    eventsLeft.clear();
    bool serveAtOnce = false;
    // With every thread there is already, the loops left wait for one of them to come free;
    // the watch need not look at them until then.
    if (s->workers.load() >= s->limits.maxWorkers) refused = true;
    {
      std::lock_guard lock(s->poolMutex);
      for (size_t i = s->spares + s->coming; i < s->orphans.size(); ++i) {
        uncovered.push_back(s->orphans[i]);
        eventsLeft.push_back(s->orphans[i]->eventsLeft);
        serveAtOnce = serveAtOnce || s->orphans[i]->eventsLeft;
      }
    }
    // After a refused start the watch tries again a tick later, not at once; so it does while
    // no thread may be started.
    if (!refused) {
      for (Loop* loop : uncovered) polled.push_back(pollfd{loop->epoll, POLLIN, 0});
    }
    int pause = serveAtOnce && !refused ? 0 : kWatchTickMs;
    if (pause != 0 && uncovered.empty() && nowMs() - quietSince >= kDozeAfterMs) {
      s->watchDozing.store(true);
      bool quiet = true;
      for (const std::unique_ptr<Loop>& loop : s->loops) {
        const uint64_t turn = loop->turn.load();
        quiet = quiet && (turn & kServingBit) == 0 && turn == loop->seenTurn;
      }
      if (quiet) {
        pause = static_cast<int>(kWatchPauseMs);
      } else {
        s->watchDozing.store(false);
      }
    }
    if (::poll(polled.data(), polled.size(), pause) < 0 && errno != EINTR) {
      log("http: watching the workers failed:", errorText(errno));
      std::this_thread::sleep_for(std::chrono::milliseconds(kWatchPauseMs));
    }
    if (s->stopped.load()) break;
    if (polled[0].revents != 0) lower(s->watchWake);
    // Log lines kept by a thread held up as long as a loop would be taken from it go out now.
    if (gWriteHeldUpLogLines.load()) flushLogRounds(std::chrono::milliseconds(kHeldUpAfterMs));
    refused = false;
    for (size_t i = 1; i < polled.size() && !refused; ++i) {
      if (polled[i].revents == 0 && !eventsLeft[i - 1]) continue;
      Loop* loop = uncovered[i - 1];
      {
        // The thread about to start takes the first loop waiting: this one.
        std::lock_guard lock(s->poolMutex);
        auto at = std::find(s->orphans.begin(), s->orphans.end(), loop);
        if (at == s->orphans.end() ||
            at - s->orphans.begin() < static_cast<ptrdiff_t>(s->spares + s->coming))
          continue;
        s->orphans.erase(at);
        s->orphans.push_front(loop);
      }
      refused = s->workers.load() >= s->limits.maxWorkers || !startWorker(s);
    }
    const int64_t now = nowMs();
    for (const std::unique_ptr<Loop>& loop : s->loops) {
      const uint64_t turn = loop->turn.load();
      if ((turn & kServingBit) != 0 || turn != loop->seenTurn) quietSince = now;
      if ((turn & kServingBit) == 0 || turn != loop->seenTurn) {
        loop->seenTurn = turn;
        loop->seenSince = now;
      } else if (now - loop->seenSince >= kHeldUpAfterMs && gTakeHeldUpLoops.load()) {
        takeAway(*s, *loop, turn);
      }
    }
    if (timed && now - lastCut >= kWatchPauseMs) {
      lastCut = now;
      std::lock_guard lock(s->mutex);
      cutOffOverdue(*s, now);
    }
  }
  std::lock_guard lock(s->mutex);
  s->watching = false;
  return nullptr;
}

}  // namespace dispatch

void takeHeldUpLoopsForTesting(bool take) { dispatch::gTakeHeldUpLoops.store(take); }
void writeHeldUpLogLinesForTesting(bool write) { dispatch::gWriteHeldUpLogLines.store(write); }

}  // namespace possum::http
