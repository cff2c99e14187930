#include "http/socket_stream.h"

#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace possum::http {
namespace {

// How long a closing connection keeps reading what the client still sends.
constexpr std::chrono::milliseconds kLingerTime{1000};
// sendfile moves at most about 2 GiB per call.
constexpr uint64_t kMaxSendFileStep = uint64_t{1} << 30;

}  // namespace

SocketStream::~SocketStream() {
  if (fd_ >= 0) ::close(fd_);
}

size_t SocketStream::readSome(char* data, size_t size, std::error_code& error) {
  error.clear();
  for (;;) {
    if (readDeadline_ != std::chrono::steady_clock::time_point::max()) {
      // The socket blocks; with a deadline the wait happens here, where it can end.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          readDeadline_ - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      const int wait = static_cast<int>(std::min<int64_t>(left.count(), INT32_MAX));
      const int ready = wait <= 0 ? 0 : ::poll(&p, 1, wait);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) {
        error = std::make_error_code(std::errc::timed_out);
        return 0;
      }
    }
    ssize_t n = ::recv(fd_, data, size, 0);
    if (n >= 0) {
      drained_ = static_cast<size_t>(n) < size;
      return static_cast<size_t>(n);
    }
    if (errno == EINTR) continue;
    drained_ = true;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd p{fd_, POLLIN, 0};
      ::poll(&p, 1, -1);
      continue;
    }
    error.assign(errno, std::system_category());
    return 0;
  }
}

size_t SocketStream::readArrived(char* data, size_t size, std::error_code& error) {
  error.clear();
  for (;;) {
    ssize_t n = ::recv(fd_, data, size, MSG_DONTWAIT);
    if (n >= 0) {
      drained_ = static_cast<size_t>(n) < size;
      return static_cast<size_t>(n);
    }
    if (errno == EINTR) continue;
    drained_ = true;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      error = std::make_error_code(std::errc::operation_would_block);
    } else {
      error.assign(errno, std::system_category());
    }
    return 0;
  }
}

bool SocketStream::waitWritable() {
  pollfd p{fd_, POLLOUT, 0};
  return ::poll(&p, 1, -1) >= 0 || errno == EINTR;
}

bool SocketStream::waitReadable(std::error_code& error) {
  for (;;) {
    int wait = -1;
    if (readDeadline_ != std::chrono::steady_clock::time_point::max()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          readDeadline_ - std::chrono::steady_clock::now());
      wait = static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT32_MAX));
      if (wait == 0) {
        error = std::make_error_code(std::errc::timed_out);
        return false;
      }
    }
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      error.assign(errno, std::system_category());
      return false;
    }
    if (ready == 0) {
      error = std::make_error_code(std::errc::timed_out);
      return false;
    }
    return true;
  }
}

bool SocketStream::send(std::string_view bytes) { return sendAll(bytes, 0); }

bool SocketStream::sendWithFile(std::string_view bytes, int fd, uint64_t offset,
                                uint64_t length) {
  return sendAll(bytes, MSG_MORE) && sendFile(fd, offset, length);
}

bool SocketStream::sendAll(std::string_view bytes, int flags) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | flags);
    if (n < 0) {
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitWritable()) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool SocketStream::sendFile(int fd, uint64_t offset, uint64_t length) {
  off_t position = static_cast<off_t>(offset);
  while (length > 0) {
    ssize_t n = ::sendfile(fd_, fd, &position, std::min(length, kMaxSendFileStep));
    if (n < 0) {
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitWritable()) continue;
      return false;
    }
    if (n == 0) return false;  // the file ended early: the promised length cannot be kept
    length -= static_cast<uint64_t>(n);
  }
  return true;
}

void SocketStream::close() {
  if (fd_ < 0) return;
  if (::shutdown(fd_, SHUT_WR) == 0) {
    const auto deadline = std::chrono::steady_clock::now() + kLingerTime;
    char scratch[4096];
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      ssize_t n = ::recv(fd_, scratch, sizeof scratch, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
    }
  }
  ::close(fd_);
  fd_ = -1;
}

}  // namespace possum::http
