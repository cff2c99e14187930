#include "http/socket_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "core/log.h"

namespace possum::http {
namespace {

// How long a closing connection keeps reading what the client still sends.
constexpr std::chrono::milliseconds kLingerTime{1000};
// sendfile moves at most about 2 GiB per call.
constexpr uint64_t kMaxSendFileStep = uint64_t{1} << 30;

}  // namespace

SocketStream::SocketStream(int fd) : fd_(fd) {
  if (fd_ >= 0) ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

SocketStream::~SocketStream() {
  if (fd_ >= 0) ::close(fd_);
}

size_t SocketStream::readSome(char* data, size_t size, std::error_code& error) {
  error.clear();
  // A request past its time fails even when more of its bytes are at hand.
  if (readDeadline_ != std::chrono::steady_clock::time_point::max() &&
      std::chrono::steady_clock::now() >= readDeadline_) {
    error = std::make_error_code(std::errc::timed_out);
    return 0;
  }
  for (;;) {
    ssize_t n = ::recv(fd_, data, size, 0);
    if (n >= 0) {
      drained_ = static_cast<size_t>(n) < size;
      return static_cast<size_t>(n);
    }
    if (errno == EINTR) continue;
    drained_ = true;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!waitReadable(error)) return 0;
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

namespace {

// Milliseconds from now until `deadline`, for poll: 0 when it has passed, at most INT32_MAX.
int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT32_MAX));
}

// Waits until `fd` shows one of `events`, until `deadline`; false with `error` set when the
// wait failed or the deadline passed.
bool waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline,
             std::error_code& error) {
  flushLog();  // no line of this thread's round waits for the client
  for (;;) {
    const int wait = millisecondsUntil(deadline);
    if (wait == 0) {
      error = std::make_error_code(std::errc::timed_out);
      return false;
    }
    pollfd p{fd, events, 0};
    const int ready = ::poll(&p, 1, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      error.assign(errno, std::system_category());
      return false;
    }
    if (ready > 0) return true;
    // poll may wake a little early; the next round looks at the clock again
  }
}

}  // namespace

bool SocketStream::waitWritable(std::error_code& error) {
  error.clear();
  if (waitFor(fd_, POLLOUT, std::chrono::steady_clock::now() + stallTimeout_, error)) return true;
  if (error == std::errc::timed_out) stalled_ = true;
  return false;
}

bool SocketStream::waitReadable(std::error_code& error) {
  error.clear();
  return waitFor(fd_, POLLIN,
                 std::min(readDeadline_, std::chrono::steady_clock::now() + stallTimeout_), error);
}

bool SocketStream::send(std::string_view bytes) { return sendAll(bytes, 0); }

bool SocketStream::sendWithFile(std::string_view bytes, int fd, uint64_t offset,
                                uint64_t length) {
  return sendAll(bytes, MSG_MORE) && sendFile(fd, offset, length);
}

bool SocketStream::sendAll(std::string_view bytes, int flags) {
  if (stalled_) return false;  // each further send would wait as long again
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | flags);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::error_code error;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitWritable(error)) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool SocketStream::sendFile(int fd, uint64_t offset, uint64_t length) {
  if (stalled_) return false;
  off_t position = static_cast<off_t>(offset);
  while (length > 0) {
    ssize_t n = ::sendfile(fd_, fd, &position, std::min(length, kMaxSendFileStep));
    if (n < 0) {
      if (errno == EINTR) continue;
      std::error_code error;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitWritable(error)) continue;
      return false;
    }
    if (n == 0) return false;  // the file ended early: the promised length cannot be kept
    length -= static_cast<uint64_t>(n);
  }
  return true;
}

void SocketStream::close() {
  if (fd_ < 0) return;
  if (stalled_) {
    // A client that reads nothing would not read the rest either: what waits in the kernel
    // for it is dropped with a reset, rather than kept until TCP gives up.
    const linger reset{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  } else if (::shutdown(fd_, SHUT_WR) == 0) {
    flushLog();  // no line of this thread's round waits for the client's end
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
