// HTTPS: the server's certificate and key, and the TLS stream that carries a connection's
// bytes over its socket. The connection above reads and writes it as any other ByteStream.
#pragma once

#include <memory>
#include <string>

#include "http/socket_stream.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace possum::http {

// The server's TLS settings: TLS 1.2 and 1.3 only, AEAD ciphers with ECDHE key exchange in the
// server's order of preference, "http/1.1" over ALPN, kernel TLS where the system offers it.
class TlsContext {
 public:
  // Loads the PEM certificate chain and its private key and checks that they belong together.
  // Null with `error` set ("tlscert /etc/possum/cert.pem: ...") when they cannot be used.
  static std::shared_ptr<const TlsContext> load(const std::string& certificateFile,
                                                const std::string& keyFile, std::string& error);
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  SSL_CTX* native() const { return context_; }

 private:
  explicit TlsContext(SSL_CTX* context) : context_(context) {}
  SSL_CTX* context_;
};

// A server-side TLS connection over a socket. The handshake happens with the first read, on the
// worker that first serves the connection; readArrived then reports "would block" while the
// client's handshake bytes are on their way, keeping the TLS state for the next call.
class TlsStream : public SocketStream {
 public:
  // Takes ownership of the connected socket `fd`.
  TlsStream(int fd, std::shared_ptr<const TlsContext> context);
  ~TlsStream() override;

  size_t readSome(char* data, size_t size, std::error_code& error) override;
  size_t readArrived(char* data, size_t size, std::error_code& error) override;
  bool send(std::string_view bytes) override;
  bool sendFile(int fd, uint64_t offset, uint64_t length) override;
  bool sendWithFile(std::string_view bytes, int fd, uint64_t offset, uint64_t length) override;
  void close() override;
  // Decrypted bytes that TLS holds beyond what was read: the socket shows nothing of them, so
  // the dispatcher must not wait on it for them.
  bool hasBufferedBytes() const override;
  // Until the handshake is done, or has failed.
  bool handshaking() const override;
  bool encrypted() const override { return true; }

  // Whether the kernel encrypts what this connection sends (so that files go out with
  // sendfile); known once the handshake is done.
  bool kernelSends() const;

 private:
  // Runs `operation` (an SSL call) until it succeeds, waiting for the socket as TLS asks.
  // With `wait` false a read that needs more bytes from the client gives up with "would block".
  template <class Operation>
  int drive(Operation operation, bool wait, std::error_code& error);
  size_t read(char* data, size_t size, bool wait, std::error_code& error);
  bool write(const char* data, size_t size);

  std::shared_ptr<const TlsContext> context_;
  SSL* ssl_ = nullptr;
  bool broken_ = false;  // after a fatal TLS error nothing more may be sent, not even an alert
};

}  // namespace possum::http
