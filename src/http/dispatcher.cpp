#include "http/dispatcher.h"

#include <openssl/crypto.h>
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

#include "core/log.h"
#include "core/system_error.h"
#include "http/connection.h"
#include "http/socket_stream.h"

namespace possum::http {
namespace {

// Far below the usual 8 MiB: handlers run on these threads, and the deepest of the end-to-end
// tests and the benchmark workloads touched 20 KiB, a handler deep in SQLite included.
constexpr size_t kThreadStackSize = 256 << 10;
// When every worker is busy and none has taken a connection for this long, one more starts;
// while that goes on, twice as many each time, up to kMostStartedAtOnce. Shorter is no good on
// a busy machine: workers that merely wait for a core while the load generator or another
// process runs look held up for a few milliseconds, and needless workers cost every request
// more switching (2 ms here: a third fewer answers with a thousand clients than 10 ms).
constexpr auto kHeldUpAfter = std::chrono::milliseconds(10);
constexpr size_t kMostStartedAtOnce = 64;
// A worker beyond one per core ends after this long without a connection to serve.
constexpr int kIdleWorkerLifeMs = 10'000;
// How long the watch over the workers sleeps before it looks again, when nothing wakes it.
constexpr auto kWatchPause = std::chrono::milliseconds(100);
// Connections a worker takes from the epoll set in one call. Under load this spares most of
// those calls; the ones it does not serve at once go to the shared queue, where any worker
// may take them, so a slow one among them holds up no other.
constexpr int kTakenAtOnce = 8;

// "cannot start a thread" and the like are logged at most this often: the watch tries again
// every few milliseconds while the system refuses.
constexpr int64_t kLogPauseMs = 1000;
// After the patience of a stop ran out and the busy connections were cut off, how long their
// workers get to return.
constexpr auto kCutOffPatience = std::chrono::seconds(2);

int64_t steadyMs(std::chrono::steady_clock::time_point when) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
}
int64_t nowMs() { return steadyMs(std::chrono::steady_clock::now()); }

// One accepted connection.
struct Client {
  Client(std::unique_ptr<SocketStream> socket, std::string remoteAddress, const Handler& handler,
         const ConnectionLimits& limits)
      : stream(std::move(socket)),
        connection(*stream, std::move(remoteAddress), handler, limits.maxBodySize,
                   limits.requestTimeout) {}

  std::unique_ptr<SocketStream> stream;
  ClientConnection connection;
  // In the epoll set, waiting for its next request; false while a worker serves it.
  std::atomic<bool> waiting{false};
  // When it went back into the epoll set, and by when the request begun there must have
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

}  // namespace

struct Dispatcher::State {
  std::shared_ptr<const Handler> handler;
  ConnectionLimits limits;
  StreamMaker makeStream;
  int epoll = -1;
  std::string error;
  size_t spareWorkers = 2;  // one per core: they stay when there is nothing to do

  std::atomic<size_t> workers{0};
  std::atomic<size_t> idle{0};    // workers waiting in the epoll set or about to
  std::atomic<uint64_t> taken{0};  // connections taken from the epoll set so far
  std::atomic<bool> stopped{false};

  std::mutex mutex;
  std::condition_variable allBusy;  // wakes the watch when the last idle worker gets work
  std::condition_variable changed;  // a worker ended or a connection closed
  Client* clients = nullptr;        // guarded by the mutex
  bool watching = false;            // guarded by the mutex
  std::atomic<int64_t> lastThreadErrorLogMs{INT64_MIN / 2};

  // Connections whose bytes have arrived, taken from the epoll set by a worker that serves
  // another first. Workers look here before they wait in the epoll set.
  std::mutex readyMutex;
  std::deque<Client*> ready;  // guarded by readyMutex
  // In the epoll set; readable while connections wait in `ready` and a worker waited in the
  // epoll set when they were queued. Its event carries no client.
  int wake = -1;
  bool wakeRaised = false;  // guarded by readyMutex

