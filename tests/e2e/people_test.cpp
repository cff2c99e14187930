// People and rights against the real binary: users the owner adds, their roles on the till's
// routes, a browser's session cookie and its guard against forged requests, on both engines
// and both transports; and guessers slowed down while everyone else is served.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <atomic>
#include <chrono>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "e2e/server_fixture.h"
#include "e2e/sql_file.h"
#include "support/postgres.h"

namespace possum::testing {
namespace {

using Clock = std::chrono::steady_clock;
enum class Engine { kSqlite, kPostgres };

// A request with its own Host and Connection: close, sent on a new connection.
std::string requestText(const std::string& method, const std::string& target,
                        const std::string& fields, const std::string& body = "") {
  return method + " " + target + " HTTP/1.1\r\nHost: shop\r\n" + fields +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

class People : public ServerFixture,
               public ::testing::WithParamInterface<std::tuple<Engine, Transport>> {
 protected:
  void SetUp() override {
    if (std::get<0>(GetParam()) == Engine::kPostgres) {
      SKIP_WITHOUT_POSTGRES();
      postgres_ = std::make_unique<ScratchPostgres>();
    }
    ServerFixture::SetUp();
    tls = std::get<1>(GetParam()) == Transport::kTls;
    makeFolder("uploads");
    if (postgres_) settings.extraYaml = "postgres: " + yamlQuoted(postgres_->conninfo()) + "\n";
    ASSERT_NO_FATAL_FAILURE(startServer());
  }

  void TearDown() override {
    ServerFixture::TearDown();
    postgres_.reset();
  }

  HttpResponse as(const std::string& fields, const std::string& method, const std::string& target,
                  const std::string& body = "") const {
    return send(requestText(method, target, fields, body));
  }

  std::string storedHash(const std::string& name) {
    const std::string query = "SELECT passwordHash FROM users WHERE name = '" + name + "'";
    if (postgres_) {
      std::vector<std::string> rows = postgres_->query(query);
      return rows.empty() ? "" : rows[0];
    }
    return SqlFile(path("possum.db")).value(query);
  }

  std::unique_ptr<ScratchPostgres> postgres_;
};

TEST_P(People, AUserTheOwnerAddsWorksWithinTheirRoleBySessionAndSignsOut) {
  const HttpResponse created =
      call("POST", "/api/v1/users", R"({"name":"tina","password":"tina-pass","role":"till"})");
  ASSERT_EQ(created.status, 201) << created.body;
  EXPECT_EQ(created.body, R"({"name":"tina","role":"till","disabled":false})");
  EXPECT_TRUE(storedHash("tina").starts_with("$argon2id$")) << storedHash("tina");

  const std::string tina = "Authorization: " + basicAuth("tina", "tina-pass") + "\r\n";
  const std::string sale = R"({"invoices":[{"id":500,"positions":[]}]})";
  EXPECT_EQ(as(tina, "POST", "/invoice", sale).status, 200);
  const HttpResponse deletion = as(tina, "DELETE", "/invoice/500");
  EXPECT_EQ(deletion.status, 403);
  EXPECT_EQ(deletion.body, "Forbidden: this needs the role owner.\n");
  EXPECT_EQ(as(tina, "GET", "/statistics").status, 403);
  EXPECT_EQ(as(tina, "GET", "/api/v1/users").status, 403);

  // A browser signs in: the cookie is kept from scripts and other sites, and only sent back
  // over TLS when it came over TLS.
  const HttpResponse signIn = as("X-Possum-Request: 1\r\n", "POST", "/api/v1/session",
                                 R"({"name":"tina","password":"tina-pass"})");
  ASSERT_EQ(signIn.status, 200) << signIn.body;
  const std::string setCookie = signIn.value("Set-Cookie");
  EXPECT_TRUE(setCookie.find("; HttpOnly; SameSite=Strict; Path=/") != std::string::npos)
      << setCookie;
  EXPECT_EQ(setCookie.ends_with("; Secure"), tls) << setCookie;
  const std::string cookie = "Cookie: " + setCookie.substr(0, setCookie.find(';')) + "\r\n";
  EXPECT_EQ(as(cookie, "GET", "/stock").status, 200);
  EXPECT_EQ(as(cookie, "POST", "/invoice", sale).status, 403);  // a form of another site
  EXPECT_EQ(as(cookie + "X-Possum-Request: 1\r\n", "POST", "/invoice", sale).status, 200);
  EXPECT_EQ(as(cookie + "X-Possum-Request: 1\r\n", "DELETE", "/invoice/500").status, 403);
  EXPECT_EQ(as(cookie + "X-Possum-Request: 1\r\n", "DELETE", "/api/v1/session").status, 204);
  const HttpResponse after = as(cookie, "GET", "/stock");
  EXPECT_EQ(after.status, 401);
  EXPECT_EQ(after.body, "Unauthorised.\n");

  // The configured owner is what it always was; the owner alone deletes, and disables a user.
  EXPECT_EQ(call("DELETE", "/invoice/500").status, 200);
  EXPECT_EQ(call("PATCH", "/api/v1/users/tina", R"({"disabled":true})").status, 200);
  EXPECT_EQ(as(tina, "GET", "/stock").status, 401);
  // No password ever reaches the log.
  EXPECT_EQ(log().find("tina-pass"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    EnginesAndTransports, People,
    ::testing::Combine(::testing::Values(Engine::kSqlite, Engine::kPostgres),
                       ::testing::Values(Transport::kPlain, Transport::kTls)),
    [](const ::testing::TestParamInfo<People::ParamType>& info) {
      return std::string(std::get<0>(info.param) == Engine::kSqlite ? "SQLite" : "PostgreSQL") +
             (std::get<1>(info.param) == Transport::kTls ? "OverTls" : "Plain");
    });

// The owner's password kept as a hash made by possum-passwd: the clients send the same
// password and notice nothing; the configuration no longer holds it.
class OwnerPasswordHash : public ServerFixture {};

TEST_F(OwnerPasswordHash, MadeByPossumPasswdServesTheOwnerAsThePasswordDid) {
  const std::string tool =
      (std::filesystem::path(std::getenv("POSSUM_BINARY")).parent_path() / "possum-passwd").string();
  FILE* pipe = ::popen(("printf '%s' 'secret' | " + tool).c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[512] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  ASSERT_EQ(::pclose(pipe), 0);
  ASSERT_TRUE(read);
  std::string hash = line;
  if (!hash.empty() && hash.back() == '\n') hash.pop_back();
  ASSERT_TRUE(hash.starts_with("$argon2id$")) << hash;
  settings.passwordHash = hash;
  ASSERT_NO_FATAL_FAILURE(startServer());
  EXPECT_EQ(readFile("config.yaml").find("secret"), std::string::npos);
  EXPECT_EQ(call("GET", "/statistics").status, 200);
  EXPECT_EQ(send(requestText("GET", "/statistics",
                             "Authorization: " + basicAuth("admin", hash) + "\r\n"))
                .status,
            401);
  // A hash that is none stops the start.
  stopServer();
  settings.passwordHash = "$argon2id$not-a-hash";
  const RunResult run = runToExit({"-config", writeConfig()});
  EXPECT_TRUE(run.exited);
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.log.find("passwordhash is no Argon2id hash"), std::string::npos) << run.log;
}

// ---- Guessers ----

// Sends `request` from the loopback address `source` (any of 127.0.0.0/8) and returns the
// status of the answer, 0 when none came.
int statusFrom(const std::string& source, int port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
  timeval patience{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  std::string answer;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, n);
  }
  ::close(fd);
  std::vector<HttpResponse> parsed = parseHttpResponses(answer);
  return parsed.empty() ? 0 : parsed[0].status;
}

// The most attempts of one address or one name that can be checked within `elapsed`, however
// many connections they come on: `allowed` a minute at once, then one at a time, each waiting
// out a delay that doubles from 250 ms up to 4 s.
int mostChecked(int allowed, Clock::duration elapsed) {
  const int minutes = 1 + static_cast<int>(elapsed / std::chrono::minutes(1));
  int checked = minutes * (allowed + 1);
  auto delay = std::chrono::milliseconds(250);
  for (Clock::duration spent{}; spent + delay <= elapsed; spent += delay) {
    ++checked;
    delay = std::min(delay * 2, std::chrono::milliseconds(4000));
  }
  return checked;
}

class Guessers : public ServerFixture {};

TEST_F(Guessers, GetAFewTriesAMinuteWithManyConnectionsWhileOthersAreAnsweredAtOnce) {
  settings.failuresPerMinute = 5;
  ASSERT_NO_FATAL_FAILURE(startServer());
  ASSERT_EQ(call("POST", "/api/v1/users", R"({"name":"tina","password":"tina-pass","role":"till"})")
                .status,
            201);
  const std::string owner = requestText("GET", "/stock", authorization());
  const std::string till =
      requestText("GET", "/stock", "Authorization: " + basicAuth("tina", "tina-pass") + "\r\n");
  // The owner's till was served before the guessing began.
  ASSERT_EQ(statusFrom("127.0.0.2", port(), owner), 200);

  // Two guessers, each with eight connections: one tries the owner's name from eight
  // addresses, one tries made-up names from one address.
  constexpr int kConnections = 8;
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::map<std::string, std::map<int, int>> statuses;  // guesser -> status -> count
  std::vector<std::thread> threads;
  for (int i = 0; i < kConnections; ++i) {
    threads.emplace_back([&, i] {
      for (int n = 0; !stop.load(); ++n) {
        const std::string source = "127.0.1." + std::to_string(1 + i);
        const int status = statusFrom(
            source, port(),
            requestText("GET", "/stock",
                        "Authorization: " + basicAuth("admin", "guess" + std::to_string(n)) +
                            "\r\n"));
        std::lock_guard lock(mutex);
        ++statuses["name"][status];
      }
    });
    threads.emplace_back([&, i] {
      for (int n = 0; !stop.load(); ++n) {
        const int status = statusFrom(
            "127.0.2.1", port(),
            requestText("GET", "/stock",
                        "Authorization: " +
                            basicAuth("user" + std::to_string(i) + "-" + std::to_string(n), "x") +
                            "\r\n"));
        std::lock_guard lock(mutex);
        ++statuses["address"][status];
      }
    });
  }
  const Clock::time_point start = Clock::now();
  // Meanwhile the right credentials from elsewhere: the till's, and the owner's, whose name is
  // the one being guessed.
  std::vector<std::pair<int, Clock::duration>> honest;
  while (Clock::now() - start < std::chrono::seconds(8)) {
    for (const std::string* request : {&owner, &till}) {
      const Clock::time_point sent = Clock::now();
      const int status = statusFrom("127.0.0.2", port(), *request);
      honest.emplace_back(status, Clock::now() - sent);
    }
  }
  stop.store(true);
  for (std::thread& thread : threads) thread.join();
  const Clock::duration elapsed = Clock::now() - start;

  for (const auto& [status, took] : honest) EXPECT_EQ(status, 200);
  Clock::duration slowest{};
  for (const auto& entry : honest) slowest = std::max(slowest, entry.second);
  std::ostringstream report;
  report << "in " << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()
         << " ms: ";
  for (const auto& [guesser, counts] : statuses) {
    report << guesser << " guesser";
    for (const auto& [status, count] : counts) report << " " << count << "x" << status;
    report << "; ";
    // Checked attempts are answered 401; the others, refused unchecked, 429.
    const int checked = counts.contains(401) ? counts.at(401) : 0;
    EXPECT_LE(checked, mostChecked(5, elapsed)) << guesser;
    EXPECT_GT(counts.contains(429) ? counts.at(429) : 0, 0) << guesser;
    EXPECT_EQ(counts.contains(200) ? counts.at(200) : 0, 0) << guesser;
  }
  report << honest.size() << " honest requests, the slowest "
         << std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count() << " ms";
  std::cout << report.str() << std::endl;
  RecordProperty("guessing", report.str());

  // One line for each run of failures, not one per attempt.
  const std::string text = log();
  for (const char* who : {"for the user admin:", "from 127.0.2.1:"}) {
    const std::size_t first = text.find(std::string("Slowing down sign-ins ") + who);
    EXPECT_NE(first, std::string::npos) << who << "\n" << text.substr(0, 4000);
    EXPECT_EQ(text.find(std::string("Slowing down sign-ins ") + who, first + 1), std::string::npos)
        << who;
  }
  EXPECT_EQ(text.find("guess1"), std::string::npos);
}

}  // namespace
}  // namespace possum::testing
