/*
 * Opens a listening TCP socket, accepts clients in a loop and hands each to a Dispatcher with its
 * printable address. listen() has to succeed before serve(), which blocks in acceptInto() until
 * accepting fails for good. stop() shuts the socket down to end that loop; serve() then stops the
 * dispatcher and returns the text of the error that ended accepting.
 */
#include "http/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <thread>

#include "core/log.h"
#include "core/system_error.h"
#include "http/accept_backoff.h"
#include "http/dispatcher.h"
#include "http/tls.h"

namespace possum::http {
namespace {

// "127.0.0.1:5555" (also for IPv4 clients of the dual-stack socket) or "[::1]:5555".
std::string formatAddress(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(v4.sin_port));
  }
  if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    const std::string port = std::to_string(ntohs(v6.sin6_port));
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
      ::inet_ntop(AF_INET, &v6.sin6_addr.s6_addr[12], text, sizeof text);
      return std::string(text) + ":" + port;
    }
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    std::string out = "[";
    out += text;
    out += "]:";
    out += port;
    return out;
  }
  return "unknown";
}

// Binds `fd` to the wildcard address of its family and starts listening.
int bindAndListen(int fd, bool v6, int64_t port, std::string& failedStep) {
  // Lets a restarted server bind while old connections on the port are still in TIME_WAIT.
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  int result;
  if (v6) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    address.sin6_port = htons(static_cast<uint16_t>(port));
    result = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    result = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  if (result != 0) {
    failedStep = "bind";
    return errno;
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    failedStep = "listen";
    return errno;
  }
  return 0;
}

}  // namespace

Server::~Server() {
  if (fd_ >= 0) ::close(fd_);
}

std::string Server::listen(int64_t port) {
  // Port 0 passes: the system picks a free one, which is read back below. The check also keeps the
  // later casts to 16 bits from losing anything.
  if (port < 0 || port > 65535)
    return "listen tcp: address " + std::to_string(port) + ": invalid port";
  const std::string where = "listen tcp :" + std::to_string(port) + ": ";

  std::string failedStep;
  int error = 0;
  bool v6 = true;
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    // Turned off explicitly, as the system default can differ; one socket then serves IPv6 and
    // IPv4 clients.
    int off = 0;
    if (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) == 0) {
      error = bindAndListen(fd, true, port, failedStep);
    } else {
      // A socket that cannot be dual-stack is treated like a missing IPv6, which leads to the IPv4
      // attempt.
      error = EAFNOSUPPORT;
    }
    // A host without IPv6 gets the IPv4 wildcard instead; any other failure is the answer.
    if (error == EAFNOSUPPORT || error == EADDRNOTAVAIL) {
      ::close(fd);
      fd = -1;
    } else if (error != 0) {
      ::close(fd);
      return where + failedStep + ": " + lowerCaseErrorText(error);
    }
  }
  if (fd < 0) {
    v6 = false;
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return where + "socket: " + lowerCaseErrorText(errno);
    error = bindAndListen(fd, false, port, failedStep);
    if (error != 0) {
      ::close(fd);
      return where + failedStep + ": " + lowerCaseErrorText(error);
    }
  }

  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  port_ = v6 ? ntohs(reinterpret_cast<const sockaddr_in6&>(bound).sin6_port)
             : ntohs(reinterpret_cast<const sockaddr_in&>(bound).sin_port);
  address_ = (v6 ? "[::]:" : "0.0.0.0:") + std::to_string(port_);
  // The earlier socket is closed only now, so a failed listen() leaves it in place.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  return "";
}

std::string Server::serve(Handler handler, const ConnectionLimits& limits) {
  // A client that goes away while its answer is being sent must not end the process.
  ::signal(SIGPIPE, SIG_IGN);
  StreamMaker makeStream;
  if (tls_) {
    makeStream = [tls = tls_](int fd) -> std::unique_ptr<SocketStream> {
      return std::make_unique<TlsStream>(fd, tls);
    };
  }
  leftBusyWorkers_ = false;
  Dispatcher dispatcher(std::make_shared<const Handler>(std::move(handler)), limits,
                        std::move(makeStream), stopPatience_);
  if (!dispatcher.error().empty()) return "serve tcp " + address_ + ": " + dispatcher.error();
  std::string ended = acceptInto(dispatcher);
  // Runs after the accept loop has ended, so no add() can follow it.
  leftBusyWorkers_ = !dispatcher.stop();
  return ended;
}

std::string Server::acceptInto(Dispatcher& dispatcher) {
  AcceptBackoff backoff;
  for (;;) {
    sockaddr_storage peer{};
    // accept4 overwrites the length with the size of the peer's address, so it is set anew each
    // round.
    socklen_t length = sizeof peer;
    int client = ::accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (client < 0) {
      // Saved at once, as building the text and logging may change errno.
      int error = errno;
      if (error == EINTR) continue;
      std::string text = "accept tcp " + address_ + ": accept4: " + lowerCaseErrorText(error);
      if (!isTemporaryAcceptError(error)) return text;
      std::chrono::milliseconds pause = backoff.next();
      log("http: Accept error: " + text + "; retrying in " + formatPause(pause));
      // Without the pause a lasting error would spin the loop. A stop() during the sleep shows
      // only at the next accept4.
      std::this_thread::sleep_for(pause);
      continue;
    }
    backoff.reset();
    // Turns Nagle's algorithm off, so a small last piece need not wait for the client's
    // acknowledgement of earlier ones.
    int on = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    dispatcher.add(client, formatAddress(peer));
  }
}

void Server::stop() {
  // On Linux this wakes a blocked accept4, while the descriptor number stays taken. A close() here
  // could let another file reuse the number while the loop still calls accept4 on it.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

std::string listenAndServe(const ServerSettings& settings, Handler handler) {
  Server server;
  // An empty text means success. `server` lives until serve() returns, and its destructor then
  // closes the socket.
  if (std::string error = server.listen(settings.port); !error.empty()) return error;
  return server.serve(std::move(handler),
                      ConnectionLimits{.maxBodySize = settings.maxBodySize,
                                       .requestTimeout = settings.requestTimeout,
                                       .idleTimeout = settings.idleTimeout,
                                       .stallTimeout = settings.stallTimeout});
}

}  // namespace possum::http
