#include "http/tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace possum::http {
namespace {

// Read from a file and encrypted in user space when the kernel does not do it: one TLS
// record's worth of plaintext a step.
constexpr size_t kFileStep = 16 * 1024;

// The ciphers on offer, the server's first choice first: ECDHE key exchange with AES-GCM or
// ChaCha20-Poly1305 over TLS 1.2, and the three suites of TLS 1.3. No CBC cipher is offered,
// nor any key exchange without forward secrecy. AES-128 leads: ample, and the fastest where
// the processor has AES instructions.
constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
constexpr const char* kTls13Ciphers =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";

// The reason of the last OpenSSL failure, for a start-up log line; empties the error queue.
std::string takeOpenSslError() {
  std::string text;
  while (unsigned long code = ERR_get_error()) {
    char line[256];
    ERR_error_string_n(code, line, sizeof line);
    if (!text.empty()) text += "; ";
    text += line;
  }
  return text.empty() ? "unknown reason" : text;
}

// Picks "http/1.1" when the client offers it. A client that offers ALPN without it cannot
// speak to this server, and is told so in the handshake rather than with bytes it would not
// understand afterwards.
int selectHttp11(SSL*, const unsigned char** out, unsigned char* outLength,
                 const unsigned char* offered, unsigned int offeredLength, void*) {
  static constexpr unsigned char kHttp11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  unsigned char* chosen = nullptr;
  if (SSL_select_next_proto(&chosen, outLength, kHttp11, sizeof kHttp11, offered,
                            offeredLength) != OPENSSL_NPN_NEGOTIATED)
    return SSL_TLSEXT_ERR_ALERT_FATAL;
  *out = chosen;
  return SSL_TLSEXT_ERR_OK;
}

}  // namespace

std::shared_ptr<const TlsContext> TlsContext::load(const std::string& certificateFile,
                                                   const std::string& keyFile,
                                                   std::string& error) {
  ERR_clear_error();
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr) {
    error = "TLS: " + takeOpenSslError();
    return nullptr;
  }
  std::shared_ptr<const TlsContext> owner(new TlsContext(context));
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION);
  // Authenticated encryption only, with forward secrecy, in the server's order; the library's
  // defaults for key exchange groups and signature algorithms.
  if (SSL_CTX_set_cipher_list(context, kTls12Ciphers) != 1 ||
      SSL_CTX_set_ciphersuites(context, kTls13Ciphers) != 1) {
    error = "TLS: " + takeOpenSslError();
    return nullptr;
  }
  SSL_CTX_set_options(context, SSL_OP_CIPHER_SERVER_PREFERENCE);
  // A client may not make the server renegotiate: each one costs the server a handshake.
  SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION);
#ifdef SSL_OP_ENABLE_KTLS
  SSL_CTX_set_options(context, SSL_OP_ENABLE_KTLS);
#endif
  // An idle connection keeps no TLS buffers: a thousand of them stay cheap.
  SSL_CTX_set_mode(context, SSL_MODE_RELEASE_BUFFERS);
  SSL_CTX_set_alpn_select_cb(context, selectHttp11, nullptr);

  if (SSL_CTX_use_certificate_chain_file(context, certificateFile.c_str()) != 1) {
    error = "tlscert " + certificateFile + ": " + takeOpenSslError();
    return nullptr;
  }
  if (SSL_CTX_use_PrivateKey_file(context, keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(context) != 1) {
    // The usual mistake, a key of another certificate, said in words.
    if (ERR_GET_REASON(ERR_peek_last_error()) != X509_R_KEY_VALUES_MISMATCH) {
      error = "tlskey " + keyFile + ": " + takeOpenSslError();
      return nullptr;
    }
    error = "tlskey " + keyFile + " does not belong to the certificate in " + certificateFile +
            ": " + takeOpenSslError();
    return nullptr;
  }
  return owner;
}

TlsContext::~TlsContext() { SSL_CTX_free(context_); }

TlsStream::TlsStream(int fd, std::shared_ptr<const TlsContext> context)
    : SocketStream(fd), context_(std::move(context)) {
  ssl_ = SSL_new(context_->native());
  if (ssl_ == nullptr || SSL_set_fd(ssl_, fd) != 1) {
    ERR_clear_error();
    broken_ = true;
  } else {
    SSL_set_accept_state(ssl_);
  }
}

TlsStream::~TlsStream() {
  if (ssl_ != nullptr) SSL_free(ssl_);  // the socket stays open: the base class closes it
}

