/*
 * Plays a client from memory: reads hand out the input from a moving position, and both send
 * methods append to one output string, which serveBytes returns once the connection is served.
 */
#include "http/memory_stream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/files.h"
#include "http/connection.h"

namespace possum::http {

size_t MemoryStream::readSome(char* data, size_t size, std::error_code& error) {
  error.clear();
  // With 10 bytes left, maxRead_ 4 and a large buffer, the reads give 4, 4, 2 and then 0.
  size_t n = std::min({size, maxRead_, input_.size() - position_});
  std::memcpy(data, input_.data() + position_, n);
  position_ += n;
  return n;
}

bool MemoryStream::send(std::string_view bytes) {
  output_ += bytes;
  return true;
}

bool MemoryStream::sendFile(int fd, uint64_t offset, uint64_t length) {
  std::string bytes;
  // A file range shorter than asked for fails, and nothing is appended.
  if (!readFileRange(fd, offset, length, bytes) || bytes.size() != length) return false;
  output_ += bytes;
  return true;
}

std::string serveBytes(std::string input, const Handler& handler, uint64_t maxBodySize,
                       size_t maxRead) {
  MemoryStream stream(std::move(input), maxRead);
  serveConnection(stream, "192.0.2.1:1234", handler, maxBodySize);
  return stream.output();
}

}  // namespace possum::http
