// The listener over real loopback sockets, with a server running inside the test process.
#include "http/server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/waiting.h"
#include "http/dispatcher.h"
#include "support/eventually.h"
#include "support/http_response.h"
#include "support/log_capture.h"
#include "support/test_client.h"

namespace possum::http {
namespace {

using namespace std::chrono_literals;
using possum::testing::eventually;
using possum::testing::HttpResponse;
using possum::testing::parseHttpResponses;
using possum::testing::TestClient;

// A server on a free port, serving on a thread of its own until the test ends.
class LiveServer {
 public:
  explicit LiveServer(Handler handler, uint64_t maxBodySize = 1 << 20)
      : LiveServer(std::move(handler), ConnectionLimits{.maxBodySize = maxBodySize}) {}
  LiveServer(Handler handler, const ConnectionLimits& limits) {
    error_ = server_.listen(0);
    if (!error_.empty()) return;
    thread_ = std::thread([this, handler = std::move(handler), limits] {
      std::string result = server_.serve(handler, limits);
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

// Requests that arrive together may be taken from the waiting set together; a held one among
// them must not keep the others from being answered.
TEST(Server, RequestsArrivingTogetherAreNotHeldUpByAHeldOne) {
  // Shared with the handler, which may still run on a worker after the test has ended.
  struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    void openAll() {
      std::lock_guard lock(mutex);
      open = true;
      opened.notify_all();
    }
  };
  auto gate = std::make_shared<Gate>();
  LiveServer server([gate](Request& request, ResponseWriter& response) {
    if (request.path.rfind("/hold", 0) == 0) {
      std::unique_lock lock(gate->mutex);
      gate->opened.wait(lock, [&] { return gate->open; });
    }
    response.write(request.path);
  });
  ASSERT_EQ(server.listenError(), "");
  // Whatever ends the test opens the gate, so that no worker stays held.
  struct OpensAtEnd {
    std::shared_ptr<Gate> gate;
    ~OpensAtEnd() { gate->openAll(); }
  } opensAtEnd{gate};

  // Every worker there is held first, so that the rest pile up unserved.
  const size_t cores = std::max(2u, std::thread::hardware_concurrency());
  std::vector<TestClient> first(cores);
  for (size_t i = 0; i < first.size(); ++i) {
    ASSERT_TRUE(first[i].connect("127.0.0.1", server.port()));
    ASSERT_TRUE(first[i].send("GET /hold-first" + std::to_string(i) + " HTTP/1.1\r\n\r\n"));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Held and quick requests alternate, so that whatever is taken at once mixes them.
  constexpr size_t kPiledUp = 24;
  std::vector<TestClient> piled(kPiledUp);
  for (size_t i = 0; i < kPiledUp; ++i) ASSERT_TRUE(piled[i].connect("127.0.0.1", server.port()));
  auto path = [](size_t i) { return (i % 2 == 0 ? "/hold" : "/quick") + std::to_string(i); };
  for (size_t i = 0; i < kPiledUp; ++i) {
    ASSERT_TRUE(piled[i].send("GET " + path(i) + " HTTP/1.1\r\n\r\n"));
  }

  for (size_t i = 1; i < kPiledUp; i += 2) {
    std::vector<HttpResponse> r = parseHttpResponses(piled[i].readResponse());
    ASSERT_EQ(r.size(), 1u) << path(i) << " was not answered while the held ones waited";
    EXPECT_EQ(r[0].body, path(i));
  }
  gate->openAll();
  for (size_t i = 0; i < kPiledUp; i += 2) {
    std::vector<HttpResponse> r = parseHttpResponses(piled[i].readResponse());
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].body, path(i));
  }
  for (size_t i = 0; i < first.size(); ++i) {
    std::vector<HttpResponse> r = parseHttpResponses(first[i].readResponse());
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].body, "/hold-first" + std::to_string(i));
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

// The connection ended from the server's side (a close or a reset), rather than the client
// giving up waiting.
bool endedByServer(const TestClient& client) {
  return client.readError() != EAGAIN && client.readError() != EWOULDBLOCK;
}

TEST(Server, StopReturnsOnlyOnceTheRequestInProgressIsAnsweredAndItsConnectionClosed) {
  // What the handler uses belongs to the caller and goes as soon as serving returned: were a
  // worker still inside the handler, AddressSanitizer would see it use freed memory.
  auto owned = std::make_unique<std::string>("answer of the last request");
  std::atomic<bool> started{false};
  LiveServer server([&started, text = owned.get()](Request&, ResponseWriter& response) {
    started.store(true);
    std::this_thread::sleep_for(300ms);
    response.write(*text);
  });
  ASSERT_EQ(server.listenError(), "");
  TestClient client;
  ASSERT_TRUE(client.connect("127.0.0.1", server.port()));
  ASSERT_TRUE(client.send("GET /a HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(eventually([&] { return started.load(); }));
  server.stopAndWait();
  owned.reset();
  std::vector<HttpResponse> answers = parseHttpResponses(client.readUntilClose());
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].body, "answer of the last request");
  EXPECT_TRUE(client.endedCleanly()) << client.readError();
}

TEST(Server, StopClosesEveryKeptConnection) {
  LiveServer server(echoRemoteAddress());
  ASSERT_EQ(server.listenError(), "");
  constexpr int kClients = 16;
  std::atomic<int> answered{0};
  std::atomic<int> served{0};  // clients answered at least once
  std::vector<int> outcome(kClients, 0);  // 1: the server ended the connection
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      TestClient client;
      if (!client.connect("127.0.0.1", server.port())) return;
      // Requests one after another on one connection, until the server ends it.
      for (bool first = true;; first = false) {
        if (!client.send("GET /k HTTP/1.1\r\nHost: x\r\n\r\n")) break;
        if (parseHttpResponses(client.readResponse()).size() != 1) break;
        answered.fetch_add(1);
        if (first) served.fetch_add(1);
      }
      outcome[i] = endedByServer(client) ? 1 : 0;
    });
  }
  // Every client is connected and served before the stop, however late its thread started.
  ASSERT_TRUE(eventually([&] { return answered.load() > 10 * kClients && served == kClients; }));
  server.stopAndWait();
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(outcome, std::vector<int>(kClients, 1));
}

TEST(Server, TimeOutsEndSlowAndIdleConnectionsOnlyWhenSet) {
  Handler readsBody = [](Request& request, ResponseWriter& response) {
    response.write(request.readBody().ok ? "read" : "not read");
  };
  Handler leavesBody = [](Request&, ResponseWriter& response) { response.write("true"); };
  const struct {
    const char* name;
    std::string sent;
    bool readBody;
    const char* answer;  // what comes before the end; empty: none
  } cases[] = {
      {"idle after connecting", "", true, ""},
      {"a head that never ends", "GET / HTTP/1.1\r\nHost: x\r\n", true, ""},
      {"a body that never comes", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n",
       true, "not read"},
      {"a body left unread that never comes",
       "POST /home HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n", false, "true"},
      {"idle after an answer", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", false, "true"},
  };
  for (const auto& c : cases) {
    LiveServer server(c.readBody ? readsBody : leavesBody,
                      ConnectionLimits{.maxBodySize = 1 << 20,
                                       .requestTimeout = std::chrono::milliseconds(300),
                                       .idleTimeout = std::chrono::milliseconds(300)});
    TestClient client;
    ASSERT_TRUE(client.connect("127.0.0.1", server.port())) << c.name;
    ASSERT_TRUE(client.send(c.sent)) << c.name;
    std::vector<HttpResponse> answers = parseHttpResponses(client.readUntilClose());
    EXPECT_TRUE(endedByServer(client)) << c.name;
    ASSERT_EQ(answers.size(), std::string(c.answer).empty() ? 0u : 1u) << c.name;
    if (!answers.empty()) {
      EXPECT_EQ(answers[0].body, c.answer) << c.name;
    }
  }
  // Without them, a quiet client keeps its connection.
  LiveServer patient(leavesBody);
  TestClient client;
  ASSERT_TRUE(client.connect("127.0.0.1", patient.port()));
  std::this_thread::sleep_for(700ms);
  ASSERT_TRUE(client.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::vector<HttpResponse> answers = parseHttpResponses(client.readResponse());
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].body, "true");
}

TEST(Server, RefusedThreadStartsAreLoggedOnceASecondAndQueuedRequestsWaitForAFreeWorker) {
  // Every worker is held by a request that waits for the test; the system then refuses every
  // new thread, so the request that arrives next can only be served by a worker set free.
  const unsigned workers = std::max(2u, std::thread::hardware_concurrency());
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  std::atomic<unsigned> held{0};
  LiveServer server([&](Request& request, ResponseWriter& response) {
    if (request.path == "/hold") {
      held.fetch_add(1);
      std::unique_lock lock(mutex);
      released.wait(lock, [&] { return release; });
    }
    response.write("served " + request.path);
  });
  ASSERT_EQ(server.listenError(), "");
  std::vector<std::unique_ptr<TestClient>> holders;
  for (unsigned i = 0; i < workers; ++i) {
    holders.push_back(std::make_unique<TestClient>());
    ASSERT_TRUE(holders.back()->connect("127.0.0.1", server.port()));
    ASSERT_TRUE(holders.back()->send("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n"));
  }
  ASSERT_TRUE(eventually([&] { return held.load() == workers; }));
  refuseThreadStartsForTesting(true);
  possum::testing::LogCapture log;
  TestClient waiting;
  ASSERT_TRUE(waiting.connect("127.0.0.1", server.port()));
  ASSERT_TRUE(waiting.send("GET /queued HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::this_thread::sleep_for(1500ms);  // the watch tries again every few milliseconds
  const std::vector<std::string> lines = log.lines();
  refuseThreadStartsForTesting(false);
  const auto refusals = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("http: cannot start a thread:") != std::string::npos;
  });
  EXPECT_GE(refusals, 1) << possum::testing::joinLines(lines);
  EXPECT_LE(refusals, 2) << possum::testing::joinLines(lines);
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  released.notify_all();
  std::vector<HttpResponse> answers = parseHttpResponses(waiting.readResponse());
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].body, "served /queued");
}


