// The waits of a socket stream on a peer that does nothing: each ends after the stall time-out.
#include "http/socket_stream.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>

namespace possum::http {
namespace {

using namespace std::chrono_literals;

TEST(SocketStream, WaitsOnAPeerThatDoesNothingEndAfterTheStallTimeOut) {
  const std::string large(16 << 20, 'x');
  const struct {
    const char* name;
    std::function<bool(SocketStream&)> wait;  // true when the wait ended as it should
  } cases[] = {
      {"a send the peer reads none of",
       [&](SocketStream& stream) { return !stream.send(large) && stream.stalled(); }},
      {"a read the peer sends nothing for",
       [](SocketStream& stream) {
         char byte = 0;
         std::error_code error;
         return stream.readSome(&byte, 1, error) == 0 &&
                error == std::make_error_code(std::errc::timed_out);
       }},
  };
  for (const auto& c : cases) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    SocketStream stream(fds[0]);
    stream.setStallTimeout(200ms);
    auto ended = std::async(std::launch::async, [&] { return c.wait(stream); });
    // Far beyond the time-out; a wait without end is ended by closing the peer.
    if (ended.wait_for(20s) != std::future_status::ready) {
      ADD_FAILURE() << c.name << ": still waiting";
      ::shutdown(fds[1], SHUT_RDWR);
    }
    EXPECT_TRUE(ended.get()) << c.name;
    ::close(fds[1]);
  }
}

}  // namespace
}  // namespace possum::http
