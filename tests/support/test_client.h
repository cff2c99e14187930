// A blocking HTTP client over loopback for tests. Every read gives up after kReadTimeout, so
// a server that stays silent fails a test instead of hanging it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

#include "support/http_response.h"

namespace possum::testing {

constexpr int kReadTimeoutSeconds = 30;

// An open client connection; closed when it goes out of scope.
class TestClient {
 public:
  TestClient() = default;
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;
  ~TestClient() { close(); }

  // Connects to `host` (an IPv4 or IPv6 address text) at `port`.
  bool connect(const std::string& host, int port) {
    close();
    sockaddr_storage address{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
      v4->sin_family = AF_INET;
      v4->sin_port = htons(static_cast<uint16_t>(port));
      length = sizeof *v4;
    } else if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(static_cast<uint16_t>(port));
      length = sizeof *v6;
    } else {
      return false;
    }
    fd_ = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    timeval timeout{kReadTimeoutSeconds, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0) {
      close();
      return false;
    }
    return true;
  }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Ends the sending side; the server sees the end of the stream.
  void shutdownWrite() { ::shutdown(fd_, SHUT_WR); }

  // Reads until one whole final response (not a 1xx) has arrived or the connection ended, and
  // returns the bytes read, interim responses included. Bytes past that response stay for the
  // next call.
  std::string readResponse(bool headRequest = false) {
    for (;;) {
      std::string_view view(pending_);
      size_t start = 0;
      for (;;) {
        size_t consumed = 0;
        std::optional<HttpResponse> r =
            parseHttpResponse(view.substr(start), consumed, closed_, headRequest);
        if (!r) break;
        start += consumed;
        if (r->status >= 200) {
          std::string out = pending_.substr(0, start);
          pending_.erase(0, start);
          return out;
        }
      }
      if (closed_) {
        std::string out = std::move(pending_);
        pending_.clear();
        return out;
      }
      readMore();
    }
  }

  // Reads until the server closes the connection (or the read times out).
  std::string readUntilClose() {
    while (!closed_) readMore();
    std::string out = std::move(pending_);
    pending_.clear();
    return out;
  }

  // True when the connection ended without an error (rather than by a reset or time-out).
  bool endedCleanly() const { return closed_ && readError_ == 0; }
  int readError() const { return readError_; }
  int fd() const { return fd_; }

 private:
  void readMore() {
    char buffer[65536];
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) return;
    if (n <= 0) {
      if (n < 0) readError_ = errno;
      closed_ = true;
      return;
    }
    pending_.append(buffer, static_cast<size_t>(n));
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    pending_.clear();
    closed_ = false;
    readError_ = 0;
  }

  int fd_ = -1;
  std::string pending_;
  bool closed_ = false;
  int readError_ = 0;
};

// One request on a fresh connection: sends `rawBytes`, then reads one whole response (or
// whatever came before the connection ended).
inline std::string exchange(const std::string& host, int port, const std::string& rawBytes) {
  TestClient client;
  if (!client.connect(host, port) || !client.send(rawBytes)) return "";
  return client.readResponse(rawBytes.rfind("HEAD ", 0) == 0);
}

}  // namespace possum::testing
