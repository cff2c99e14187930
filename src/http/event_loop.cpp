#include "http/event_loop.h"

#include <openssl/crypto.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/system_error.h"
#include "core/waiting.h"
#include "http/serving_metrics.h"

namespace possum::http {
namespace dispatch {
namespace {

// Far below the usual 8 MiB: handlers run on these threads, and the deepest of the end-to-end
// tests and the benchmark workloads touched 20 KiB, a handler deep in SQLite included.
constexpr size_t kThreadStackSize = 256 << 10;
// A thread beyond one per loop ends after this long without a loop to drive.
constexpr auto kIdleWorkerLife = std::chrono::milliseconds(10'000);
// "cannot start a thread" and the like are logged at most this often: the watch tries again
// every few milliseconds while the system refuses.
constexpr int64_t kLogPauseMs = 1000;

std::atomic<bool> gRefuseThreadStarts{false};

// Logs, at most once in kLogPauseMs, that a thread could not start; always false.
bool refusedThreadStart(State& s, int error) {
  const int64_t now = nowMs();
  int64_t last = s.lastThreadErrorLogMs.load();
  if (now - last >= kLogPauseMs && s.lastThreadErrorLogMs.compare_exchange_strong(last, now)) {
    log("http: cannot start a thread:", errorText(error));
  }
  return false;
}

}  // namespace

int64_t steadyMs(std::chrono::steady_clock::time_point when) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
}
int64_t nowMs() { return steadyMs(std::chrono::steady_clock::now()); }

void raise(int eventFd) {
  const uint64_t one = 1;
  while (::write(eventFd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void lower(int eventFd) {
  uint64_t count = 0;
  while (::read(eventFd, &count, sizeof count) < 0 && errno == EINTR) {
  }
}

bool startThread(void* (*run)(void*), const std::shared_ptr<State>& s) {
  if (gRefuseThreadStarts.load()) return refusedThreadStart(*s, EAGAIN);
  pthread_attr_t attributes;
  ::pthread_attr_init(&attributes);
  ::pthread_attr_setstacksize(&attributes, kThreadStackSize);
  ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  auto* owner = new std::shared_ptr<State>(s);
  pthread_t thread;
  int error = ::pthread_create(&thread, &attributes, run, owner);
  ::pthread_attr_destroy(&attributes);
  if (error == 0) return true;
  delete owner;
  return refusedThreadStart(*s, error);
}

namespace {
void* runWorker(void* argument);

}  // namespace

bool startWorker(const std::shared_ptr<State>& s) {
  {
    std::lock_guard lock(s->poolMutex);
    ++s->coming;
  }
  s->workers.fetch_add(1);
  if (startThread(runWorker, s)) return true;
  s->workers.fetch_sub(1);
  std::lock_guard lock(s->poolMutex);
  --s->coming;
  return false;
}

void closeClient(State& s, Client* client, bool graceful) {
  {
    std::lock_guard lock(s.mutex);
    if (client->previous != nullptr) client->previous->next = client->next;
    if (client->next != nullptr) client->next->previous = client->previous;
    if (s.clients == client) s.clients = client->next;
    client->previous = client->next = nullptr;
  }
  if (graceful) client->parts->stream->close();
  client->parts.reset();  // closing the socket also takes it out of the epoll set
  servingMetrics().connections.add(-1);
  client->state.store(kClosed);
  {
    Loop& loop = *client->loop;
    std::lock_guard lock(loop.gravesMutex);
    loop.graves.push_back(client);
  }
  s.changed.notify_all();
}

void buryGraves(Loop& loop) {
  std::vector<Client*> graves;
  {
    std::lock_guard lock(loop.gravesMutex);
    if (loop.graves.empty()) return;
    graves.swap(loop.graves);
  }
  for (Client* client : graves) delete client;
}

namespace {

// A worker ends; a stop waits for the last one.
void leave(State& s) {
  // A worker that served TLS holds OpenSSL's state of its thread (random generators, error
  // queue), which the library would free only as the thread ends, perhaps after the process
  // has ended. It is freed here, before the stop can see this worker gone.
  OPENSSL_thread_stop();
  s.workers.fetch_sub(1);
  std::lock_guard lock(s.mutex);
  s.changed.notify_all();
}

// Ends a worker beyond one per loop; false when this one is to stay.
bool retireWorker(State& s) {
  size_t count = s.workers.load();
  while (count > s.loops.size()) {
    if (s.workers.compare_exchange_weak(count, count - 1)) {
      std::lock_guard lock(s.mutex);
      s.changed.notify_all();
      return true;
    }
  }
  return false;
}

// Gives a loop taken from its held-up driver to a spare thread, or else to the watch, which
// starts one once the loop has something to serve.
void handOff(State& s, Loop& loop) {
  {
    std::lock_guard lock(s.poolMutex);
    // Whoever took the loop away did so after its driver last touched these.
    loop.eventsLeft = loop.nextEvent < loop.eventCount;
    s.orphans.push_back(&loop);
    if (s.orphans.size() <= s.spares + s.coming) {
      s.spareWake.notify_one();
      return;
    }
  }
  raise(s.watchWake);
}

}  // namespace

bool takeAway(State& s, Loop& loop, uint64_t turn) {
  if (!loop.turn.compare_exchange_strong(turn, (turn + 2) & ~kServingBit)) return false;
  handOff(s, loop);
  return true;
}

namespace {

// A worker about to wait for other requests gives its loop away first.
void beginWaitingForOthers(void* context) {
  Worker& worker = *static_cast<Worker*>(context);
  if (worker.loop == nullptr) return;
  takeAway(*worker.state, *std::exchange(worker.loop, nullptr), worker.turn);
}

// Takes the connection that an event names; false when another thread serves it (and now
// knows that more arrived) or it is closed.
bool claim(Client* client) {
  int state = client->state.load();
  for (;;) {
    if (state == kIdle) {
      if (client->state.compare_exchange_weak(state, kServing)) return true;
    } else if (state == kServing) {
      if (client->state.compare_exchange_weak(state, kServingMore)) return false;
    } else {
      return false;
    }
  }
}

}  // namespace

int64_t requestDeadline(const State& s, const Client& client) {
  const int64_t requestTimeout = s.limits.requestTimeout.count();
  if (client.parts->stream->handshaking()) {
    return client.acceptedMs +
           (requestTimeout > 0 ? requestTimeout : s.limits.stallTimeout.count());
  }
  const std::optional<std::chrono::steady_clock::time_point> since =
      client.parts->connection.partialRequestSince();
  return since && requestTimeout > 0 ? steadyMs(*since) + requestTimeout : 0;
}

namespace {

// Serves a claimed connection until its socket is empty and nothing more came, then leaves it
// idle, or closes it. Once serving stops it starts nothing more: the stop closes it with the
// others once every worker has ended.
void serveClient(State& s, Client* client) {
  for (;;) {
    ClientConnection::Outcome outcome;
    do {
      if (s.stopped.load()) return;
      outcome = client->parts->connection.serveArrived();
      // Edges are raised only by bytes that come later: what is in the socket already, or
      // held in the stream (a TLS record holding more than one request), is served now.
    } while (outcome == ClientConnection::Outcome::kWaiting && !client->parts->stream->drained());
    if (outcome == ClientConnection::Outcome::kEnded) {
      closeClient(s, client, true);
      return;
    }
    client->idleSince.store(nowMs());
    client->requestDeadline.store(requestDeadline(s, *client));
    // From the moment it is idle, a thread that drives its loop may serve it and close it.
    int state = kServing;
    if (client->state.compare_exchange_strong(state, kIdle)) return;
    client->state.store(kServing);  // bytes came while it was served: it is served again
  }
}

// Drives the worker's loop: serves the connections whose bytes arrived, one after another,
// until the loop is taken away while this thread is held up (it returns once the connection it
// serves is done) or serving stops.
void drive(State& s, Worker& worker) {
  Loop& loop = *worker.loop;
  // The lines logged while the ready connections are served go out together before the next
  // wait for events, and when this thread blocks or leaves the loop.
  LogRound round;
  for (;;) {
    if (s.stopped.load()) break;
    if (loop.nextEvent == loop.eventCount) {
      flushLog();
      buryGraves(loop);
      const int ready = ::epoll_wait(loop.epoll, loop.events, kTakenAtOnce, -1);
      if (ready < 0) {
        if (errno != EINTR) {
          log("http: waiting for requests failed:", errorText(errno));
          flushLog();
          std::this_thread::sleep_for(std::chrono::milliseconds(kWatchPauseMs));
        }
        continue;
      }
      loop.eventCount = ready;
      loop.nextEvent = 0;
      continue;
    }
    auto* client = static_cast<Client*>(loop.events[loop.nextEvent++].data.ptr);
    if (client == nullptr || !claim(client)) continue;
    // The claim and this look are ordered against the stop's setting of `stopped` and its look
    // at the idle connections: a connection taken here is either left alone by the stop, or
    // left unserved here.
    if (s.stopped.load()) break;
    const uint64_t turn = (loop.turn.load(std::memory_order_relaxed) + 2) | kServingBit;
    worker.turn = turn;
    loop.turn.store(turn);
    // Stored turn, then the look at the flag; the watch sets the flag, then looks at the
    // turns: one of the two sees the other.
    if (s.watchDozing.load() && s.watchDozing.exchange(false)) raise(s.watchWake);
    serveClient(s, client);
    if (worker.loop == nullptr) return;  // its wait for others gave the loop away
    uint64_t expected = turn;
    if (!loop.turn.compare_exchange_strong(expected, turn & ~kServingBit)) break;  // taken away
  }
  worker.loop = nullptr;
}

void* runWorker(void* argument) {
  std::unique_ptr<std::shared_ptr<State>> owner(static_cast<std::shared_ptr<State>*>(argument));
  State& s = **owner;
  // Counted on this thread from its start to its end, whichever way it ends.
  struct Counted {
    Counted() { servingMetrics().workers.add(1); }
    ~Counted() { servingMetrics().workers.add(-1); }
  } counted;
  Worker worker;
  worker.state = &s;
  worker.hooks.begin = beginWaitingForOthers;
  worker.hooks.context = &worker;
  setWaitHooks(&worker.hooks);
  std::unique_lock lock(s.poolMutex);
  --s.coming;
  for (;;) {
    ++s.spares;
    const bool woken = s.spareWake.wait_for(lock, kIdleWorkerLife,
                                            [&] { return s.stopped.load() || !s.orphans.empty(); });
    --s.spares;
    // Once serving stops no request is started; the connections left are closed by the stop.
    if (s.stopped.load()) break;
    if (!woken) {
      lock.unlock();
      if (retireWorker(s)) {
        setWaitHooks(nullptr);
        return nullptr;
      }
      lock.lock();
      continue;
    }
    worker.loop = s.orphans.front();
    s.orphans.pop_front();
    lock.unlock();
    drive(s, worker);
    lock.lock();
  }
  lock.unlock();
  setWaitHooks(nullptr);
  leave(s);
  return nullptr;
}

}  // namespace
}  // namespace dispatch

void refuseThreadStartsForTesting(bool refuse) { dispatch::gRefuseThreadStarts.store(refuse); }

}  // namespace possum::http
