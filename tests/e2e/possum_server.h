// One possum server in a temporary folder of its own, serving a PostgreSQL database: for the
// end-to-end tests that run several servers on one database, and kill one of them.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/http_response.h"
#include "support/postgres.h"
#include "support/temp_dir.h"
#include "support/test_client.h"

namespace possum::testing {

// One possum server in a folder of its own, on the shared database.
class PossumServer {
 public:
  PossumServer(const std::string& name, const std::string& conninfo) : dir_(name) {
    port_ = unusedLoopbackPort();
    std::ofstream(dir_.path() + "/config.yaml")
        << "uploadpath: uploads\nuser: till\npassword: secret\nserverport: " << port_
        << "\npostgres: " << yamlQuoted(conninfo) << "\n";
    std::filesystem::create_directory(dir_.path() + "/uploads");
  }
  ~PossumServer() { kill(); }

  // Starts the binary; it answers once ready() is true.
  bool spawn() {
    const char* binary = std::getenv("POSSUM_BINARY");
    if (binary == nullptr) return false;
    const std::string logFile = dir_.path() + "/server.log";
    int errFd = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int nullFd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    std::string program = binary, option = "-config", config = dir_.path() + "/config.yaml";
    char* argv[] = {program.data(), option.data(), config.data(), nullptr};
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::chdir(dir_.path().c_str()) != 0) ::_exit(127);
      ::dup2(nullFd, 0);
      ::dup2(nullFd, 1);
      ::dup2(errFd, 2);
      ::execv(argv[0], argv);
      ::_exit(127);
    }
    ::close(errFd);
    ::close(nullFd);
    return pid_ > 0;
  }

  // Waits, within a bound, until GET /home answers 200.
  bool ready() {
    for (int i = 0; i < 300; ++i) {
      if (!running()) return false;
      if (call("GET", "/home").status == 200) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  bool running() {
    if (pid_ <= 0) return false;
    int raw = 0;
    if (::waitpid(pid_, &raw, WNOHANG) == 0) return true;
    pid_ = -1;
    return false;
  }

  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // `extraHeaders`: further header fields, each ending in CRLF.
  HttpResponse call(const std::string& method, const std::string& target,
                    const std::string& body = "", const std::string& extraHeaders = "") const {
    TestClient client;
    if (!client.connect("127.0.0.1", port_)) return {};
    const std::string request = method + " " + target + " HTTP/1.1\r\nHost: x\r\n" +
                                "Authorization: Basic dGlsbDpzZWNyZXQ=\r\n" + extraHeaders +
                                "Content-Length: " + std::to_string(body.size()) +
                                "\r\nConnection: close\r\n\r\n" + body;
    if (!client.send(request)) return {};
    std::vector<HttpResponse> answers = parseHttpResponses(client.readUntilClose());
    return answers.empty() ? HttpResponse{} : answers.front();
  }

  std::string log() const {
    std::ifstream in(dir_.path() + "/server.log", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  TempDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace possum::testing