// Shared with handlers, which may still run on a worker after a test has ended.
struct HoldGate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int entered = 0;  // held requests that reached their handler
  int sent = 0;     // how far the test has got; handlers may wait for it
  std::map<std::string, int> served;  // how often each path was answered

  void openAll() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
  void waitOpen() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return open; });
  }
  void setSent(int count) {
    std::lock_guard lock(mutex);
    sent = count;
    changed.notify_all();
  }
  void waitSent(int count) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return sent >= count || open; });
  }
  void enter() {
    std::lock_guard lock(mutex);
    ++entered;
  }
  int enteredCount() {
    std::lock_guard lock(mutex);
    return entered;
  }
  void count(const std::string& path) {
    std::lock_guard lock(mutex);
    ++served[path];
  }
  std::map<std::string, int> servedCounts() {
    std::lock_guard lock(mutex);
    return served;
  }
};

// Whatever ends a test opens the gate, so that no worker stays held, and lets the watch take
// held-up loops again.
struct ReleasesAtEnd {
  std::shared_ptr<HoldGate> gate;
  ~ReleasesAtEnd() {
    gate->openAll();
    takeHeldUpLoopsForTesting(true);
  }
};

// How a thread comes to be held inside one request: a handler that takes long, seen by the
// watch; or one that says it waits for other requests, which hands its loop on at once (the
// watch is told to look away, so that only the thread's own word can hand the loop on).
enum class HoldUp { kLongHandler, kWaitingForOthers };

