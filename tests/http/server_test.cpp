// The listener over real loopback sockets, with a server running inside the test process.
#include "http/server.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/http_response.h"
#include "support/test_client.h"

namespace possum::http {
namespace {

using possum::testing::HttpResponse;
using possum::testing::parseHttpResponses;
using possum::testing::TestClient;

// A server on a free port, serving on a thread of its own until the test ends.
class LiveServer {
 public:
  explicit LiveServer(Handler handler, uint64_t maxBodySize = 1 << 20) {
    error_ = server_.listen(0);
    if (!error_.empty()) return;
    thread_ = std::thread([this, handler = std::move(handler), maxBodySize] {
      std::string result = server_.serve(handler, maxBodySize);
      std::lock_guard lock(mutex_);
      result_ = result;
    });
  }
  ~LiveServer() { stopAndWait(); }

  const std::string& listenError() const { return error_; }
  int port() const { return server_.port(); }

  // What serve() returned.
  std::string stopAndWait() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    return result_;
  }

 private:
  Server server_;
  std::string error_;
  std::thread thread_;
  std::mutex mutex_;
  std::string result_;
};

Handler echoRemoteAddress() {
  return [](Request& request, ResponseWriter& response) { response.write(request.remoteAddress); };
}

TEST(Server, RefusesPortsOutsideTheTcpRange) {
  const struct {
    int64_t port;
    const char* error;
  } cases[] = {
      {-1, "listen tcp: address -1: invalid port"},
      {65536, "listen tcp: address 65536: invalid port"},
      {70000, "listen tcp: address 70000: invalid port"},
  };
  for (const auto& c : cases) {
    Server server;
    EXPECT_EQ(server.listen(c.port), c.error);
    EXPECT_EQ(listenAndServe(ServerSettings{c.port, 0}, echoRemoteAddress()), c.error);
  }
}

TEST(Server, PortInUseNamesAddressOperationAndReason) {
  Server first;
  ASSERT_EQ(first.listen(0), "");
  Server second;
  const std::string port = std::to_string(first.port());
  EXPECT_EQ(second.listen(first.port()), "listen tcp :" + port + ": bind: address already in use");
}

TEST(Server, ServesIpv4AndIpv6ClientsOnOneSocket) {
  LiveServer server(echoRemoteAddress());
  ASSERT_EQ(server.listenError(), "");
  std::vector<HttpResponse> v4 = parseHttpResponses(
      possum::testing::exchange("127.0.0.1", server.port(), "GET / HTTP/1.1\r\n\r\n"));
  ASSERT_EQ(v4.size(), 1u);
  EXPECT_EQ(v4[0].body.rfind("127.0.0.1:", 0), 0u) << v4[0].body;

  TestClient probe;
  if (!probe.connect("::1", server.port())) GTEST_SKIP() << "no IPv6 loopback on this host";
  std::vector<HttpResponse> v6 = parseHttpResponses(
      possum::testing::exchange("::1", server.port(), "GET / HTTP/1.1\r\n\r\n"));
  ASSERT_EQ(v6.size(), 1u);
  EXPECT_EQ(v6[0].body.rfind("[::1]:", 0), 0u) << v6[0].body;
}

TEST(Server, IdleConnectionDoesNotHoldUpOthers) {
  LiveServer server(echoRemoteAddress());
  ASSERT_EQ(server.listenError(), "");
  TestClient idle;
  ASSERT_TRUE(idle.connect("127.0.0.1", server.port()));
  ASSERT_TRUE(idle.send("GET / HTTP/1.1\r\nHost: h"));  // never finished
  std::vector<TestClient> clients(20);
  for (TestClient& client : clients) {
    ASSERT_TRUE(client.connect("127.0.0.1", server.port()));
    ASSERT_TRUE(client.send("GET / HTTP/1.1\r\n\r\n"));
  }
  for (TestClient& client : clients) {
    std::vector<HttpResponse> r = parseHttpResponses(client.readResponse());
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].status, 200);
  }
}

