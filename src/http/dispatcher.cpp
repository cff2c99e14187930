#include "http/dispatcher.h"

#include <openssl/crypto.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/system_error.h"
#include "core/waiting.h"
#include "http/connection.h"
#include "http/socket_stream.h"

namespace possum::http {
namespace {

// Far below the usual 8 MiB: handlers run on these threads, and the deepest of the end-to-end
// tests and the benchmark workloads touched 20 KiB, a handler deep in SQLite included.
constexpr size_t kThreadStackSize = 256 << 10;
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
// A thread beyond one per loop ends after this long without a loop to drive.
constexpr auto kIdleWorkerLife = std::chrono::milliseconds(10'000);
// How long the watch lets pass between two looks for connections past their time.
constexpr int64_t kWatchPauseMs = 100;
// Events a loop takes from its epoll set in one call. Under load this spares most of those
// calls; the ones not served yet stay with the loop, so that whoever drives it next serves them.
constexpr int kTakenAtOnce = 64;

// "cannot start a thread" and the like are logged at most this often: the watch tries again
// every few milliseconds while the system refuses.
constexpr int64_t kLogPauseMs = 1000;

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

struct Loop;

// Where a connection stands. Its events may come to any thread that drives its loop, also while
// a former driver still serves it: whoever finds it idle serves it; whoever finds it being
// served says that more arrived, and the one serving it serves it again before it lets go.
enum ClientState : int {
  kIdle,         // registered, waiting for bytes
  kServing,      // a thread serves it
  kServingMore,  // a thread serves it, and bytes came after it began
  kClosed,       // its socket is closed; the object waits until no event can name it
};

// One accepted connection.
struct Client {
  struct Parts {
    Parts(std::unique_ptr<SocketStream> socket, std::string remoteAddress,
          const Handler& handler, const ConnectionLimits& limits)
        : stream(std::move(socket)),
          connection(*stream, std::move(remoteAddress), handler, limits.maxBodySize,
                     limits.requestTimeout) {}
    std::unique_ptr<SocketStream> stream;
    ClientConnection connection;
  };

  Client(Loop& home, std::unique_ptr<SocketStream> socket, std::string remoteAddress,
         const Handler& handler, const ConnectionLimits& limits, int64_t acceptedMs)
      : parts(
            std::make_unique<Parts>(std::move(socket), std::move(remoteAddress), handler, limits)),
        loop(&home),
        acceptedMs(acceptedMs) {}

  // Gone once the connection is closed; the rest lives on a while for the events in flight.
  std::unique_ptr<Parts> parts;
  Loop* loop;
  const int64_t acceptedMs;  // steady milliseconds
  std::atomic<int> state{kIdle};
  // When it last became idle, and by when the request begun then (or the handshake) must have
  // arrived whole (0: none begun, or no bound); steady milliseconds.
  std::atomic<int64_t> idleSince{0};
  std::atomic<int64_t> requestDeadline{0};
  bool cutOff = false;  // guarded by State::mutex
  // Every live connection, for the time-outs and for closing them when serving stops. A
  // connection leaves this list before its socket closes, so that whoever walks the list
  // under the mutex never meets a descriptor number that was closed and perhaps reused.
  Client* previous = nullptr;
  Client* next = nullptr;
};

// The serving bit of a loop's turn.
constexpr uint64_t kServingBit = 1;

// An epoll set and the connections registered in it, driven by one thread at a time.
struct Loop {
  int epoll = -1;
  int wake = -1;  // in the epoll set with no client: raised when serving stops

  // Its driver's own: the events of the last wait, and the next one to serve. A thread that
  // takes the loop over carries on with them.
  epoll_event events[kTakenAtOnce];
  int eventCount = 0;
  int nextEvent = 0;

  // Counts up with every connection the loop serves, and with every hand-over; odd while its
  // driver serves a connection. While even, only the driver changes it; while odd, whoever
  // moves it on first (the driver, done; the watch or the driver's wait for others, taking the
  // loop away) decides who drives the loop next.
  std::atomic<uint64_t> turn{0};

  // Closed connections whose objects an event already taken may still name; freed by the
  // driver before it waits for events again, when none of those is left.
  std::mutex gravesMutex;
  std::vector<Client*> graves;  // guarded by gravesMutex

  // Guarded by State::poolMutex: while the loop waits for a thread, whether events taken from
  // its epoll set are still to be served. They no longer make the set readable.
  bool eventsLeft = false;

  // The watch's own: the turn it last saw and since when.
  uint64_t seenTurn = 0;
  int64_t seenSince = 0;

  ~Loop() {
    for (Client* client : graves) delete client;
    if (wake >= 0) ::close(wake);
    if (epoll >= 0) ::close(epoll);
  }
};

// What the runner of a worker thread knows of it.
struct Worker {
  Dispatcher::State* state = nullptr;
  Loop* loop = nullptr;  // the loop it drives, if any
  uint64_t turn = 0;     // the loop's turn while it serves a connection there
  WaitHooks hooks;
};

}  // namespace

struct Dispatcher::State {
  std::shared_ptr<const Handler> handler;
  ConnectionLimits limits;
  StreamMaker makeStream;
  bool handshakes = false;  // whether the streams begin with a handshake
  std::string error;
  std::vector<std::unique_ptr<Loop>> loops;  // one per core, fixed from the start
  std::atomic<size_t> nextLoop{0};