std::string holdUpName(const ::testing::TestParamInfo<HoldUp>& info) {
  return info.param == HoldUp::kLongHandler ? "LongHandler" : "WaitingForOthers";
}

// Each client sends one request, named after it and `tag`, and has it answered while a
// request of another connection is held.
void expectServedWhileHeld(std::vector<TestClient>& clients, const std::string& tag) {
  for (size_t i = 0; i < clients.size(); ++i) {
    const std::string path = "/quick" + std::to_string(i) + tag;
    ASSERT_TRUE(clients[i].send("GET " + path + " HTTP/1.1\r\n\r\n"));
    std::vector<HttpResponse> r = parseHttpResponses(clients[i].readResponse());
    ASSERT_EQ(r.size(), 1u) << path << " was not answered while /hold waited";
    EXPECT_EQ(r[0].body, path);
  }
}

class HeldUpLoop : public ::testing::TestWithParam<HoldUp> {
 protected:
  void SetUp() override { takeHeldUpLoopsForTesting(GetParam() == HoldUp::kLongHandler); }

  // Runs `wait` the way this case holds a thread.
  void hold(const std::function<void()>& wait) const {
    if (GetParam() == HoldUp::kWaitingForOthers) {
      WaitingForOthers waiting;
      wait();
    } else {
      wait();
    }
  }
};