template <class Operation>
int TlsStream::drive(Operation operation, bool wait, std::error_code& error) {
  error.clear();
  if (broken_) {
    error = std::make_error_code(std::errc::connection_aborted);
    return -1;
  }
  for (;;) {
    ERR_clear_error();
    errno = 0;
    const int result = operation();
    if (result > 0) return result;
    switch (SSL_get_error(ssl_, result)) {
      case SSL_ERROR_WANT_READ:
        if (!wait) {
          error = std::make_error_code(std::errc::operation_would_block);
          return -1;
        }
        if (!waitReadable(error)) return -1;
        continue;
      case SSL_ERROR_WANT_WRITE:
        if (!waitWritable(error)) {
          // Half a record may be written: nothing more can follow it, not even an alert.
          broken_ = true;
          return -1;
        }
        continue;
      case SSL_ERROR_ZERO_RETURN:  // the client's close_notify: the end of the stream
        return 0;
      case SSL_ERROR_SYSCALL:
        if (errno == EINTR) continue;
        broken_ = true;
        if (errno != 0) {
          error.assign(errno, std::system_category());
        } else {
          error = std::make_error_code(std::errc::connection_reset);
        }
        return -1;
      default:
        // A failed handshake, a client speaking plain HTTP, a record that does not decrypt:
        // this connection ends, and with it nothing else.
        ERR_clear_error();
        broken_ = true;
        error = std::make_error_code(std::errc::protocol_error);
        return -1;
    }
  }
}

size_t TlsStream::read(char* data, size_t size, bool wait, std::error_code& error) {
  size_t got = 0;
  const int result = drive([&] { return SSL_read_ex(ssl_, data, size, &got); }, wait, error);
  // How much a record held says nothing of the socket: only a read that found nothing more
  // (or the end) shows it empty.
  setDrained(result <= 0);
  return result > 0 ? got : 0;
}

size_t TlsStream::readSome(char* data, size_t size, std::error_code& error) {
  return read(data, size, true, error);
}

size_t TlsStream::readArrived(char* data, size_t size, std::error_code& error) {
  return read(data, size, false, error);
}

bool TlsStream::write(const char* data, size_t size) {
  while (size > 0) {
    size_t written = 0;
    std::error_code error;
    // A write that waits for the client's bytes (a key update) waits as long as a read does.
    const int result =
        drive([&] { return SSL_write_ex(ssl_, data, size, &written); }, true, error);
    if (result <= 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

bool TlsStream::send(std::string_view bytes) { return write(bytes.data(), bytes.size()); }

bool TlsStream::kernelSends() const {
#ifndef OPENSSL_NO_KTLS
  return ssl_ != nullptr && BIO_get_ktls_send(SSL_get_wbio(ssl_));
#else
  return false;
#endif
}

bool TlsStream::sendFile(int fd, uint64_t offset, uint64_t length) {
#ifndef OPENSSL_NO_KTLS
  if (kernelSends()) {
    // The kernel encrypts: the file goes from the page cache to the socket as without TLS.
    while (length > 0) {
      std::error_code error;
      ossl_ssize_t sent = 0;
      const int result = drive(
          [&] {
            sent = SSL_sendfile(ssl_, fd, static_cast<off_t>(offset),
                                std::min<uint64_t>(length, uint64_t{1} << 30), 0);
            return sent > 0 ? 1 : static_cast<int>(sent);
          },
          true, error);
      if (result <= 0) return false;
      offset += static_cast<uint64_t>(sent);
      length -= static_cast<uint64_t>(sent);
    }
    return true;
  }
#endif
  std::vector<char> buffer(std::min<uint64_t>(length, kFileStep));
  while (length > 0) {
    const size_t step = static_cast<size_t>(std::min<uint64_t>(length, buffer.size()));
    const ssize_t n = ::pread(fd, buffer.data(), step, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // the file ended early: the promised length cannot be kept
    if (!write(buffer.data(), static_cast<size_t>(n))) return false;
    offset += static_cast<uint64_t>(n);
    length -= static_cast<uint64_t>(n);
  }
  return true;
}

bool TlsStream::sendWithFile(std::string_view bytes, int fd, uint64_t offset, uint64_t length) {
  return send(bytes) && sendFile(fd, offset, length);
}

bool TlsStream::handshaking() const {
  return !broken_ && ssl_ != nullptr && !SSL_is_init_finished(ssl_);
}

bool TlsStream::hasBufferedBytes() const { return ssl_ != nullptr && SSL_pending(ssl_) > 0; }

void TlsStream::close() {
  // close_notify tells the client the answer is complete; it is sent once, without waiting
  // for the client's own.
  if (!broken_ && ssl_ != nullptr && SSL_is_init_finished(ssl_)) {
    ERR_clear_error();
    SSL_shutdown(ssl_);
    ERR_clear_error();
  }
  SocketStream::close();
}

}  // namespace possum::http
