// The event loops of a dispatcher and the threads that drive them: what a loop, a connection
// and a worker are, the state they share with the dispatcher and its watch, and the work of a
// worker thread. For the dispatcher's own files (dispatcher.cpp, loop_watch.cpp) only.
#pragma once

#include <sys/epoll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/waiting.h"
#include "http/connection.h"
#include "http/dispatcher.h"
#include "http/socket_stream.h"

namespace possum::http {
namespace dispatch {

// How long the watch lets pass between two looks for connections past their time.
constexpr int64_t kWatchPauseMs = 100;
// Events a loop takes from its epoll set in one call. Under load this spares most of those
// calls; the ones not served yet stay with the loop, so that whoever drives it next serves them.
constexpr int kTakenAtOnce = 64;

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
    Parts(std::unique_ptr<SocketStream> socket, std::string remoteAddress, const Handler& handler,
          const ConnectionLimits& limits)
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

using State = Dispatcher::State;

int64_t steadyMs(std::chrono::steady_clock::time_point when);
int64_t nowMs();

// Raises and lowers an eventfd.
void raise(int eventFd);
void lower(int eventFd);

// Starts a detached thread that runs `run` on a new std::shared_ptr<State> of its own, which
// `run` takes over; false, logged now and then, when the system refused the thread.
bool startThread(void* (*run)(void*), const std::shared_ptr<State>& s);

// Starts one worker, which then waits for a loop to drive; false when it could not start.
bool startWorker(const std::shared_ptr<State>& s);

// Takes the connection out of the list, and only then closes its socket (gracefully: what the
// client still sends is read first). The object lives on until no event of its loop can name it.
void closeClient(State& s, Client* client, bool graceful);

// Frees the closed connections of a loop whose events are all served: none of them can be named
// by the next wait, as their sockets were closed before they were buried.
void buryGraves(Loop& loop);

// Takes the loop away from a driver still serving the turn `turn`; false when the driver was
// done first, or the loop was taken already.
bool takeAway(State& s, Loop& loop, uint64_t turn);

// By when what the client began must have arrived whole, in steady milliseconds; 0 when nothing
// is begun or it has no bound. A handshake has one always: until it is done no request can
// begin, so neither time-out between requests would end it.
int64_t requestDeadline(const State& s, const Client& client);

}  // namespace dispatch

struct Dispatcher::State {
  std::shared_ptr<const Handler> handler;
  ConnectionLimits limits;
  StreamMaker makeStream;
  bool handshakes = false;  // whether the streams begin with a handshake
  std::string error;
  std::vector<std::unique_ptr<dispatch::Loop>> loops;  // one per core, fixed from the start
  std::atomic<size_t> nextLoop{0};

  std::atomic<size_t> workers{0};
  std::atomic<bool> stopped{false};

  std::mutex mutex;
  std::condition_variable changed;      // a worker ended or a connection closed
  dispatch::Client* clients = nullptr;  // guarded by the mutex
  bool watching = false;                // guarded by the mutex
  std::atomic<int64_t> lastThreadErrorLogMs{INT64_MIN / 2};

  // Loops without a driver, and the threads that wait to drive one. A loop whose driver was
  // held up waits here; a spare thread takes it at once, and when there is none the watch
  // starts one as soon as the loop has something to serve.
  std::mutex poolMutex;
  std::condition_variable spareWake;
  std::deque<dispatch::Loop*> orphans;  // guarded by poolMutex
  size_t spares = 0;                    // guarded by poolMutex: threads waiting for a loop
  size_t coming = 0;                    // guarded by poolMutex: threads started and not yet waiting
  int watchWake = -1;                   // raised when a loop is left without a thread to take it
  // Set while the watch looks seldom because no request began for a while; the next request
  // to begin clears it and wakes the watch.
  std::atomic<bool> watchDozing{false};

  ~State() {
    if (watchWake >= 0) ::close(watchWake);
  }
};

}  // namespace possum::http