// Connections are spread over the loops in turn, so among twice as many connections as there
// are loops some share the held one's loop; each of them is served again and again while the
// held request waits.
TEST_P(HeldUpLoop, KeepsServingTheOtherConnectionsOfTheHeldOnesLoop) {
  auto gate = std::make_shared<HoldGate>();
  ReleasesAtEnd releases{gate};
  LiveServer server([this, gate](Request& request, ResponseWriter& response) {
    if (request.path == "/hold") {
      gate->enter();
      hold([&] { gate->waitOpen(); });
    }
    response.write(request.path);
  });
  ASSERT_EQ(server.listenError(), "");
  TestClient holder;
  ASSERT_TRUE(holder.connect("127.0.0.1", server.port()));
  ASSERT_TRUE(holder.send("GET /hold HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(eventually([&] { return gate->enteredCount() == 1; }));

  const size_t loops = std::max(2u, std::thread::hardware_concurrency());
  std::vector<TestClient> others(2 * loops);
  for (TestClient& client : others) ASSERT_TRUE(client.connect("127.0.0.1", server.port()));
  for (int round = 0; round < 3; ++round) {
    ASSERT_NO_FATAL_FAILURE(expectServedWhileHeld(others, "-" + std::to_string(round)));
  }
  gate->openAll();
  std::vector<HttpResponse> r = parseHttpResponses(holder.readResponse());
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].body, "/hold");
}

// The next request of a connection arrives while its thread is held in the one before, and
// the loop goes to another thread meanwhile: that thread hears of the bytes while the first
// still serves the connection. Each request is answered once, in order, by one thread at a
// time.
TEST_P(HeldUpLoop, BytesArrivingDuringAHeldRequestAreServedOnceInOrder) {
  constexpr int kSteps = 6;
  auto gate = std::make_shared<HoldGate>();
  ReleasesAtEnd releases{gate};
  const bool slow = GetParam() == HoldUp::kLongHandler;
  LiveServer server([this, gate, slow](Request& request, ResponseWriter& response) {
    gate->count(request.path);
    if (request.path.rfind("/step", 0) == 0) {
      const int step = std::stoi(request.path.substr(5));
      gate->enter();
      hold([&] {
        gate->waitSent(step + 1);
        // Long enough for the watch to take the loop away: a delay, not a measurement.
        if (slow) std::this_thread::sleep_for(40ms);
      });
    }
    response.write(request.path);
  });
  ASSERT_EQ(server.listenError(), "");
  TestClient client;
  ASSERT_TRUE(client.connect("127.0.0.1", server.port()));
  ASSERT_TRUE(client.send("GET /step0 HTTP/1.1\r\n\r\n"));
  for (int step = 1; step <= kSteps; ++step) {
    ASSERT_TRUE(eventually([&] { return gate->enteredCount() == step; }));
    const std::string next = step < kSteps ? "/step" + std::to_string(step) : "/end";
    ASSERT_TRUE(client.send("GET " + next + " HTTP/1.1\r\n\r\n"));
    gate->setSent(step);
  }
  std::vector<std::string> bodies;
  for (int i = 0; i <= kSteps; ++i) {
    std::vector<HttpResponse> r = parseHttpResponses(client.readResponse());
    ASSERT_EQ(r.size(), 1u);
    bodies.push_back(r[0].body);
  }
  for (int i = 0; i < kSteps; ++i) EXPECT_EQ(bodies[i], "/step" + std::to_string(i));
  EXPECT_EQ(bodies[kSteps], "/end");
  for (const auto& [path, times] : gate->servedCounts()) EXPECT_EQ(times, 1) << path;
  EXPECT_EQ(gate->servedCounts().size(), static_cast<size_t>(kSteps + 1));
}

