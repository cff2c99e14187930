// The two-way byte stream of one client connection: a socket in the server, memory in tests.
#pragma once

#include <chrono>
#include <cstddef>
#include <system_error>

#include "http/response_writer.h"

namespace possum::http {

class ByteStream : public ResponseOutput {
 public:
  // Reads at least one byte into `data` and returns how many; blocks until some arrive.
  // Returns 0 at the end of the stream, and 0 with `error` set when reading failed.
  virtual size_t readSome(char* data, size_t size, std::error_code& error) = 0;
  // As readSome, but does not wait: when no byte has arrived yet, returns 0 with `error` set
  // to std::errc::operation_would_block. A stream that always has its bytes at hand reads.
  virtual size_t readArrived(char* data, size_t size, std::error_code& error) {
    return readSome(data, size, error);
  }
  // From now on readSome waits for bytes only until `deadline`, then fails with
  // std::errc::timed_out; time_point::max() waits without end again. A stream whose bytes are
  // always at hand has nothing to wait for.
  virtual void setReadDeadline(std::chrono::steady_clock::time_point /*deadline*/) {}
  // Whether the bytes travel encrypted (TLS), so that what a handler sends cannot be read on
  // the way.
  virtual bool encrypted() const { return false; }
};

}  // namespace possum::http