  std::atomic<size_t> workers{0};
  std::atomic<bool> stopped{false};

  std::mutex mutex;
  std::condition_variable changed;  // a worker ended or a connection closed
  Client* clients = nullptr;        // guarded by the mutex
  bool watching = false;            // guarded by the mutex
  std::atomic<int64_t> lastThreadErrorLogMs{INT64_MIN / 2};

  // Loops without a driver, and the threads that wait to drive one. A loop whose driver was
  // held up waits here; a spare thread takes it at once, and when there is none the watch
  // starts one as soon as the loop has something to serve.
  std::mutex poolMutex;
  std::condition_variable spareWake;
  std::deque<Loop*> orphans;  // guarded by poolMutex
  size_t spares = 0;          // guarded by poolMutex: threads waiting for a loop
  size_t coming = 0;          // guarded by poolMutex: threads started and not yet waiting
  int watchWake = -1;         // raised when a loop is left without a thread to take it
  // Set while the watch looks seldom because no request began for a while; the next request
  // to begin clears it and wakes the watch.
  std::atomic<bool> watchDozing{false};

  ~State() {
    if (watchWake >= 0) ::close(watchWake);
  }
};

namespace {

using State = Dispatcher::State;

std::atomic<bool> gRefuseThreadStarts{false};
std::atomic<bool> gTakeHeldUpLoops{true};

// Logs, at most once in kLogPauseMs, that a thread could not start; always false.
bool refusedThreadStart(State& s, int error) {
  const int64_t now = nowMs();
  int64_t last = s.lastThreadErrorLogMs.load();
  if (now - last >= kLogPauseMs && s.lastThreadErrorLogMs.compare_exchange_strong(last, now)) {
    log("http: cannot start a thread:", errorText(error));
  }
  return false;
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

void* runWorker(void* argument);

// Starts one worker, which then waits for a loop to drive; false when it could not start.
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

// Takes the connection out of the list, and only then closes its socket (gracefully: what the
// client still sends is read first). The object lives on until no event of its loop can name it.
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
  client->state.store(kClosed);
  {
    Loop& loop = *client->loop;
    std::lock_guard lock(loop.gravesMutex);
    loop.graves.push_back(client);
  }
  s.changed.notify_all();
}

// Frees the closed connections of a loop whose events are all served: none of them can be named
// by the next wait, as their sockets were closed before they were buried.
void buryGraves(Loop& loop) {
  std::vector<Client*> graves;
  {
    std::lock_guard lock(loop.gravesMutex);
    if (loop.graves.empty()) return;
    graves.swap(loop.graves);
  }
  for (Client* client : graves) delete client;
}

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

// Takes the loop away from a driver still serving the turn `turn`; false when the driver was
// done first, or the loop was taken already.
bool takeAway(State& s, Loop& loop, uint64_t turn) {
  if (!loop.turn.compare_exchange_strong(turn, (turn + 2) & ~kServingBit)) return false;
  handOff(s, loop);
  return true;
}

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

// By when what the client began must have arrived whole, in steady milliseconds; 0 when nothing
// is begun or it has no bound. A handshake has one always: until it is done no request can
// begin, so neither time-out between requests would end it.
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
  for (;;) {
    if (s.stopped.load()) break;
    if (loop.nextEvent == loop.eventCount) {
      buryGraves(loop);
      const int ready = ::epoll_wait(loop.epoll, loop.events, kTakenAtOnce, -1);
      if (ready < 0) {
        if (errno != EINTR) {
          log("http: waiting for requests failed:", errorText(errno));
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
  Worker worker;
  worker.state = &s;
  worker.hooks.begin = beginWaitingForOthers;
  worker.hooks.context = &worker;
  setWaitHooks(&worker.hooks);
  std::unique_lock lock(s.poolMutex);
  --s.coming;
  for (;;) {
    ++s.spares;
    const bool woken = s.spareWake.wait_for(
        lock, kIdleWorkerLife, [&] { return s.stopped.load() || !s.orphans.empty(); });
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

// Starts threads for the loops left without one as soon as they have something to serve,
// takes loops away from drivers held up in one connection, and cuts off connections past their
// time.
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

}  // namespace

Dispatcher::Dispatcher(std::shared_ptr<const Handler> handler, const ConnectionLimits& limits,
                       StreamMaker makeStream, std::chrono::milliseconds stopPatience)
    : state_(std::make_shared<State>()), stopPatience_(stopPatience) {
  State& s = *state_;
  s.handler = std::move(handler);
  s.limits = limits;
  if (s.limits.stallTimeout.count() <= 0) s.limits.stallTimeout = kDefaultStallTimeout;
  s.handshakes = makeStream != nullptr;
  s.makeStream = std::move(makeStream);
  s.watchWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (s.watchWake < 0) {
    s.error = "eventfd: " + errorText(errno);
    return;
  }
  const size_t count = std::max(2u, std::thread::hardware_concurrency());
  for (size_t i = 0; i < count; ++i) {
    auto loop = std::make_unique<Loop>();
    loop->epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (loop->epoll < 0) {
      s.error = "epoll_create1: " + errorText(errno);
      return;
    }
    loop->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (loop->wake < 0) {
      s.error = "eventfd: " + errorText(errno);
      return;
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = nullptr;
    if (::epoll_ctl(loop->epoll, EPOLL_CTL_ADD, loop->wake, &event) != 0) {
      s.error = "epoll_ctl: " + errorText(errno);
      return;
    }
    s.orphans.push_back(loop.get());  // the first threads take them
    s.loops.push_back(std::move(loop));
  }
  s.limits.maxWorkers = std::max(s.limits.maxWorkers, s.loops.size());
}

Dispatcher::~Dispatcher() { (void)stop(); }

bool Dispatcher::stop() {
  if (stopped_) return *stopped_;
  stopped_ = false;
  State& s = *state_;
  s.stopped.store(true);
  // Every thread waiting for events or for a loop wakes, sees the stop and ends.
  for (const std::unique_ptr<Loop>& loop : s.loops) raise(loop->wake);
  {
    std::lock_guard lock(s.poolMutex);
    s.spareWake.notify_all();
  }
  if (s.watchWake >= 0) raise(s.watchWake);
  std::unique_lock lock(s.mutex);
  // The connections waiting between requests are ended now, not after the busy ones: their
  // clients learn at once to go elsewhere. A thread that claimed one of them before the stop
  // did so before it looked at `stopped`, so none being served is cut here.
  for (Client* client = s.clients; client != nullptr; client = client->next) {
    if (client->state.load() == kIdle && !client->cutOff) {
      ::shutdown(client->parts->stream->fd(), SHUT_RDWR);
      client->cutOff = true;
    }
  }
  auto noWorkers = [&] { return s.workers.load() == 0; };
  if (!s.changed.wait_for(lock, stopPatience_, noWorkers)) {
    // Requests still in progress: their clients are cut off, so that reads and writes fail
    // and the handlers return.
    for (Client* client = s.clients; client != nullptr; client = client->next) {
      ::shutdown(client->parts->stream->fd(), SHUT_RDWR);
    }
    if (!s.changed.wait_for(lock, std::min(kCutOffPatience, stopPatience_), noWorkers)) {
      log("http: stopped with workers still busy:", s.workers.load());
      return false;  // their connections stay open; freeing them under a worker would be worse
    }
  }
  // No worker runs: every connection left waits in its loop, its last answer sent. The state
  // may outlive this by a moment, held by a thread on its way out; what the stream maker
  // holds (the TLS context) is let go now, with the server.
  Client* client = std::exchange(s.clients, nullptr);
  s.makeStream = nullptr;
  lock.unlock();
  while (client != nullptr) {
    delete std::exchange(client, client->next);
  }
  for (const std::unique_ptr<Loop>& loop : s.loops) buryGraves(*loop);
  stopped_ = true;
  return true;
}

const std::string& Dispatcher::error() const { return state_->error; }

void Dispatcher::add(int fd, std::string remoteAddress) {
  State& s = *state_;
  std::unique_ptr<SocketStream> stream =
      s.makeStream ? s.makeStream(fd) : std::make_unique<SocketStream>(fd);
  stream->setStallTimeout(s.limits.stallTimeout);
  Loop& loop = *s.loops[s.nextLoop.fetch_add(1, std::memory_order_relaxed) % s.loops.size()];
  const int64_t now = nowMs();
  auto* client =
      new Client(loop, std::move(stream), std::move(remoteAddress), *s.handler, s.limits, now);
  client->idleSince.store(now);
  client->requestDeadline.store(requestDeadline(s, *client));
  bool startWatch = false;
  {
    std::lock_guard lock(s.mutex);
    client->next = s.clients;
    if (s.clients != nullptr) s.clients->previous = client;
    s.clients = client;
    if (!s.watching) startWatch = s.watching = true;
  }
  if (startWatch && !startThread(runWatch, state_)) {
    std::lock_guard lock(s.mutex);
    s.watching = false;
  }
  for (size_t workers = s.workers.load(); workers < s.loops.size(); ++workers) {
    if (!startWorker(state_)) break;
  }
  // Registered once, for edges: a client that sent its request with the connection raises its
  // event now, and every later arrival raises another.
  epoll_event event{};
  event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
  event.data.ptr = client;
  if (::epoll_ctl(loop.epoll, EPOLL_CTL_ADD, client->parts->stream->fd(), &event) != 0) {
    log("http: cannot wait for the next request:", errorText(errno));
    closeClient(s, client, false);
  }
}

void refuseThreadStartsForTesting(bool refuse) { gRefuseThreadStarts.store(refuse); }
void takeHeldUpLoopsForTesting(bool take) { gTakeHeldUpLoops.store(take); }

}  // namespace possum::http
