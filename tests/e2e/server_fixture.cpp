/*
 * Runs the server binary as a child process in a temporary folder and speaks HTTP to it over
 * loopback. SetUp() provides the folder and the port, startServer() turns the settings into a
 * configuration file, spawns the binary and polls it until it answers, and the request helpers
 * build raw bytes that pass through send() and request(). The shared state is pid_: spawn() sets
 * it, and serverRunning() and stopServer() set it back to -1 once they have collected the child,
 * so no process is waited for twice. Process limits and configuration take effect only at a start,
 * so a test changes them before it.
 */
#include "e2e/server_fixture.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/test_certificate.h"

namespace possum::testing {
namespace {

namespace fs = std::filesystem;

// An upper bound only: the wait ends as soon as the server answers or exits.
constexpr std::chrono::seconds kStartLimit{60};
constexpr std::chrono::milliseconds kPollPause{20};

// A port that nothing listens on right now; the kernel picks it.
int64_t freeLoopbackPort() {
  // Binding to port 0 makes the kernel choose a free port, and getsockname() reads back which one.
  // The result stays 0 if any step fails, which SetUp() reports. The socket is closed again so
  // that the server can bind the port itself.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  int64_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

// Inside double quotes YAML reads a backslash as the start of an escape, so both it and the quote
// get one in front: a"b is written as "a\"b".
std::string yamlString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A file that cannot be opened reads as an empty string, so log() is simply empty before the first
// start.
std::string readWhole(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace

// A drop cannot be undone, so both callers make it in a forked child, and the test process keeps
// its own capabilities.
void dropFileModeOverride() {
  // Out of the bounding set, they do not come back when the process executes a program, not
  // even as root. A process that may not change the set keeps it; fileModesBindTheServer()
  // tells whether that matters.
  ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
  ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
}

// Finds the answer by trial: a child tries to open a read-only file for appending, and its exit
// status tells whether the system let it.
bool fileModesBindTheServer(std::string& reason) {
  char pattern[] = "/tmp/possum-modes-XXXXXX";
  int fd = ::mkstemp(pattern);
  if (fd < 0) {
    reason = "mkstemp failed";
    return false;
  }
  ::close(fd);
  ::chmod(pattern, 0444);
  // The same steps as a server start: drop, then execute a program that opens the file.
  pid_t pid = ::fork();
  if (pid == 0) {
    // The shell takes the word after the command as $0, so the path needs no quoting into the
    // script. If the redirection fails, the shell ends with a status other than 0.
    dropFileModeOverride();
    ::execl("/bin/sh", "sh", "-c", "exec 3>>\"$0\"", pattern, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  if (pid > 0) ::waitpid(pid, &status, 0);
  ::unlink(pattern);
  // Status 127 is what the child returns when the shell could not be executed, so it says nothing
  // about file modes. The fork result is tested first because status is still 0 when no child was
  // made.
  if (pid < 0 || !WIFEXITED(status) || WEXITSTATUS(status) == 127) {
    reason = "cannot run /bin/sh to find out whether file modes apply";
    return false;
  }
  // Status 0 means that the file was opened for writing in spite of its mode.
  if (WEXITSTATUS(status) == 0) {
    reason = "this process may write a read-only file even after giving up the capabilities "
             "that pass over file modes";
    return false;
  }
  return true;
}

void ServerFixture::SetUp() {
  dir_ = std::make_unique<TempDir>("e2e");
  ASSERT_FALSE(dir_->path().empty()) << "mkdtemp failed";
  folder_ = dir_->path();
  // Chosen here rather than at the start, so that a test can already use the port when it writes
  // its own settings.
  settings.port = freeLoopbackPort();
  ASSERT_NE(settings.port, 0) << "no free port";
}

void ServerFixture::TearDown() {
  // The server goes first, so that it cannot write into the folder while that is being removed.
  stopServer();
  dir_.reset();
}

std::string ServerFixture::path(const std::string& relative) const {
  return folder_ + "/" + relative;
}

void ServerFixture::writeFile(const std::string& relative, const std::string& content) {
  fs::path file = path(relative);
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
  ASSERT_TRUE(out.good()) << "cannot write " << file;
}

void ServerFixture::makeFolder(const std::string& relative) {
  fs::create_directories(path(relative));
}

std::string ServerFixture::readFile(const std::string& relative) const {
  return readWhole(path(relative));
}

bool ServerFixture::exists(const std::string& relative) const {
  // The overload with an error code does not throw; a path that cannot be examined counts as
  // missing.
  std::error_code ignored;
  return fs::exists(path(relative), ignored);
}

// The database and upload paths may be relative because spawn() changes into the test folder
// before it executes the binary. The extra text goes in last and unquoted, so it must be valid
// YAML with its own line ends.
std::string ServerFixture::writeConfig() {
  std::string yaml = "database: " + yamlString(settings.database) + "\n" +
                     "uploadpath: " + yamlString(settings.uploadPath) + "\n" +
                     "user: " + yamlString(settings.user) + "\n" +
                     (settings.passwordHash.empty()
                          ? "password: " + yamlString(settings.password) + "\n"
                          : "passwordhash: " + yamlString(settings.passwordHash) + "\n") +
                     "serverport: " + std::to_string(settings.port) + "\n" +
                     "failuresperminute: " + std::to_string(settings.failuresPerMinute) + "\n" +
                     settings.extraYaml;
  writeFile("config.yaml", yaml);
  return path("config.yaml");
}

bool ServerFixture::spawn(const std::vector<std::string>& arguments) {
  const char* binary = std::getenv("POSSUM_BINARY");
  if (binary == nullptr) {
    ADD_FAILURE() << "POSSUM_BINARY is not set";
    return false;
  }
  // Everything the child needs is made before fork: after it only plain system calls run.
  std::vector<std::string> words{binary};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of words, which must not change or go away before
  // execv(). The null pointer added after them marks the end of the list.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string logFile = path("server.log");
  const std::string outFile = path("server.out");
  // Truncating gives each start an empty log, so waitForLog() cannot match text from an earlier
  // run. The close-on-exec flag shuts these descriptors when the binary starts, while the copies
  // that dup2() makes on 0, 1 and 2 do not carry it and stay open.
  int errFd = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int outFd = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (errFd < 0 || outFd < 0 || nullFd < 0) {
    ADD_FAILURE() << "cannot open the server's output files";
    return false;
  }
  // Soft and hard limit get the same value, so a server that raises its soft limit to the hard one
  // gains nothing. A value of 0 leaves the inherited limit in place.
  const rlimit limit{static_cast<rlim_t>(fileLimit), static_cast<rlim_t>(fileLimit)};
  // A write beyond this limit also raises SIGXFSZ, which ends a process by default; only one that
  // ignores or handles the signal sees the write fail instead.
  const rlimit sizeLimit{static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
  pid_t pid = ::fork();
  if (pid == 0) {
    // Changing folder comes before execv(), so a relative POSSUM_BINARY would be looked up from
    // the test folder. Status 127 marks a child that never got as far as the server.
    if (::chdir(folder_.c_str()) != 0) ::_exit(127);
    if (limit.rlim_cur > 0 && ::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(127);
    if (sizeLimit.rlim_cur > 0 && ::setrlimit(RLIMIT_FSIZE, &sizeLimit) != 0) ::_exit(127);
    if (honourFileModes) dropFileModeOverride();
    ::dup2(nullFd, 0);
    ::dup2(outFd, 1);
    ::dup2(errFd, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(errFd);
  ::close(outFd);
  ::close(nullFd);
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return false;
  }
  pid_ = pid;
  return true;
}

void ServerFixture::startServer() {
  // A second call is a restart: the old process must release the port first. The folder stays, so
  // the new server finds the same database and uploads.
  stopServer();
  // The certificate doubles as a marker: on a restart it is already there, and the two TLS lines
  // are not added to the configuration again.
  if (tls && !exists("cert.pem")) {
    ASSERT_TRUE(makeTestCertificate(path("cert.pem"), path("key.pem")));
    settings.extraYaml += "tlscert: " + yamlString(path("cert.pem")) + "\ntlskey: " +
                          yamlString(path("key.pem")) + "\n";
  }
  std::string config = writeConfig();
  ASSERT_TRUE(spawn({"-config", config}));
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // Asking on each round reports a server that exits at once with its status and log, instead of
    // after the full minute.
    if (!serverRunning(&status))
      FAIL() << "the server ended during start-up with status " << status << "; log:\n" << log();
    TestClient client;
    // A refused connection is normal while the server is still starting, so it only leads to
    // another round. The request asks for the connection to be closed, which is what ends
    // readUntilClose().
    if (connect(client) &&
        client.send("GET /home HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")) {
      std::vector<HttpResponse> answer = parseHttpResponses(client.readUntilClose());
      if (!answer.empty() && answer[0].status == 200) return;
    }
    std::this_thread::sleep_for(kPollPause);
  }
  FAIL() << "the server did not answer GET /home within " << kStartLimit.count() << " s; log:\n"
         << log();
}

RunResult ServerFixture::runToExit(const std::vector<std::string>& arguments,
                                   std::chrono::seconds limit) {
  stopServer();
  RunResult result;
  // If the start fails, the result keeps its defaults: not exited, status -1.
  if (!spawn(arguments)) return result;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (serverRunning(&status)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      // The process is killed before its output is read, so what is returned is final.
      stopServer();
      result.log = log();
      result.output = output();
      return result;
    }
    std::this_thread::sleep_for(kPollPause);
  }
  result.exited = true;
  result.status = status;
  result.log = log();
  result.output = output();
  return result;
}

// Asks without blocking. The call that finds the process ended also collects it and clears pid_,
// so only that call fills in the status; later ones return false and leave it alone.
bool ServerFixture::serverRunning(int* status) {
  if (pid_ <= 0) return false;
  int raw = 0;
  pid_t done = ::waitpid(pid_, &raw, WNOHANG);
  if (done == 0) return true;
  pid_ = -1;
  // An end by signal is given as 128 plus its number, as shells do: SIGKILL, 9, becomes 137.
  if (status != nullptr) *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return false;
}

// SIGKILL gives the server no chance to finish or tidy up. The blocking wait makes sure that the
// process is gone when this returns.
void ServerFixture::stopServer() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string ServerFixture::log() const { return readWhole(path("server.log")); }

std::string ServerFixture::output() const { return readWhole(path("server.out")); }

bool ServerFixture::waitForLog(const std::string& text, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The log is searched before the clock is checked, so even a limit of zero looks once.
    if (log().find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollPause);
  }
}

std::string ServerFixture::request(const std::string& rawBytes) const {
  return exchange("127.0.0.1", port(), rawBytes, tls);
}

HttpResponse ServerFixture::send(const std::string& rawBytes) const {
  std::string bytes = request(rawBytes);
  size_t consumed = 0;
  // An answer to HEAD may state a length without having a body, so the parser has to be told which
  // kind of request it was.
  const bool head = rawBytes.rfind("HEAD ", 0) == 0;
  // Skip interim answers such as 100 Continue.
  std::string_view rest(bytes);
  for (;;) {
    std::optional<HttpResponse> r = parseHttpResponse(rest, consumed, true, head);
    if (!r) return HttpResponse{};
    // For 100 Continue followed by 200, the first round cuts the interim answer off the front and
    // the second returns the 200.
    if (r->status >= 200) return *r;
    rest.remove_prefix(consumed);
  }
}

// Sends no credentials, unlike call(); a test that needs them passes authorization() among the
// extra headers.
HttpResponse ServerFixture::get(const std::string& target, const std::string& extraHeaders) const {
  return send("GET " + target + " HTTP/1.1\r\nHost: localhost\r\n" + extraHeaders + "\r\n");
}

HttpResponse ServerFixture::call(const std::string& method, const std::string& target,
                                 const std::string& body) const {
  return send(method + " " + target + " HTTP/1.1\r\nHost: x\r\n" + authorization() +
              "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
              body);
}

int ServerFixture::waitForExit(std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Stays -1 when no server was started or its end was already collected, since serverRunning()
  // then writes no status. At the limit the server is left running, where runToExit() would kill
  // it.
  int status = -1;
  while (serverRunning(&status)) {
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status;
}

bool ServerFixture::connect(TestClient& client) const {
  client.useTls(tls);
  return client.connect("127.0.0.1", port());
}

std::string transportName(const ::testing::TestParamInfo<Transport>& info) {
  return info.param == Transport::kTls ? "Tls" : "Plain";
}

std::string ServerFixture::authorization() const {
  return "Authorization: " + basicAuth(settings.user, settings.password) + "\r\n";
}

std::string ServerFixture::basicAuth(const std::string& user, const std::string& password) {
  return "Basic " + base64(user + ":" + password);
}

// Takes three bytes at a time as one 24-bit group and writes it as four 6-bit characters. With
// "Ma" the group is 0x4D6100, which splits into 19, 22, 4 and 0; the third byte is missing, so the
// last character becomes the padding and the result is "TWE=".
std::string ServerFixture::base64(const std::string& in) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    // Going through unsigned char keeps a byte above 127 from being sign-extended, which would
    // spill ones into the bits of its neighbours.
    uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(in[i])) << 16;
    if (i + 1 < in.size()) group |= static_cast<uint32_t>(static_cast<unsigned char>(in[i + 1])) << 8;
    if (i + 2 < in.size()) group |= static_cast<unsigned char>(in[i + 2]);
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += i + 1 < in.size() ? kAlphabet[(group >> 6) & 63] : '=';
    out += i + 2 < in.size() ? kAlphabet[group & 63] : '=';
  }
  return out;
}

}  // namespace possum::testing
