#include "http/accept_backoff.h"

#include <cerrno>

#include "core/log.h"

namespace possum::http {

bool isTemporaryAcceptError(int error) {
  switch (error) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case EAGAIN:
    case EPERM:  // a firewall rule refused the connection
    // Network errors of the new connection that the kernel reports through accept.
    case EPROTO:
    case ENOPROTOOPT:
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENONET:
    case EOPNOTSUPP:
    case ETIMEDOUT:
      return true;
    default:
      return false;
  }
}

std::chrono::milliseconds AcceptBackoff::next() {
  pause_ = pause_.count() == 0 ? kFirstPause : std::min(pause_ * 2, kLongestPause);
  return pause_;
}

std::string formatPause(std::chrono::milliseconds pause) {
  if (pause < std::chrono::seconds{1}) return std::to_string(pause.count()) + "ms";
  return formatLogNumber(static_cast<double>(pause.count()) / 1000.0) + "s";
}

}  // namespace possum::http
