// The two-way byte stream of one client connection: a socket in the server, memory in tests.
#pragma once

#include <cstddef>
#include <system_error>

#include "http/response_writer.h"

namespace possum::http {

class ByteStream : public ResponseOutput {
 public:
  // Reads at least one byte into `data` and returns how many; blocks until some arrive.
  // Returns 0 at the end of the stream, and 0 with `error` set when reading failed.
  virtual size_t readSome(char* data, size_t size, std::error_code& error) = 0;
};

}  // namespace possum::http