// A thread takes the events of several connections of its loop at once, and is held in the
// first of them: the next thread to drive the loop serves the others, although no new bytes
// make the loop's epoll set readable again.
TEST_P(HeldUpLoop, EventsTakenTogetherWithTheHeldOneAreServedByTheNextThread) {
  auto gate = std::make_shared<HoldGate>();
  ReleasesAtEnd releases{gate};
  takeHeldUpLoopsForTesting(false);  // the first request keeps its loop until it ends
  LiveServer server([this, gate](Request& request, ResponseWriter& response) {
    if (request.path == "/first") {
      gate->enter();
      gate->waitSent(1);
    } else if (request.path == "/hold") {
      gate->enter();
      hold([&] { gate->waitOpen(); });
    }
    response.write(request.path);
  });
  ASSERT_EQ(server.listenError(), "");
  // Connections join the loops in turn: the first, the loops-th and the twice-loops-th share
  // one loop.
  const size_t loops = std::max(2u, std::thread::hardware_concurrency());
  std::vector<TestClient> clients(2 * loops + 1);
  for (TestClient& client : clients) ASSERT_TRUE(client.connect("127.0.0.1", server.port()));
  TestClient& first = clients[0];
  TestClient& held = clients[loops];
  TestClient& after = clients[2 * loops];
  ASSERT_TRUE(first.send("GET /first HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(eventually([&] { return gate->enteredCount() == 1; }));
  // Both arrive while the loop's thread is busy, so that its next wait takes both.
  ASSERT_TRUE(held.send("GET /hold HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(after.send("GET /after HTTP/1.1\r\n\r\n"));
  takeHeldUpLoopsForTesting(GetParam() == HoldUp::kLongHandler);
  gate->setSent(1);
  std::vector<HttpResponse> r = parseHttpResponses(first.readResponse());
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].body, "/first");
  r = parseHttpResponses(after.readResponse());
  ASSERT_EQ(r.size(), 1u) << "/after was not answered while /hold waited";
  EXPECT_EQ(r[0].body, "/after");
  gate->openAll();
  r = parseHttpResponses(held.readResponse());
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].body, "/hold");
}

INSTANTIATE_TEST_SUITE_P(Server, HeldUpLoop,
                         ::testing::Values(HoldUp::kLongHandler, HoldUp::kWaitingForOthers),
                         holdUpName);

// After a quiet spell the watch looks at the loops only now and then; the first request to
// begin wakes it, so a request held up then still has its loop handed on.
TEST(Server, ALoopHeldUpAfterAQuietSpellIsStillHandedOn) {
  auto gate = std::make_shared<HoldGate>();
  ReleasesAtEnd releases{gate};
  LiveServer server([gate](Request& request, ResponseWriter& response) {
    if (request.path == "/hold") {
      gate->enter();
      gate->waitOpen();
    }
    response.write(request.path);
  });
  ASSERT_EQ(server.listenError(), "");
  const size_t loops = std::max(2u, std::thread::hardware_concurrency());
  TestClient holder;
  std::vector<TestClient> others(2 * loops);
  ASSERT_TRUE(holder.connect("127.0.0.1", server.port()));
  for (TestClient& client : others) ASSERT_TRUE(client.connect("127.0.0.1", server.port()));
  ASSERT_TRUE(holder.send("GET /first HTTP/1.1\r\n\r\n"));
  ASSERT_EQ(parseHttpResponses(holder.readResponse()).size(), 1u);
  // Longer than the watch waits before it looks only now and then: a delay, not a measurement.
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(holder.send("GET /hold HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(eventually([&] { return gate->enteredCount() == 1; }));
  ASSERT_NO_FATAL_FAILURE(expectServedWhileHeld(others, ""));
  gate->openAll();
  std::vector<HttpResponse> r = parseHttpResponses(holder.readResponse());
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].body, "/hold");
}

