// A blocking HTTP client over loopback for tests, plain or over TLS. Every read gives up after
// kReadTimeout, so a server that stays silent fails a test instead of hanging it.
#pragma once

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

  // From the next connect on, speaks TLS (offering `alpn` when not empty); the server's
  // certificate is not checked, the tests make their own.
  void useTls(bool on, std::string alpn = "http/1.1") {
    tls_ = on;
    alpnOffer_ = std::move(alpn);
  }
  // The protocol the server chose over ALPN; empty when none.
  std::string alpn() const {
    if (ssl_ == nullptr) return "";
    const unsigned char* data = nullptr;
    unsigned int length = 0;
    SSL_get0_alpn_selected(ssl_, &data, &length);
    return std::string(reinterpret_cast<const char*>(data), length);
  }
  // From the next connect on, offers only these ciphers, in this order: `tls12` in OpenSSL's
  // list form for TLS 1.2, `tls13` for TLS 1.3; an empty one keeps the library's default.
  void offerCiphers(std::string tls12, std::string tls13) {
    ciphers12_ = std::move(tls12);
    ciphers13_ = std::move(tls13);
  }
  // The cipher agreed in the handshake ("TLS_AES_128_GCM_SHA256"), empty without TLS.
  std::string tlsCipher() const { return ssl_ != nullptr ? SSL_get_cipher_name(ssl_) : ""; }
  // The TLS version in use ("TLSv1.3"), empty without TLS.
  std::string tlsVersion() const { return ssl_ != nullptr ? SSL_get_version(ssl_) : ""; }
  // Why the last TLS handshake failed, empty when it did not.
  const std::string& tlsError() const { return tlsError_; }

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
    return !tls_ || handshake(nullptr);
  }

  // Connects over TLS accepting at most `maxVersion` (TLS1_1_VERSION, ...); false when the
  // handshake fails, with tlsError() saying why.
  bool connectTlsUpTo(const std::string& host, int port, int maxVersion) {
    const bool tls = std::exchange(tls_, false);
    const bool connected = connect(host, port);
    tls_ = tls;
    return connected && handshake(&maxVersion);
  }

  bool send(std::string_view bytes) {
    if (ssl_ != nullptr) {
      while (!bytes.empty()) {
        size_t written = 0;
        if (SSL_write_ex(ssl_, bytes.data(), bytes.size(), &written) != 1) return false;
        bytes.remove_prefix(written);
      }
      return true;
    }
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Ends the sending side; the server sees the end of the stream.
  void shutdownWrite() {
    if (ssl_ != nullptr) SSL_shutdown(ssl_);  // close_notify: TLS's end of the stream
    ::shutdown(fd_, SHUT_WR);
  }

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
    if (ssl_ != nullptr) {
      size_t got = 0;
      errno = 0;
      if (SSL_read_ex(ssl_, buffer, sizeof buffer, &got) == 1) {
        pending_.append(buffer, got);
        return;
      }
      const int reason = SSL_get_error(ssl_, 0);
      if (reason == SSL_ERROR_SYSCALL && errno == EINTR) return;
      // The server's close_notify is a clean end; anything else is a cut-off or time-out.
      if (reason != SSL_ERROR_ZERO_RETURN) readError_ = errno != 0 ? errno : ECONNRESET;
      ERR_clear_error();
      closed_ = true;
      return;
    }
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) return;
    if (n <= 0) {
      if (n < 0) readError_ = errno;
      closed_ = true;
      return;
    }
    pending_.append(buffer, static_cast<size_t>(n));
  }

  // One client context for every test connection.
  static SSL_CTX* clientContext() {
    static SSL_CTX* context = [] {
      SSL_CTX* made = SSL_CTX_new(TLS_client_method());
      SSL_CTX_set_verify(made, SSL_VERIFY_NONE, nullptr);
      return made;
    }();
    return context;
  }

  bool handshake(const int* maxVersion) {
    tlsError_.clear();
    ssl_ = SSL_new(clientContext());
    SSL_set_fd(ssl_, fd_);
    if (maxVersion != nullptr) SSL_set_max_proto_version(ssl_, *maxVersion);
    if (!ciphers12_.empty()) SSL_set_cipher_list(ssl_, ciphers12_.c_str());
    if (!ciphers13_.empty()) SSL_set_ciphersuites(ssl_, ciphers13_.c_str());
    if (!alpnOffer_.empty()) {
      std::string wire(1, static_cast<char>(alpnOffer_.size()));
      wire += alpnOffer_;
      SSL_set_alpn_protos(ssl_, reinterpret_cast<const unsigned char*>(wire.data()),
                          static_cast<unsigned>(wire.size()));
    }
    if (SSL_connect(ssl_) == 1) return true;
    char text[256] = "handshake failed";
    if (unsigned long code = ERR_peek_last_error()) ERR_error_string_n(code, text, sizeof text);
    tlsError_ = text;
    ERR_clear_error();
    return false;
  }

  void close() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    ssl_ = nullptr;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    pending_.clear();
    closed_ = false;
    readError_ = 0;
  }

  int fd_ = -1;
  bool tls_ = false;
  std::string alpnOffer_;
  std::string ciphers12_, ciphers13_;
  SSL* ssl_ = nullptr;
  std::string tlsError_;
  std::string pending_;
  bool closed_ = false;
  int readError_ = 0;
};

// One request on a fresh connection: sends `rawBytes`, then reads one whole response (or
// whatever came before the connection ended).
inline std::string exchange(const std::string& host, int port, const std::string& rawBytes,
                            bool tls = false) {
  TestClient client;
  client.useTls(tls);
  if (!client.connect(host, port) || !client.send(rawBytes)) return "";
  return client.readResponse(rawBytes.rfind("HEAD ", 0) == 0);
}

}  // namespace possum::testing
