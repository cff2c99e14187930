// Where accepted connections live. There is one event loop per core, each with its own epoll
// set; a connection joins one of them when it is accepted and stays registered there, watched
// for edges, until it closes. One thread at a time drives a loop and serves its connections
// inline, each until its socket is empty, so that a client that keeps sending stays with the
// thread that serves it. When that thread is held up (a request that takes long, a body
// trickling in, a client slow to read its answer: 10 ms in one request; or a wait for other
// requests, at once), the loop goes to another thread and the held-up one finishes its one
// connection, so one slow client never holds up the others. Threads are started for that up to
// a bound; past it, the loop waits for the first thread to finish its connection, which every
// wait on a client bounds in time. The loops and their threads are in event_loop.cpp, the
// watch that hands loops over and ends overdue connections in loop_watch.cpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "http/handler.h"
#include "http/socket_stream.h"

namespace possum::http {

// The most threads a dispatcher runs to serve connections. A loop whose thread is held up
// while every one of them is busy waits for the first to come free.
constexpr size_t kDefaultMaxWorkers = 64;

// What bounds the connections.
struct ConnectionLimits {
  uint64_t maxBodySize = 0;  // a longer request body gets 413
  // Off when zero. A request's head and body must arrive within requestTimeout of its first
  // byte; a connection between requests is closed after idleTimeout without a byte.
  std::chrono::milliseconds requestTimeout{0};
  std::chrono::milliseconds idleTimeout{0};
  // Always on. No wait of a request in progress on its client lasts longer: a client that
  // takes none of its answer's bytes, or sends none of its body's, for this long loses its
  // connection. A TLS handshake must be done within requestTimeout of the connection's
  // accept, or within this when requestTimeout is off.
  std::chrono::milliseconds stallTimeout = kDefaultStallTimeout;
  // The most worker threads; held-up loops beyond them wait for one to come free. Never
  // fewer than one per loop.
  size_t maxWorkers = kDefaultMaxWorkers;
};

// Makes the stream a connection's bytes go through from its connected socket, which the stream
// owns from then on: plain, or TLS.
using StreamMaker = std::function<std::unique_ptr<SocketStream>(int fd)>;

class Dispatcher {
 public:
  Dispatcher(std::shared_ptr<const Handler> handler, const ConnectionLimits& limits,
             StreamMaker makeStream = nullptr)
      : Dispatcher(std::move(handler), limits, std::move(makeStream), kStopPatience) {}
  // Without `makeStream`, connections are plain TCP. A stop waits `stopPatience` for the
  // requests in progress; see stop().
  Dispatcher(std::shared_ptr<const Handler> handler, const ConnectionLimits& limits,
             StreamMaker makeStream, std::chrono::milliseconds stopPatience);
  // Stops serving, unless stop() did already.
  ~Dispatcher();
  static constexpr std::chrono::milliseconds kStopPatience{10'000};
  // After the patience ran out and the busy connections were cut off, how long their workers
  // get to return (the stop patience when that is shorter).
  static constexpr std::chrono::milliseconds kCutOffPatience{2'000};

  // Stops serving: no request is started any more, connections waiting for their next request
  // are ended at once, the ones being served are answered, and every connection is closed
  // after its last answer went out. Waits up to the stop patience for the requests in
  // progress, then cuts off the connections still busy, so that reads and writes fail and
  // their handlers return, and waits up to kCutOffPatience more. True once no worker runs the
  // handler any more. False when some still do after all that (a handler that never touches
  // its connection, deep in a long import): they go on using the handler and whatever it
  // refers to, so none of that may be destroyed; their connections are left open. Later
  // calls give the first call's answer.
  [[nodiscard]] bool stop();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Empty when the epoll set could be made, else the reason it could not.
  const std::string& error() const;

  // Takes over a connected socket: its requests are served from now on.
  void add(int fd, std::string remoteAddress);

  // What the workers share with the dispatcher; it lives on while they run.
  struct State;

 private:
  std::shared_ptr<State> state_;
  std::chrono::milliseconds stopPatience_;
  std::optional<bool> stopped_;  // the answer of the first stop()
};

// For tests: while `refuse` holds, every thread a dispatcher starts fails as if the system had
// no room for it.
void refuseThreadStartsForTesting(bool refuse);
// For tests: while `take` is false, no loop is taken from a thread because it has been inside
// one connection for long; only the thread's own wait for others gives its loop away.
void takeHeldUpLoopsForTesting(bool take);
// For tests: while `write` is false, the watch leaves the log lines that a thread keeps for
// its round to the thread, however long it has kept them.
void writeHeldUpLogLinesForTesting(bool write);

}  // namespace possum::http
