// The real binary's HTTP behaviour on the wire: connections, framing and the limits.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "e2e/server_fixture.h"

namespace possum::testing {
namespace {

// Starts a server process for each test, talks to it through raw sockets or the fixture's request
// helpers, and compares status, headers, body or log with exact expected text. Tests that need
// special settings or a file limit set them before the start, since the process is launched with
// them. The start is wrapped in a fatal-failure check, so a test stops there if the server does
// not come up. The last two tests expect start-up itself to fail, so they run the program to its
// exit instead.
class HttpServer : public ServerFixture {};

// Ends in a blank line and has no body, so copies can be joined back to back and still be separate
// requests.
const std::string kHome = "GET /home HTTP/1.1\r\nHost: localhost\r\n\r\n";

TEST_F(HttpServer, ServesSeveralRequestsOnOneConnection) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  TestClient client;
  ASSERT_TRUE(client.connect("127.0.0.1", port()));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(client.send(kHome)) << "request " << i;
    // Each read must yield exactly one response; the size check also guards the r[0] accesses
    // below it.
    std::vector<HttpResponse> r = parseHttpResponses(client.readResponse());
    ASSERT_EQ(r.size(), 1u) << "request " << i;
    EXPECT_EQ(r[0].status, 200);
    EXPECT_EQ(r[0].body, "true");
    EXPECT_EQ(r[0].value("Content-Length"), "4");
    EXPECT_EQ(r[0].value("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_TRUE(r[0].has("Date"));
    EXPECT_FALSE(r[0].has("Connection"));
  }
  // Pipelined: all three requests in one write.
  ASSERT_TRUE(client.send(kHome + kHome + kHome));
  // The answers may arrive together, yet each read must hand over just one of them, so three reads
  // account for all three requests.
  for (int i = 0; i < 3; ++i) {
    std::vector<HttpResponse> r = parseHttpResponses(client.readResponse());
    ASSERT_EQ(r.size(), 1u) << "pipelined request " << i;
    EXPECT_EQ(r[0].body, "true");
  }
}

TEST_F(HttpServer, Http10ClientGetsItsAnswerAndTheConnectionCloses) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  TestClient client;
  ASSERT_TRUE(client.connect("127.0.0.1", port()));
  // HTTP/1.0 needs no Host header and does not keep the connection open by default, so reading
  // until the close finishes without the client ending it.
  ASSERT_TRUE(client.send("GET /home HTTP/1.0\r\n\r\n"));
  std::vector<HttpResponse> r = parseHttpResponses(client.readUntilClose());
  EXPECT_TRUE(client.endedCleanly());
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].version, "HTTP/1.1");
  EXPECT_EQ(r[0].body, "true");
  EXPECT_EQ(r[0].value("Connection"), "close");
}

TEST_F(HttpServer, RefusedRequestsCloseOnlyTheirConnection) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  // The last row's header value is 1,048,576 + 4,096 = 1,052,672 bytes, just past 1 MiB.
  const struct {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"garbage", "NOT HTTP AT ALL\r\n\r\n", 400},
      {"broken escape", "GET /a%zz HTTP/1.1\r\nHost: localhost\r\n\r\n", 400},
      {"huge header", "GET /home HTTP/1.1\r\nX-Big: " + std::string((1 << 20) + 4096, 'a') +
                          "\r\n\r\n", 431},
  };
  for (const auto& c : cases) {
    TestClient client;
    ASSERT_TRUE(client.connect("127.0.0.1", port())) << c.name;
    // A valid request follows the bad one in the same write; a single response shows that nothing
    // after the refused request was answered. The send result is not checked, because the server
    // may close before taking all of it.
    client.send(c.request + kHome);
    std::vector<HttpResponse> r = parseHttpResponses(client.readUntilClose());
    ASSERT_EQ(r.size(), 1u) << c.name;
    EXPECT_EQ(r[0].status, c.status) << c.name;
    EXPECT_EQ(r[0].value("Connection"), "close") << c.name;
    // The server goes on answering others.
    EXPECT_EQ(get("/home").body, "true") << c.name;
  }
}

