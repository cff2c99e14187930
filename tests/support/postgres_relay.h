// A TCP relay between possum and the test run's PostgreSQL server that breaks a connection at
// the moment that matters for a sale: its COMMIT. Point possum's `postgres` setting at port();
// every connection is passed on byte for byte until cutAtNextCommit() arms a cut, which the
// next COMMIT from any connection meets: before the server gets it, after the server got it
// but before its answer reaches possum, or after the answer. A cut closes both sides of that
// connection, or holds the server's answer back for as long as possum's side stays open.
// Optionally the database then becomes out of reach: new connections are closed at once until
// setReachable(true).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace possum::testing {

class PostgresRelay {
 public:
  enum class Cut {
    kBeforeCommit,  // the COMMIT never reaches the server
    kBeforeAnswer,  // the server gets the COMMIT; its answer is dropped
    kAfterAnswer,   // the answer reaches possum; then the connection goes
    kHoldAnswer,    // the answer is held back while possum's side stays open
  };

  // Relays to the PostgreSQL server at 127.0.0.1:`serverPort`.
  explicit PostgresRelay(int serverPort) : serverPort_(serverPort) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        ::listen(listener_, 64) == 0 &&
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  ~PostgresRelay() {
    stop_ = true;
    acceptor_.join();
    std::vector<std::thread> pumps;
    {
      std::lock_guard lock(mutex_);
      pumps.swap(pumps_);
    }
    for (std::thread& pump : pumps) pump.join();
    ::close(listener_);
  }

  PostgresRelay(const PostgresRelay&) = delete;
  PostgresRelay& operator=(const PostgresRelay&) = delete;

  // 0 when the relay could not listen.
  int port() const { return port_; }

  // The next COMMIT meets `cut`; with `thenUnreachable`, the database is out of reach from
  // that moment on.
  void cutAtNextCommit(Cut cut, bool thenUnreachable = false) {
    std::lock_guard lock(mutex_);
    cut_ = cut;
    armed_ = true;
    unreachableAfterCut_ = thenUnreachable;
  }

  // Whether an armed cut has happened (for kBeforeAnswer, kAfterAnswer and kHoldAnswer: the
  // server has answered the COMMIT).
  bool cutDone() const { return cutsDone_ > 0; }

  void setReachable(bool reachable) { reachable_ = reachable; }

  // Ends every connection held by kHoldAnswer.
  void releaseHeld() { releaseHeld_ = true; }

 private:
  static constexpr int kPollMs = 20;

  void acceptLoop() {
    while (!stop_) {
      pollfd listening{listener_, POLLIN, 0};
      if (::poll(&listening, 1, kPollMs) <= 0) continue;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      if (!reachable_) {
        ::close(client);
        continue;
      }
      std::lock_guard lock(mutex_);
      pumps_.emplace_back([this, client] { pump(client); });
    }
  }

  int connectToServer() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(serverPort_));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  static bool sendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
      if (sent <= 0) return false;
      data += sent;
      size -= static_cast<std::size_t>(sent);
    }
    return true;
  }

  static uint32_t readLength(const std::string& bytes, std::size_t at) {
    uint32_t length = 0;
    std::memcpy(&length, bytes.data() + at, 4);
    return ntohl(length);
  }

  // Takes the cut when one is armed and `message` (a whole frontend message) is a COMMIT.
  bool takesCut(const std::string& message, Cut& cut, bool& unreachable) {
    static constexpr std::string_view kCommit = "COMMIT";
    if (message.size() < 5 + kCommit.size() || message[0] != 'Q') return false;
    if (message.compare(5, kCommit.size(), kCommit) != 0) return false;
    std::lock_guard lock(mutex_);
    if (!armed_) return false;
    armed_ = false;
    cut = cut_;
    unreachable = unreachableAfterCut_;
    return true;
  }

  void markCut(bool unreachable) {
    if (unreachable) reachable_ = false;
    ++cutsDone_;
  }

  // Passes one connection on until either side ends it, the relay stops, or a cut ends it.
  void pump(int client) {
    const int server = connectToServer();
    if (server < 0) {
      ::close(client);
      return;
    }
    std::string fromClient;  // bytes of the client not yet passed on, up to a whole message
    std::string fromServer;  // after a COMMIT: the server's answer, parsed message by message
    bool started = false;    // past the untyped start-up messages
    bool afterCommit = false;
    Cut cut = Cut::kBeforeCommit;
    bool unreachable = false;
    bool held = false;
    char buffer[16384];
    for (bool open = true; open && !stop_;) {
      if (afterCommit && cut == Cut::kHoldAnswer && releaseHeld_) break;
      pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (::poll(fds, 2, kPollMs) <= 0) continue;
      if (fds[0].revents != 0) {
        const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        fromClient.append(buffer, static_cast<std::size_t>(got));
        // Whole messages: untyped (length first) until the start-up message, then typed.
        for (;;) {
          const std::size_t head = started ? 5 : 4;
          if (fromClient.size() < head) break;
          const std::size_t size = readLength(fromClient, head - 4) + (started ? 1 : 0);
          if (fromClient.size() < size) break;
          const std::string message = fromClient.substr(0, size);
          fromClient.erase(0, size);
          if (!started) {
            // The requests for TLS or GSS encryption come before the start-up message.
            const uint32_t code = readLength(message, 4);
            started = code != 80877103 && code != 80877104;
          } else if (!afterCommit && takesCut(message, cut, unreachable)) {
            if (cut == Cut::kBeforeCommit) {
              markCut(unreachable);
              open = false;
              break;
            }
            afterCommit = true;
          }
          if (!sendAll(server, message.data(), message.size())) {
            open = false;
            break;
          }
        }
      }
      if (!open) break;
      if (fds[1].revents != 0) {
        const ssize_t got = ::recv(server, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        if (!afterCommit) {
          if (!sendAll(client, buffer, static_cast<std::size_t>(got))) break;
          continue;
        }
        if (cut == Cut::kBeforeAnswer) {
          markCut(unreachable);
          break;
        }
        if (cut == Cut::kHoldAnswer) {
          if (!held) markCut(unreachable);
          held = true;
          continue;
        }
        // kAfterAnswer: the answer ends with ReadyForQuery ('Z').
        fromServer.append(buffer, static_cast<std::size_t>(got));
        if (!sendAll(client, buffer, static_cast<std::size_t>(got))) break;
        bool ready = false;
        while (fromServer.size() >= 5) {
          const std::size_t size = readLength(fromServer, 1) + 1;
          if (fromServer.size() < size) break;
          ready = ready || fromServer[0] == 'Z';
          fromServer.erase(0, size);
        }
        if (ready) {
          markCut(unreachable);
          break;
        }
      }
    }
    ::close(client);
    ::close(server);
  }

  const int serverPort_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> reachable_{true};
  std::atomic<bool> releaseHeld_{false};
  std::atomic<int> cutsDone_{0};
  std::mutex mutex_;
  Cut cut_ = Cut::kBeforeCommit;
  bool armed_ = false;
  bool unreachableAfterCut_ = false;
  std::vector<std::thread> pumps_;
  std::thread acceptor_;
};

}  // namespace possum::testing
