#include "http/dispatcher.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "core/log.h"
#include "core/system_error.h"
#include "http/event_loop.h"
#include "http/loop_watch.h"
#include "http/serving_metrics.h"
#include "http/socket_stream.h"

namespace possum::http {

using dispatch::buryGraves;
using dispatch::Client;
using dispatch::closeClient;
using dispatch::kIdle;
using dispatch::Loop;
using dispatch::nowMs;
using dispatch::raise;
using dispatch::requestDeadline;
using dispatch::runWatch;
using dispatch::startThread;
using dispatch::startWorker;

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
      flushLogRounds(std::chrono::milliseconds(0));  // the process may end before they do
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
    servingMetrics().connections.add(-1);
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
  servingMetrics().connections.add(1);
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

}  // namespace possum::http
