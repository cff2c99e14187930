// Clients that stop halfway, against the real binary: ones that ask for a large answer and read
// none of it, and TLS clients that send half a handshake. Each costs the server a bounded
// number of threads and descriptors for a bounded time, and an honest client is answered
// meanwhile.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "e2e/server_fixture.h"
#include "http/dispatcher.h"
#include "support/test_certificate.h"

namespace possum::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kStalledClients = 200;

// The "Threads" line of /proc/<pid>/status, or -1.
int threadCount(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

// How many descriptors the process holds open.
int descriptorCount(pid_t pid) {
  std::error_code error;
  int count = 0;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end;
       !error && it != end; it.increment(error)) {
    ++count;
  }
  return count;
}

// The test and the server (which inherits the limit) each hold one descriptor per connection.
void allowManyDescriptors() {
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur < 2048 && files.rlim_max > files.rlim_cur) {
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 2048);
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
}

// A plain loopback connection whose receive window is as small as the system allows, so that
// an answer the client does not read fills the buffers soon; non-blocking. -1 when it failed.
int connectWithSmallWindow(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

// Sends every connection its whole request, as the server takes them in, within a minute.
// Returns how many were sent whole.
int sendAll(const std::vector<int>& fds, const std::string& request) {
  std::vector<size_t> sent(fds.size(), 0);
  int done = 0;
  const auto giveUp = Clock::now() + std::chrono::minutes(1);
  while (done < static_cast<int>(fds.size()) && Clock::now() < giveUp) {
    bool moved = false;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (sent[i] == request.size()) continue;
      const ssize_t n = ::send(fds[i], request.data() + sent[i], request.size() - sent[i],
                               MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent[i] += static_cast<size_t>(n);
        moved = true;
        if (sent[i] == request.size()) ++done;
      } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        sent[i] = request.size();  // the server closed it: nothing more to send
        ++done;
      }
    }
    if (!moved) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done;
}