// Clients may send bytes outside ASCII in a target unescaped; the redirect page links to the
// target with those bytes as they came, while the header escapes them.
TEST_F(HttpServer, RedirectPageKeepsRawTargetBytesThatTheHeaderEscapes) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  // In the first row %2e%2e decodes to "..", which collapses to "/", while the query is kept: the
  // header turns the two raw bytes into %C3%A9 and the link leaves them raw. The last row shows
  // that the link is still HTML-escaped.
  const struct {
    const char* target;
    const char* location;
    const char* link;
  } cases[] = {
      {"/%2e%2e?q=1\xC3\xA9", "/?q=1%C3%A9", "/?q=1\xC3\xA9"},
      {"//x?q=1#\xC3\xA9", "/x?q=1#%C3%A9", "/x?q=1#\xC3\xA9"},
      {"/%2e%2e?q=\xFF", "/?q=%FF", "/?q=\xFF"},
      {"/upload?a=\xC3\xA9&b=<'\">", "/upload/?a=%C3%A9&b=<'\">",
       "/upload/?a=\xC3\xA9&amp;b=&lt;&#39;&#34;&gt;"},
  };
  for (const auto& c : cases) {
    // PrintToString writes the non-ASCII bytes as escapes, keeping failure messages readable.
    const std::string row = "target: " + ::testing::PrintToString(std::string(c.target));
    HttpResponse answer = get(c.target);
    EXPECT_EQ(answer.status, 301) << row;
    EXPECT_EQ(answer.value("Location"), c.location) << row;
    EXPECT_EQ(answer.value("Content-Type"), "text/html; charset=utf-8") << row;
    EXPECT_EQ(answer.body, std::string("<a href=\"") + c.link + "\">Moved Permanently</a>.\n\n")
        << row;
  }
}

TEST_F(HttpServer, ProtectedRouteRefusesAWaitingUploadWithoutAskingForTheBody) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  std::string answer = request(
      "PUT /upload/a.png HTTP/1.1\r\nHost: localhost\r\nExpect: 100-continue\r\n"
      "Content-Length: 5000000\r\n\r\n");
  EXPECT_EQ(answer.find("100 Continue"), std::string::npos) << answer;
  // Searching backwards from position 0 can only match at the start, so a result of 0 means the
  // answer begins with this status line.
  EXPECT_EQ(answer.rfind("HTTP/1.1 401 Unauthorized\r\n", 0), 0u) << answer;
}

TEST_F(HttpServer, BodyOverTheConfiguredBoundGets413) {
  settings.extraYaml = "maxbodysize: 1000\n";
  ASSERT_NO_FATAL_FAILURE(startServer());
  // One byte over the bound of 1000. The credentials keep the request from being refused with 401
  // instead.
  HttpResponse r = send("POST /stock HTTP/1.1\r\nHost: localhost\r\n" + authorization() +
                        "Content-Length: 1001\r\n\r\n" + std::string(1001, '['));
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.value("Connection"), "close");
}

TEST_F(HttpServer, RunningOutOfFilesPausesAcceptingInsteadOfEndingIt) {
  fileLimit = 32;
  ASSERT_NO_FATAL_FAILURE(startServer());
  {
    // A checked build's runtime needs free files the first time it checks a type, so a first
    // client takes the server through a whole connection, up to the client's end, while
    // files are still free.
    TestClient first;
    ASSERT_TRUE(first.connect("127.0.0.1", port()));
    ASSERT_TRUE(first.send(kHome));
    first.readResponse();
    first.shutdownWrite();
    first.readUntilClose();
  }
  // 40 connections exceed the limit of 32 files by themselves. The clients can still connect,
  // because the kernel completes handshakes in the listen queue before the server accepts them.
  std::vector<TestClient> clients(40);
  for (TestClient& client : clients) ASSERT_TRUE(client.connect("127.0.0.1", port()));
  EXPECT_TRUE(waitForLog("; retrying in 5ms")) << log();
  EXPECT_NE(log().find("http: Accept error: accept tcp [::]:" + std::to_string(port()) +
                       ": accept4: too many open files; retrying in 5ms"),
            std::string::npos)
      << log();
  clients.clear();
  // Once files are free again, new connections are served.
  EXPECT_EQ(get("/home").body, "true");
  int status = 0;
  EXPECT_TRUE(serverRunning(&status)) << "ended with " << status;
}

TEST_F(HttpServer, PortInUseEndsStartUpWithStatus2AndTheReason) {
  int blocker = ::socket(AF_INET6, SOCK_STREAM, 0);
  ASSERT_GE(blocker, 0);
  // With IPV6_V6ONLY off, the blocker holds the port for IPv4 as well as IPv6.
  int off = 0;
  ::setsockopt(blocker, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_any;
  address.sin6_port = htons(static_cast<uint16_t>(port()));
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(blocker, 1), 0);
  // The blocker must stay open until the program has exited; it is closed before the assertions so
  // that a failing one cannot leak it.
  RunResult result = runToExit({"-config", writeConfig()});
  ::close(blocker);
  ASSERT_TRUE(result.exited);
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.log.find("listen tcp :" + std::to_string(port()) +
                            ": bind: address already in use"),
            std::string::npos)
      << result.log;
}

TEST_F(HttpServer, PortOutsideTheTcpRangeEndsStartUpWithStatus2) {
  // Above 65535, the highest TCP port. Cut to 16 bits it would become 4464, so the message must
  // name the full number.
  settings.port = 70000;
  RunResult result = runToExit({"-config", writeConfig()});
  ASSERT_TRUE(result.exited);
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.log.find("listen tcp: address 70000: invalid port"), std::string::npos)
      << result.log;
}

}  // namespace
}  // namespace possum::testing