  ~State() {
    if (wake >= 0) ::close(wake);
    if (epoll >= 0) ::close(epoll);
  }
};

namespace {

using State = Dispatcher::State;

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

void startWorkers(const std::shared_ptr<State>& s, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    s->workers.fetch_add(1);
    if (!startThread(runWorker, s)) {
      s->workers.fetch_sub(1);
      return;
    }
  }
}

// Takes the connection out of the list, and only then closes its socket (gracefully: what the
// client still sends is read first) and frees it.
void closeClient(State& s, Client* client, bool graceful) {
  {
    std::lock_guard lock(s.mutex);
    if (client->previous != nullptr) client->previous->next = client->next;
    if (client->next != nullptr) client->next->previous = client->previous;
    if (s.clients == client) s.clients = client->next;
    client->previous = client->next = nullptr;
  }
  if (graceful) client->stream->close();
  delete client;  // closing the socket also takes it out of the epoll set
  s.changed.notify_all();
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

// Puts the connection back into the epoll set until its next bytes arrive; from then on
// another worker may take it at once.
bool waitForNextRequest(State& s, Client* client, int operation) {
  const std::optional<std::chrono::steady_clock::time_point> since =
      client->connection.partialRequestSince();
  client->idleSince.store(nowMs());
  client->requestDeadline.store(since && s.limits.requestTimeout.count() > 0
                                    ? steadyMs(*since) + s.limits.requestTimeout.count()
                                    : 0);
  // Everything read of the connection is read before it is marked waiting: from the moment it
  // is back in the epoll set, another worker may take it, serve it and close it.
  const int fd = client->stream->fd();
  epoll_event event{};
  event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
  event.data.ptr = client;
  client->waiting.store(true);
  if (::epoll_ctl(s.epoll, operation, fd, &event) == 0) return true;
  client->waiting.store(false);
  log("http: cannot wait for the next request:", errorText(errno));
  return false;
}

// The oldest queued connection, or none.
Client* takeQueued(State& s) {
  std::lock_guard lock(s.readyMutex);
  if (s.ready.empty()) return nullptr;
  Client* client = s.ready.front();
  s.ready.pop_front();
  if (s.ready.empty() && s.wakeRaised) {
    uint64_t count = 0;
    while (::read(s.wake, &count, sizeof count) < 0 && errno == EINTR) {
    }
    s.wakeRaised = false;
  }
  return client;
}

// Queues connections for any worker. A worker counts itself idle before it looks at the queue
// and only then waits in the epoll set, so either it finds them there or it is counted here
// and woken.
void queue(State& s, Client* const* clients, int count) {
  std::lock_guard lock(s.readyMutex);
  s.ready.insert(s.ready.end(), clients, clients + count);
  if (!s.wakeRaised && s.idle.load() > 0) {
    const uint64_t one = 1;
    while (::write(s.wake, &one, sizeof one) < 0 && errno == EINTR) {
    }
    s.wakeRaised = true;
  }
}

// Ends a worker beyond the spare ones; false when this one is to stay.
bool retireWorker(State& s) {
  size_t count = s.workers.load();
  while (count > s.spareWorkers) {
    if (s.workers.compare_exchange_weak(count, count - 1)) {
      std::lock_guard lock(s.mutex);
      s.changed.notify_all();
      return true;
    }
  }
  return false;
}

void* runWorker(void* argument) {
  std::unique_ptr<std::shared_ptr<State>> owner(static_cast<std::shared_ptr<State>*>(argument));
  State& s = **owner;
  for (;;) {
    // Once serving stops no request is started; the connections left are closed by the stop.
    if (s.stopped.load()) {
      leave(s);
      return nullptr;
    }
    s.idle.fetch_add(1);
    Client* client = takeQueued(s);
    epoll_event events[kTakenAtOnce];
    int ready = 0;
    if (client == nullptr) ready = ::epoll_wait(s.epoll, events, kTakenAtOnce, kIdleWorkerLifeMs);
    if (s.idle.fetch_sub(1) == 1) s.allBusy.notify_one();
    if (client == nullptr) {
      if (ready < 0 && errno != EINTR) {
        log("http: waiting for requests failed:", errorText(errno));
        leave(s);
        return nullptr;
      }
      if (ready <= 0) {
        if (retireWorker(s)) return nullptr;
        continue;
      }
      Client* taken[kTakenAtOnce];
      int count = 0;
      for (int i = 0; i < ready; ++i) {
        auto* c = static_cast<Client*>(events[i].data.ptr);
        if (c == nullptr) continue;  // the queue's wake-up: look there again
        // The exchange reads what the worker that put it back wrote (release, then acquire),
        // so that all it did to the connection happened before this worker serves it; epoll
        // hands it over, but the language does not see through the kernel.
        c->waiting.exchange(false);
        taken[count++] = c;
      }
      if (count == 0) continue;
      client = taken[0];
      if (count > 1) queue(s, taken + 1, count - 1);
    }
    s.taken.fetch_add(1, std::memory_order_relaxed);
    if (s.stopped.load()) {
      // Left unserved: the stop closes it with the others once every worker has ended.
      leave(s);
      return nullptr;
    }
    ClientConnection::Outcome outcome = client->connection.serveArrived();
    // Bytes the stream already took off the socket (a TLS record holding more than one
    // request) would never wake the epoll set: they are served now.
    while (outcome == ClientConnection::Outcome::kWaiting && client->stream->hasBufferedBytes())
      outcome = client->connection.serveArrived();
    if (outcome == ClientConnection::Outcome::kEnded) {
      closeClient(s, client, true);
    } else if (!waitForNextRequest(s, client, EPOLL_CTL_MOD)) {
      closeClient(s, client, false);
    }
    // A connection put back while the stop was going on waits in the epoll set; the stop
    // closes it once every worker has ended.
  }
}

// Watches the workers: while all of them are busy and none takes a connection, starts more.
// Cuts off the connections waiting in the epoll set past their time: a request begun and not
// arrived whole in time, or no request begun for the idle time. Their workers then read the
// end of the stream and close them. Called with the mutex held.
void cutOffOverdue(State& s, int64_t now) {
  for (Client* client = s.clients; client != nullptr; client = client->next) {
    if (client->cutOff || !client->waiting.load()) continue;
    int64_t deadline = client->requestDeadline.load();
    if (deadline == 0 && s.limits.idleTimeout.count() > 0) {
      deadline = client->idleSince.load() + s.limits.idleTimeout.count();
    }
    if (deadline != 0 && now >= deadline) {
      ::shutdown(client->stream->fd(), SHUT_RDWR);
      client->cutOff = true;
    }
  }
}

void* runWatch(void* argument) {
  std::unique_ptr<std::shared_ptr<State>> owner(static_cast<std::shared_ptr<State>*>(argument));
  const std::shared_ptr<State>& s = *owner;
  const bool timed = s->limits.requestTimeout.count() > 0 || s->limits.idleTimeout.count() > 0;
  int64_t lastCut = 0;
  size_t next = 1;
  std::unique_lock lock(s->mutex);
  while (!s->stopped.load()) {
    s->allBusy.wait_for(lock, kWatchPause,
                        [&] { return s->idle.load() == 0 || s->stopped.load(); });
    if (s->stopped.load()) break;
    if (timed && nowMs() - lastCut >= kWatchPause.count()) {
      lastCut = nowMs();
      cutOffOverdue(*s, lastCut);
    }
    if (s->idle.load() != 0) continue;
    const uint64_t before = s->taken.load();
    lock.unlock();
    std::this_thread::sleep_for(kHeldUpAfter);
    if (s->idle.load() == 0 && s->taken.load() == before && !s->stopped.load()) {
      startWorkers(s, next);
      next = std::min(next * 2, kMostStartedAtOnce);
    } else {
      next = 1;
    }
    lock.lock();
  }
  s->watching = false;
  return nullptr;
}

}  // namespace

Dispatcher::Dispatcher(std::shared_ptr<const Handler> handler, const ConnectionLimits& limits,
                       StreamMaker makeStream)
    : state_(std::make_shared<State>()) {
  state_->handler = std::move(handler);
  state_->limits = limits;
  state_->makeStream = std::move(makeStream);
  state_->spareWorkers = std::max(2u, std::thread::hardware_concurrency());
  state_->epoll = ::epoll_create1(EPOLL_CLOEXEC);
  if (state_->epoll < 0) {
    state_->error = "epoll_create1: " + errorText(errno);
    return;
  }
  state_->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.ptr = nullptr;
  if (state_->wake < 0) {
    state_->error = "eventfd: " + errorText(errno);
  } else if (::epoll_ctl(state_->epoll, EPOLL_CTL_ADD, state_->wake, &event) != 0) {
    state_->error = "epoll_ctl: " + errorText(errno);
  }
}

Dispatcher::~Dispatcher() {
  State& s = *state_;
  s.stopped.store(true);
  {
    // Every worker waiting in the epoll set wakes, sees the stop and ends.
    std::lock_guard lock(s.readyMutex);
    const uint64_t one = 1;
    if (s.wake >= 0) {
      while (::write(s.wake, &one, sizeof one) < 0 && errno == EINTR) {
      }
      s.wakeRaised = true;
    }
  }
  std::unique_lock lock(s.mutex);
  // The connections waiting between requests are ended now, not after the busy ones: their
  // clients learn at once to go elsewhere. A worker that took one of them before the stop
  // cleared its `waiting` before it looked at `stopped`, so none being served is cut here.
  for (Client* client = s.clients; client != nullptr; client = client->next) {
    if (client->waiting.load() && !client->cutOff) {
      ::shutdown(client->stream->fd(), SHUT_RDWR);
      client->cutOff = true;
    }
  }
  s.allBusy.notify_all();
  auto noWorkers = [&] { return s.workers.load() == 0; };
  if (!s.changed.wait_for(lock, kStopPatience, noWorkers)) {
    // Requests still in progress: their clients are cut off, so that reads and writes fail
    // and the handlers return.
    for (Client* client = s.clients; client != nullptr; client = client->next) {
      ::shutdown(client->stream->fd(), SHUT_RDWR);
    }
    if (!s.changed.wait_for(lock, kCutOffPatience, noWorkers)) {
      log("http: stopped with workers still busy:", s.workers.load());
      return;  // their connections stay open; freeing them under a worker would be worse
    }
  }
  // No worker runs: every connection left waits in the epoll set or the queue, its last
  // answer sent. The state may outlive this by a moment, held by a worker thread on its way
  // out; what the stream maker holds (the TLS context) is let go now, with the server.
  Client* client = std::exchange(s.clients, nullptr);
  s.makeStream = nullptr;
  lock.unlock();
  while (client != nullptr) {
    delete std::exchange(client, client->next);
  }
}

const std::string& Dispatcher::error() const { return state_->error; }

void Dispatcher::add(int fd, std::string remoteAddress) {
  State& s = *state_;
  std::unique_ptr<SocketStream> stream =
      s.makeStream ? s.makeStream(fd) : std::make_unique<SocketStream>(fd);
  auto* client = new Client(std::move(stream), std::move(remoteAddress), *s.handler, s.limits);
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
  const size_t workers = s.workers.load();
  if (workers < s.spareWorkers) startWorkers(state_, s.spareWorkers - workers);
  // Even a client that sent its request with the connection is served from the epoll set:
  // the bytes are there by the time a worker looks.
  if (!waitForNextRequest(s, client, EPOLL_CTL_ADD)) closeClient(s, client, false);
}

void refuseThreadStartsForTesting(bool refuse) { gRefuseThreadStarts.store(refuse); }

}  // namespace possum::http
