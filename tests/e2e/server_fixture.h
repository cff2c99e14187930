// End-to-end fixture: runs the real possum binary in a temporary folder of its own, on a free
// port, and talks to it over loopback.
//
// SetUp makes the folder and picks the port; nothing runs until a test calls startServer() (or
// runToExit() for start-ups that are meant to end). The server's standard error is the log,
// readable with log(); note that the readiness probe itself is a GET /home, which the server
// logs. TearDown kills the process and removes the folder.
#pragma once

#include <sys/types.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/http_response.h"
#include "support/temp_dir.h"
#include "support/test_client.h"

namespace possum::testing {

// The two ways the server speaks, for the tests that run over both.
enum class Transport { kPlain, kTls };
std::string transportName(const ::testing::TestParamInfo<Transport>& info);

// Gives up, for this process and every program it executes, the capabilities that let root
// read and write past file modes. Harmless for a process that does not hold them.
void dropFileModeOverride();

// Whether a server started with honourFileModes is refused a read-only file: false when the
// tests run as root without the right to give up capabilities. `reason` says why not.
bool fileModesBindTheServer(std::string& reason);

struct RunResult {
  bool exited = false;  // false: it was still running at the time limit and was killed
  int status = -1;      // the exit status, when it exited
  std::string log;      // standard error
  std::string output;   // standard output
};

class ServerFixture : public ::testing::Test {
 protected:
  // The configuration that startServer() writes; change it before starting.
  struct Settings {
    std::string database = "possum.db";
    std::string uploadPath = "uploads";
    std::string user = "admin";
    std::string password = "secret";
    // When set, written as "passwordhash" in place of "password" (which clients still send).
    std::string passwordHash;
    int64_t port = 0;       // a free loopback port, chosen in SetUp
    // Failed sign-ins allowed a minute before guessers are slowed down: off, so that the tests
    // that send wrong credentials by the thousand are answered at once.
    int64_t failuresPerMinute = 0;
    std::string extraYaml;  // appended to the file as it is
  };

  void SetUp() override;
  void TearDown() override;

  // The absolute form of a path inside the temporary folder.
  std::string path(const std::string& relative) const;
  // Writes a file inside the temporary folder, making its parent folders.
  void writeFile(const std::string& relative, const std::string& content);
  void makeFolder(const std::string& relative);
  std::string readFile(const std::string& relative) const;
  bool exists(const std::string& relative) const;

  // Writes `settings` as the YAML file "config.yaml" and returns its path.
  std::string writeConfig();
  // Writes the configuration, starts the binary with -config on it and waits until GET /home
  // answers 200. A start that fails or takes too long fails the test (check with
  // ASSERT_NO_FATAL_FAILURE).
  void startServer();
  // Starts the binary with `arguments` and waits for it to end, killing it after `limit`.
  RunResult runToExit(const std::vector<std::string>& arguments,
                      std::chrono::seconds limit = std::chrono::seconds{60});
  // Kills the running server, if any.
  void stopServer();
  // Whether the started server is still running; `status` gets its exit status when it ended.
  bool serverRunning(int* status = nullptr);
  // Waits, within `limit`, for the started server to end; its exit status, or -1 when it did not.
  int waitForExit(std::chrono::seconds limit = std::chrono::seconds{30});

  // What the server has written to standard error (the log) and standard output so far.
  std::string log() const;
  std::string output() const;
  // Waits, within a bound, until the log holds `text`.
  bool waitForLog(const std::string& text,
                  std::chrono::milliseconds limit = std::chrono::seconds{10}) const;

  // Sends `rawBytes` on a new connection and returns what came back: one whole response
  // (with any 100 Continue before it), or everything before the connection ended.
  std::string request(const std::string& rawBytes) const;
  // The same, parsed; a response that could not be read has status 0.
  HttpResponse send(const std::string& rawBytes) const;
  // A GET of `target` with `extraHeaders` (each ending in CRLF) on a new connection.
  HttpResponse get(const std::string& target, const std::string& extraHeaders = "") const;
  // `method` on `target` with the configured credentials and `body`, on a new connection that
  // closes after the answer.
  HttpResponse call(const std::string& method, const std::string& target,
                    const std::string& body = "") const;
  // "Authorization: Basic ...\r\n" for the configured user and password.
  std::string authorization() const;
  // The value of a Basic Authorization header: "Basic " and the Base64 of "user:password".
  static std::string basicAuth(const std::string& user, const std::string& password);
  // Standard Base64 with its closing "=" characters.
  static std::string base64(const std::string& bytes);

  // Connects `client` to the server over the transport the server speaks.
  bool connect(TestClient& client) const;

  int port() const { return static_cast<int>(settings.port); }
  // The running server's process id, or -1.
  pid_t serverPid() const { return pid_; }

  Settings settings;
  // When true, startServer() makes a certificate ("cert.pem", "key.pem") and the server speaks
  // HTTPS; the fixture's own requests and connect() then use TLS too.
  bool tls = false;
  // When above 0, the server process may hold at most this many open files.
  int fileLimit = 0;
  // When above 0, no file the server process writes may grow beyond this many bytes: a disk
  // that fills up, without needing one (the log file counts too).
  int64_t fileSizeLimit = 0;
  // When true, the server runs without the capabilities that let root pass over file modes, so
  // that a read-only file or folder stops it as it would stop any other user. See
  // fileModesBindTheServer().
  bool honourFileModes = false;
  std::unique_ptr<TempDir> dir_;
  std::string folder_;

 private:
  // Starts the binary; false when it could not be started.
  bool spawn(const std::vector<std::string>& arguments);

  pid_t pid_ = -1;
};

}  // namespace possum::testing