// Whether the server has closed or reset the connection. Nothing is read: a client that read
// its answer would no longer be one that stalls.
bool closedByServer(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  return (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// Waits until the server has closed every one of `fds`, for at most `limit`; returns how many
// are still open.
int waitUntilClosed(const std::vector<int>& fds, std::chrono::milliseconds limit) {
  std::vector<bool> closed(fds.size(), false);
  int open = static_cast<int>(fds.size());
  const auto giveUp = Clock::now() + limit;
  while (open > 0 && Clock::now() < giveUp) {
    for (size_t i = 0; i < fds.size(); ++i) {
      if (!closed[i] && closedByServer(fds[i])) {
        closed[i] = true;
        --open;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return open;
}

// Whether `done` comes to hold within `limit`, looked at every 20 ms.
template <class Condition>
bool eventuallyWithin(std::chrono::milliseconds limit, Condition done) {
  const auto giveUp = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

void closeAll(std::vector<int>& fds) {
  for (int fd : fds) ::close(fd);
  fds.clear();
}

// The most threads and descriptors the server held while it was watched.
struct Peak {
  std::atomic<int> threads{0};
  std::atomic<int> descriptors{0};
};

class StalledClients : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    makeFolder("uploads");
    allowManyDescriptors();
  }
  void TearDown() override {
    closeAll(stalled_);
    ServerFixture::TearDown();
  }


  // Samples the server's threads and descriptors until `stop` is set.
  std::thread watch(Peak& peak, std::atomic<bool>& stop) const {
    return std::thread([this, &peak, &stop] {
      while (!stop.load()) {
        peak.threads.store(std::max(peak.threads.load(), threadCount(serverPid())));
        peak.descriptors.store(std::max(peak.descriptors.load(), descriptorCount(serverPid())));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }

  std::vector<int> stalled_;
};

// A path the router cleans and answers with a 301 that echoes it, three times as long in the
// Location (each byte of "é" percent-encoded) and again in the body: megabytes of answer, sent
// before any credentials are asked for, for a head within the server's bound.
std::string largeRedirectRequest() {
  std::string path = "//";
  for (int i = 0; i < 450'000; ++i) path += "\xc3\xa9";
  return "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
}

// Each answer echoing a long path is made in memory, which costs a checked build about a
// second of CPU, and several under ThreadSanitizer: fewer clients there show the same bound.
#if defined(__SANITIZE_THREAD__)
constexpr int kRedirectClients = 3;
#else
constexpr int kRedirectClients = 12;
#endif

TEST_F(StalledClients, ClientsThatReadNoneOfTheirAnswerCostBoundedThreadsUntilTheStallTimeOut) {
  // Larger than what the kernel buffers for a client that reads nothing.
  writeFile("www/big.bin", std::string(16 << 20, 'x'));
  // The optional time-outs stay off: the bound on sends holds without them.
  settings.extraYaml = "stalltimeout: 1\n";
  const struct {
    const char* name;
    std::string request;
    int clients;
  } cases[] = {
      // Sent by the kernel from the file: cheap enough for many clients in a checked build.
      {"a large file", "GET /big.bin HTTP/1.1\r\nHost: x\r\n" + authorization() + "\r\n",
       kStalledClients},
      {"a redirect echoing a long path", largeRedirectRequest(), kRedirectClients},
  };
  int saleId = 0;
  for (const auto& c : cases) {
    ASSERT_NO_FATAL_FAILURE(startServer()) << c.name;
    ASSERT_EQ(get("/home").body, "true") << c.name;
    const int baseThreads = threadCount(serverPid());
    const int baseDescriptors = descriptorCount(serverPid());
    ASSERT_GT(baseThreads, 0) << c.name;
    ASSERT_GT(baseDescriptors, 0) << c.name;

    Peak peak;
    std::atomic<bool> stop{false};
    std::thread watcher = watch(peak, stop);
    for (int i = 0; i < c.clients; ++i) {
      stalled_.push_back(connectWithSmallWindow(port()));
      ASSERT_GE(stalled_.back(), 0) << c.name << ": connection " << i;
    }
    int sent = 0;
    std::thread sender([&] { sent = sendAll(stalled_, c.request); });

    // An honest till goes on being served: the probe and a sale, while the stalled answers
    // wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(get("/home").body, "true") << c.name;
    const HttpResponse sale = call("POST", "/invoice",
                                   R"({"invoices":[{"id":)" + std::to_string(++saleId) +
                                       R"(,"positions":[{"productId":"1","qty":2}]}]})");
    EXPECT_EQ(sale.status, 200) << c.name;
    EXPECT_EQ(sale.body, "true") << c.name;
    sender.join();
    EXPECT_EQ(sent, c.clients) << c.name;

    // Every stalled client loses its connection once it has read nothing for the stall time;
    // the bound is generous for a checked build on a busy machine, far from "never".
    EXPECT_EQ(waitUntilClosed(stalled_, std::chrono::seconds(90)), 0) << c.name;
    EXPECT_TRUE(
        eventuallyWithin(std::chrono::seconds(30),
                         [&] { return descriptorCount(serverPid()) <= baseDescriptors + 2; }))
        << c.name << ": " << descriptorCount(serverPid()) << " descriptors, " << baseDescriptors
        << " before";
    stop = true;
    watcher.join();
    closeAll(stalled_);

    std::cout << "[ STALLED  ] " << c.clients << " clients reading none of " << c.name
              << ": at most " << peak.threads.load() << " threads (" << baseThreads << " before), "
              << peak.descriptors.load() << " descriptors (" << baseDescriptors << " before)\n";
    // Workers beyond the bound are never started; the rest of the process keeps its few.
    EXPECT_LE(peak.threads.load(), baseThreads + static_cast<int>(http::kDefaultMaxWorkers) + 4)
        << c.name;
    // A connection, and the file it is sent.
    EXPECT_LE(peak.descriptors.load(), baseDescriptors + 2 * c.clients + 8) << c.name;
    EXPECT_EQ(get("/home").body, "true") << c.name;
  }
}

TEST_F(StalledClients, HalfTlsHandshakesAreClosedWithinTheRequestTimeOutOrElseTheStallTimeOut) {
  // A record header announcing a ClientHello of 512 bytes, and the first few of them.
  std::string halfHello("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);
  halfHello += std::string(32, '\x5a');
  const struct {
    const char* name;
    std::string yaml;
  } cases[] = {
      {"request time-out", "requesttimeout: 2\n"},
      {"stall time-out alone", "stalltimeout: 2\n"},
  };
  tls = true;
  ASSERT_TRUE(makeTestCertificate(path("cert.pem"), path("key.pem")));
  const std::string certificate =
      "tlscert: " + path("cert.pem") + "\ntlskey: " + path("key.pem") + "\n";
  for (const auto& c : cases) {
    settings.extraYaml = c.yaml + certificate;
    ASSERT_NO_FATAL_FAILURE(startServer()) << c.name;
    for (int i = 0; i < kStalledClients; ++i) {
      stalled_.push_back(connectWithSmallWindow(port()));
      ASSERT_GE(stalled_.back(), 0) << c.name << ": connection " << i;
      ASSERT_EQ(::send(stalled_.back(), halfHello.data(), halfHello.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(halfHello.size()))
          << c.name << ": connection " << i;
    }
    // An honest TLS client is answered while they wait.
    EXPECT_EQ(get("/home").body, "true") << c.name;
    // Two seconds after they connected; generous for a checked build on a busy machine, far
    // from "never".
    EXPECT_EQ(waitUntilClosed(stalled_, std::chrono::seconds(20)), 0) << c.name;
    closeAll(stalled_);
    EXPECT_EQ(get("/home").body, "true") << c.name;
  }
}

}  // namespace
}  // namespace possum::testing