// Each of these clients holds a worker while its body trickles in; the server takes on more
// workers, and a newcomer is still answered before any of the bodies is finished.
TEST(Server, ClientsTricklingTheirBodiesDoNotHoldUpOthers) {
  LiveServer server([](Request& request, ResponseWriter& response) {
    const BodyResult& body = request.readBody();
    response.write(request.path + " " + body.body);
  });
  ASSERT_EQ(server.listenError(), "");
  std::vector<TestClient> slow(12);
  for (size_t i = 0; i < slow.size(); ++i) {
    ASSERT_TRUE(slow[i].connect("127.0.0.1", server.port()));
    ASSERT_TRUE(slow[i].send("POST /slow" + std::to_string(i) +
                             " HTTP/1.1\r\nContent-Length: 8\r\n\r\nhalf"));
  }
  // Let every slow request reach its handler first.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  TestClient quick;
  ASSERT_TRUE(quick.connect("127.0.0.1", server.port()));
  ASSERT_TRUE(quick.send("GET /quick HTTP/1.1\r\n\r\n"));
  std::vector<HttpResponse> answer = parseHttpResponses(quick.readResponse());
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0].body, "/quick ");

  for (size_t i = 0; i < slow.size(); ++i) {
    ASSERT_TRUE(slow[i].send("-way"));
    std::vector<HttpResponse> r = parseHttpResponses(slow[i].readResponse());
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].body, "/slow" + std::to_string(i) + " half-way");
  }
}

TEST(Server, StreamsFileBodiesFromDisk) {
  char path[] = "/tmp/possum-server-test-XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::unlink(path);
  std::string content;
  for (int i = 0; content.size() < 3 * 1024 * 1024; ++i) content += std::to_string(i) + ",";
  ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));

  LiveServer server([&](Request&, ResponseWriter& response) {
    response.header().set("Content-Length", std::to_string(content.size() - 10));
    response.header().set("Content-Type", "text/plain");
    response.writeFile(fd, 10, content.size() - 10);
  });
  ASSERT_EQ(server.listenError(), "");
  TestClient client;
  ASSERT_TRUE(client.connect("127.0.0.1", server.port()));
  ASSERT_TRUE(client.send("GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\nConnection: close\r\n\r\n"));
  std::vector<HttpResponse> r = parseHttpResponses(client.readUntilClose());
  ::close(fd);
  ASSERT_EQ(r.size(), 2u);
  for (const HttpResponse& response : r) {
    EXPECT_FALSE(response.chunked);
    EXPECT_TRUE(response.body == content.substr(10)) << "body of " << response.body.size();
  }
}

TEST(Server, ClientStillSendingATooLargeBodyReceivesThe413) {
  std::atomic<bool> handlerRan = false;
  LiveServer server([&](Request&, ResponseWriter&) { handlerRan = true; }, 1024);
  ASSERT_EQ(server.listenError(), "");
  TestClient client;
  ASSERT_TRUE(client.connect("127.0.0.1", server.port()));
  const std::string body(4 * 1024 * 1024, 'z');
  ASSERT_TRUE(client.send("PUT /big HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\n\r\n"));
  // The server answers before the body arrives; a client that does not wait for that answer
  // must still be able to finish sending and then read it.
  EXPECT_TRUE(client.send(body));
  std::vector<HttpResponse> r = parseHttpResponses(client.readUntilClose());
  EXPECT_TRUE(client.endedCleanly()) << "read error " << client.readError();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].status, 413);
  EXPECT_FALSE(handlerRan);
}

TEST(Server, StopEndsServingWithTheAcceptError) {
  LiveServer server(echoRemoteAddress());
  ASSERT_EQ(server.listenError(), "");
  std::string result = server.stopAndWait();
  EXPECT_EQ(result.rfind("accept tcp ", 0), 0u) << result;
  EXPECT_NE(result.find(":" + std::to_string(server.port()) + ": accept4: "), std::string::npos)
      << result;
}

}  // namespace
}  // namespace possum::http
