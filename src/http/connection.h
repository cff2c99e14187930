// The request loop of one client connection: reads requests, hands each to the handler and
// frames the answers, until either side ends the connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "http/byte_stream.h"
#include "http/handler.h"

namespace possum::http {

// Request headers may take this many bytes, request line included.
constexpr uint32_t kMaxHeaderBytes = (1u << 20) + 4096;
// A body the handler left unread is read and dropped up to this size, so that the connection
// can carry the next request; a longer one ends the connection after the response.
constexpr uint64_t kMaxDiscardedBodyBytes = 256 * 1024;

class Connection;

// One client connection served a burst at a time: the requests that have arrived are answered,
// and when the head of the next one has not (all) arrived yet the connection returns to its
// caller instead of waiting, so that it need not hold a thread while the client is quiet. The
// next call carries on where the last one stopped; the requests of one connection are answered
// one after another, in order.
class ClientConnection {
 public:
  // `remoteAddress` is the client's "host:port", for the request and for the log. A body
  // longer than `maxBodySize` is refused with 413. With a `requestTimeout`, the reads of a
  // request's head and body wait only until that long after its first byte arrived.
  // `stream` and `handler` must outlive this.
  ClientConnection(ByteStream& stream, std::string remoteAddress, const Handler& handler,
                   uint64_t maxBodySize,
                   std::chrono::milliseconds requestTimeout = std::chrono::milliseconds(0));
  ~ClientConnection();
  ClientConnection(const ClientConnection&) = delete;
  ClientConnection& operator=(const ClientConnection&) = delete;

  enum class Outcome {
    kWaiting,  // call again once the stream has bytes to read
    kEnded,    // close the stream
  };
  // Serves what has arrived. Request bodies and answers are still read and written as they
  // go, waiting on the stream. Never throws.
  Outcome serveArrived();

  // When the first bytes of a request whose head has not all arrived yet came; nothing
  // between requests.
  std::optional<std::chrono::steady_clock::time_point> partialRequestSince() const;

 private:
  std::string remoteAddress_;
  std::unique_ptr<Connection> connection_;
};

// Serves requests from `stream` until the client closes its side, a request cannot be
// answered on this connection any more, or either side asks to close. `remoteAddress` is the
// client's "host:port", for the request and for the log. A body longer than `maxBodySize` is
// refused with 413. Returns when the caller should close the stream; never throws.
void serveConnection(ByteStream& stream, const std::string& remoteAddress, const Handler& handler,
                     uint64_t maxBodySize);

}  // namespace possum::http