// Requests sent together, split into pieces of every kind (the first read of a burst fills the
// server's buffer and leaves bytes in the socket), are each answered once and in order.
TEST(Server, PipelinedRequestsAreEachAnsweredOnceInOrder) {
  constexpr int kRequests = 120;
  auto gate = std::make_shared<HoldGate>();
  LiveServer server([gate](Request& request, ResponseWriter& response) {
    gate->count(request.path);
    response.write(request.path);
  });
  ASSERT_EQ(server.listenError(), "");
  // Each request takes 256 bytes, so that a read of 16 KiB ends where a request ends and the
  // server finds its buffer empty with more bytes still in the socket.
  constexpr size_t kRequestSize = 256;
  for (const size_t piece : {size_t{0}, size_t{1}, size_t{7}, size_t{1500}, size_t{16384}}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece) + " bytes (0: all at once)");
    std::string burst;
    std::vector<std::string> paths;
    for (int i = 0; i < kRequests; ++i) {
      paths.push_back("/p" + std::to_string(piece) + "-" + std::to_string(i));
      const std::string head = "GET " + paths.back() + " HTTP/1.1\r\nX-Padding: ";
      burst += head + std::string(kRequestSize - head.size() - 4, 'p') + "\r\n\r\n";
    }
    ASSERT_EQ(burst.size(), kRequests * kRequestSize);
    TestClient client;
    ASSERT_TRUE(client.connect("127.0.0.1", server.port()));
    // Pieces of one byte go out as a few hundred of them; the rest of the burst follows whole.
    const size_t step = piece == 0 ? burst.size() : piece;
    const size_t pieced = piece == 1 ? 400 : burst.size();
    size_t sent = 0;
    while (sent < pieced) {
      ASSERT_TRUE(client.send(std::string_view(burst).substr(sent, std::min(step, pieced - sent))));
      sent += std::min(step, pieced - sent);
    }
    if (sent < burst.size()) {
      ASSERT_TRUE(client.send(std::string_view(burst).substr(sent)));
    }
    for (int i = 0; i < kRequests; ++i) {
      std::vector<HttpResponse> r = parseHttpResponses(client.readResponse());
      ASSERT_EQ(r.size(), 1u) << paths[i];
      ASSERT_EQ(r[0].body, paths[i]);
    }
  }
  const std::map<std::string, int> served = gate->servedCounts();
  EXPECT_EQ(served.size(), 5u * kRequests);
  for (const auto& [path, times] : served) EXPECT_EQ(times, 1) << path;
}

