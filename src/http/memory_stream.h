// A ByteStream over memory, so that whole conversations can run through the connection loop
// without a socket.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "http/byte_stream.h"
#include "http/handler.h"

namespace possum::http {

class MemoryStream : public ByteStream {
 public:
  // `input` is everything the client sends; the stream ends after it. `maxRead` caps each
  // read, so that a test can hand the bytes over in small pieces.
  explicit MemoryStream(std::string input, size_t maxRead = SIZE_MAX)
      : input_(std::move(input)), maxRead_(maxRead == 0 ? 1 : maxRead) {}

  size_t readSome(char* data, size_t size, std::error_code& error) override;
  bool send(std::string_view bytes) override;
  bool sendFile(int fd, uint64_t offset, uint64_t length) override;

  // Everything sent so far.
  const std::string& output() const { return output_; }
  // How many input bytes were read.
  size_t consumed() const { return position_; }

 private:
  std::string input_;
  size_t maxRead_;
  size_t position_ = 0;
  std::string output_;
};

// Serves one connection whose client, at 192.0.2.1:1234, sends `input` and then closes its
// side; returns what the server sent.
std::string serveBytes(std::string input, const Handler& handler, uint64_t maxBodySize,
                       size_t maxRead = SIZE_MAX);

}  // namespace possum::http
