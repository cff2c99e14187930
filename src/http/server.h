// The TCP listener: accepts connections on the main thread and hands them to the dispatcher,
// which serves their requests on its worker threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "http/dispatcher.h"
#include "http/handler.h"

namespace possum::http {

class TlsContext;

struct ServerSettings {
  int64_t port = 0;
  uint64_t maxBodySize = 0;  // the largest request body; a longer one gets 413
  // Off when zero; see ConnectionLimits.
  std::chrono::milliseconds requestTimeout{0};
  std::chrono::milliseconds idleTimeout{0};
  std::chrono::milliseconds stallTimeout = kDefaultStallTimeout;  // see ConnectionLimits
};

class Server {
 public:
  Server() = default;
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens the listening socket on every local address: one socket on [::] that takes IPv4 as
  // well, or 0.0.0.0 where the host has no IPv6. Returns the error text, which names the
  // operation, the address and the reason ("listen tcp :8080: bind: address already in use"),
  // or "" on success. Port 0 takes any free port.
  std::string listen(int64_t port);
  // The port the socket is bound to.
  int port() const { return port_; }

  // Accepts connections until accepting fails for a lasting reason, or stop() is called, and
  // returns its text. Passing failures are logged and retried after a growing pause. Before it
  // returns, the requests in progress are answered and every connection is closed (see
  // Dispatcher::stop), so that nothing uses `handler` or what it refers to any more, unless
  // leftBusyWorkers() says otherwise.
  std::string serve(Handler handler, const ConnectionLimits& limits);
  std::string serve(Handler handler, uint64_t maxBodySize) {
    return serve(std::move(handler), ConnectionLimits{.maxBodySize = maxBodySize});
  }

  // Makes serve() return; callable from any thread, also before serve() began.
  void stop();

  // True when the last serve() returned with handlers still running, past the stop patience
  // and their connections cut off: they still use the handler and whatever it refers to (the
  // database, the shop), which must then never be destroyed. The caller ends the process
  // without running destructors.
  bool leftBusyWorkers() const { return leftBusyWorkers_; }

  // How long serve() waits, once it stops, for the requests in progress before it cuts off
  // their connections; Dispatcher::kStopPatience unless set. Call it before serve().
  void setStopPatience(std::chrono::milliseconds patience) { stopPatience_ = patience; }

  // From now on the connections speak TLS with `context`, or plain HTTP again when it is null.
  // Call it before serve().
  void useTls(std::shared_ptr<const TlsContext> context) { tls_ = std::move(context); }

 private:
  std::shared_ptr<const TlsContext> tls_;
  int fd_ = -1;
  int port_ = 0;
  std::string address_;  // "[::]:8080" or "0.0.0.0:8080", for error texts
  std::chrono::milliseconds stopPatience_ = Dispatcher::kStopPatience;
  bool leftBusyWorkers_ = false;

  // Accepts connections for `dispatcher` until accepting fails for good; returns why.
  std::string acceptInto(Dispatcher& dispatcher);
};

// Listens on `settings.port` and serves until that fails; returns the error text.
std::string listenAndServe(const ServerSettings& settings, Handler handler);

}  // namespace possum::http