// The log lines of a pipelined batch, logged by the handlers of one round of the loop and
// more than one atomic write's worth, all go out whole and in the order the requests came,
// before the loop waits for events again: with the watch kept from writing them for a thread
// it finds held up, they appear although the client sends nothing after the batch.
TEST(Server, TheLogLinesOfAPipelinedBatchGoOutInOrderBeforeTheLoopWaitsAgain) {
  constexpr int kRequests = 200;
  possum::testing::LogCapture capture;
  writeHeldUpLogLinesForTesting(false);
  struct Restore {
    ~Restore() { writeHeldUpLogLinesForTesting(true); }
  } restore;
  LiveServer server([](Request& request, ResponseWriter& response) {
    log("served", request.path);
    response.write(request.path);
  });
  ASSERT_EQ(server.listenError(), "");
  // The "served" lines written so far, whole ones only, without their time prefixes.
  auto served = [&] {
    std::string lines;
    const std::string text = capture.sofar();
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string line = text.substr(at, end + 1 - at);
      if (const size_t found = line.find("served "); found != std::string::npos)
        lines += line.substr(found);
    }
    return lines;
  };
  TestClient client;
  ASSERT_TRUE(client.connect("127.0.0.1", server.port()));
  std::string expected;  // every batch so far, in order, each line once
  for (int batch = 0; batch < 3; ++batch) {
    SCOPED_TRACE("batch " + std::to_string(batch));
    std::string burst;
    std::vector<std::string> paths;
    for (int i = 0; i < kRequests; ++i) {
      paths.push_back("/b" + std::to_string(batch) + "-" + std::to_string(i));
      burst += "GET " + paths.back() + " HTTP/1.1\r\nHost: x\r\n\r\n";
      expected += "served " + paths.back() + "\n";
    }
    ASSERT_TRUE(client.send(burst));
    for (const std::string& path : paths) {
      std::vector<HttpResponse> r = parseHttpResponses(client.readResponse());
      ASSERT_EQ(r.size(), 1u) << path;
      ASSERT_EQ(r[0].body, path);
    }
    EXPECT_TRUE(eventually([&] { return served() == expected; })) << served();
  }
}

// Many connections at once, some of whose requests hold their thread (long, or waiting for
// others), some sent two at a time: every loop changes hands again and again while the others
// are served. Every request is answered once, with its own answer.
TEST(Server, LoopsChangeHandsUnderManyConnectionsWithoutLosingARequest) {
  constexpr int kThreads = 4;
  constexpr int kConnectionsEach = 40;
  constexpr int kRounds = 8;
  auto gate = std::make_shared<HoldGate>();
  LiveServer server([gate](Request& request, ResponseWriter& response) {
    gate->count(request.path);
    if (request.path.find("/hold") != std::string::npos) {
      std::this_thread::sleep_for(15ms);
    } else if (request.path.find("/wait") != std::string::npos) {
      WaitingForOthers waiting;
      std::this_thread::sleep_for(2ms);
    }
    response.write(request.path);
  });
  ASSERT_EQ(server.listenError(), "");
  std::atomic<int> answered{0};
  std::atomic<int> wrong{0};
  auto pathOf = [](int thread, int connection, int round, int which) {
    const int n = (thread * kConnectionsEach + connection) * kRounds + round;
    const char* kind = n % 11 == 0 ? "/hold" : n % 7 == 0 ? "/wait" : "/quick";
    return std::string(kind) + "/" + std::to_string(n) + "-" + std::to_string(which);
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<TestClient> clients(kConnectionsEach);
      for (TestClient& client : clients) {
        if (!client.connect("127.0.0.1", server.port())) ++wrong;
      }
      for (int round = 0; round < kRounds; ++round) {
        // Every other round sends two requests in one go.
        const int perRound = round % 2 == 0 ? 1 : 2;
        for (int c = 0; c < kConnectionsEach; ++c) {
          std::string bytes;
          for (int which = 0; which < perRound; ++which)
            bytes += "GET " + pathOf(t, c, round, which) + " HTTP/1.1\r\n\r\n";
          if (!clients[c].send(bytes)) ++wrong;
        }
        for (int c = 0; c < kConnectionsEach; ++c) {
          for (int which = 0; which < perRound; ++which) {
            std::vector<HttpResponse> r = parseHttpResponses(clients[c].readResponse());
            if (r.size() == 1 && r[0].body == pathOf(t, c, round, which)) {
              ++answered;
            } else {
              ++wrong;
            }
          }
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  constexpr int kSent = kThreads * kConnectionsEach * (kRounds / 2) * 3;
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(answered.load(), kSent);
  const std::map<std::string, int> served = gate->servedCounts();
  EXPECT_EQ(served.size(), static_cast<size_t>(kSent));
  for (const auto& [path, times] : served) EXPECT_EQ(times, 1) << path;
}

}  // namespace
}  // namespace possum::http
