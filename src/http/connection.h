// The request loop of one client connection: reads requests, hands each to the handler and
// frames the answers, until either side ends the connection.
#pragma once

#include <cstdint>
#include <string>

#include "http/byte_stream.h"
#include "http/handler.h"

namespace possum::http {

// Request headers may take this many bytes, request line included.
constexpr uint32_t kMaxHeaderBytes = (1u << 20) + 4096;
// A body the handler left unread is read and dropped up to this size, so that the connection
// can carry the next request; a longer one ends the connection after the response.
constexpr uint64_t kMaxDiscardedBodyBytes = 256 * 1024;

// Serves requests from `stream` until the client closes its side, a request cannot be
// answered on this connection any more, or either side asks to close. `remoteAddress` is the
// client's "host:port", for the request and for the log. A body longer than `maxBodySize` is
// refused with 413. Returns when the caller should close the stream; never throws.
void serveConnection(ByteStream& stream, const std::string& remoteAddress, const Handler& handler,
                     uint64_t maxBodySize);

}  // namespace possum::http
