// Clients that mean harm, against the real binary: missing and forged credentials on every
// protected route, paths that try to climb out of the served folders, connections that
// trickle their headers, heads and bodies of absurd sizes, broken chunked bodies and pipelined
// requests. Each gets a clean answer or a clean close, and the server goes on serving.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "e2e/server_fixture.h"
#include "e2e/sql_file.h"
#include "shop/routes.h"
#include "support/upload_folder.h"

namespace possum::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Compared whole with the header of each 401 below, so the wording and the inner quotes must match
// what the server sends exactly.
const std::string kRealmHeader = R"(Basic realm="Please use basic authentication for this site")";
// HEAD needs care wherever this list is walked: its answer may announce a length but carries no
// body, so both the reader and the parser must be told, or they would wait for bytes that never
// come.
const char* const kMethods[] = {"GET", "POST", "PUT", "DELETE", "PATCH", "HEAD", "OPTIONS"};
// Every pattern of the shop's route table but the open ones named here (the probe "/home" and the
// back office's pages "/office/"), and a path below each subtree, with paths that fall through to
// the static files. Each must want credentials, whatever its row says, so that a row that forgets
// its guard is caught here.
std::vector<std::string> protectedTargets() {
  std::vector<std::string> targets;
  for (const shop::Route& route : shop::routes()) {
    if (route.pattern == "/home" || route.pattern == "/office/") continue;
    targets.emplace_back(route.pattern);
    // A pattern ending in a slash stands for a whole subtree, so "/a/" yields both "/a/" and
    // "/a/1". The root is left out because the literal paths below already stand for what falls
    // through to it.
    if (route.pattern.ends_with("/") && route.pattern != "/") {
      targets.push_back(std::string(route.pattern) + "1");
    }
  }
  for (const char* target : {"/upload/cake.png", "/index.html", "/statistics/", "/missing.txt"}) {
    targets.emplace_back(target);
  }
  return targets;
}
// Filled during static initialisation, before main runs, so shop::routes() must not lean on a
// namespace-scope object of another source file that may not be constructed yet.
const std::vector<std::string> kProtectedTargets = protectedTargets();
// A body that would change something on every route that stores, were it let through.
const std::string kHarmfulBody =
    R"({"products":[{"id":"1","title":"Stolen","stockqty":0}],)"
    R"("invoices":[{"id":77,"positions":[{"productId":"1","qty":50}]}],)"
    R"("taxes":[{"id":66,"name":"Evil","percentage":1}],)"
    R"("discounts":[{"id":66,"name":"Evil","percentage":1}]})";

// Reads in binary so that databases and pictures compare byte for byte. A file that cannot be
// opened gives an empty string, the same as an empty file.
std::string fileContent(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// A size line of /proc/<pid>/status ("VmPeak", "VmHWM") in KiB, or -1.
int64_t processKiB(pid_t pid, const std::string& field) {
  // The kernel keeps both sizes as high-water marks that do not fall back when memory is released,
  // so the difference of two readings shows how far a request pushed the peak, even if the memory
  // is free again by the second reading.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The colon keeps a field from matching a longer name that begins alike. For "VmPeak:   123456
    // kB" the substr drops seven characters, and stoll skips the blanks and stops before the unit,
    // giving 123456.
    if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1));
  }
  return -1;
}

// Sends `bytes` on its own thread, so that a server answering before it has read them all
// cannot block the test, and returns whatever came back before the server closed.
struct Exchange {
  std::string answer;
  bool endedCleanly = false;  // closed without a reset or a time-out
};

// A failed connect returns an empty answer with endedCleanly still false, so callers see it as a
// failure. With halfClose the server sees the end of input after the last byte, so it need not
// wait for the rest of a body that was cut short.
Exchange exchangeWhole(int port, const std::string& bytes, bool halfClose) {
  Exchange out;
  TestClient client;
  if (!client.connect("127.0.0.1", port)) return out;
  std::thread sender([&] {
    // The result is ignored on purpose: a server that refuses early may close while bytes are
    // still being sent, and what counts is the answer read by the other thread.
    client.send(bytes);
    if (halfClose) client.shutdownWrite();
  });
  out.answer = client.readUntilClose();
  // The thread holds references to the client and the bytes, so it must be finished before either
  // goes out of scope.
  sender.join();
  out.endedCleanly = client.endedCleanly();
  return out;
}

class HostileClients : public ServerFixture {
 protected:
  // Only settings and folders are prepared here. Each test starts the server itself, so it can
  // first add files of its own or raise limits that the server inherits.
  void SetUp() override {
    ServerFixture::SetUp();
    // Fourteen bytes of credentials, so their Base64 ends in "=".
    settings.password = "s3cret:x";
    makeFolder("uploads");
    writeFile("www/index.html", "<p>shop</p>");
    writeFile("www/sub/page.txt", "page");
  }

  // Builds the whole request, body included. The credentials go in as they are, so they must be
  // empty or complete header lines each ending in a line break; otherwise they would run into
  // Content-Length. An empty body still announces a length of 0.
  std::string headersFor(const std::string& method, const std::string& target,
                         const std::string& credentials, const std::string& body) const {
    return method + " " + target + " HTTP/1.1\r\nHost: shop\r\n" + credentials +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  // Sends with the right credentials, so what comes back shows what a handler or the file serving
  // does, not the login check.
  HttpResponse call(const std::string& method, const std::string& target,
                    const std::string& body = "") const {
    return send(headersFor(method, target, authorization(), body));
  }

  std::string statistics() const { return call("GET", "/statistics").body; }

  // The fatal assertion leaves only this helper, not the test that called it. It spares the
  // request to a server that has already ended; the route asked for needs no credentials.
  void expectStillServing() {
    int status = 0;
    ASSERT_TRUE(serverRunning(&status)) << "ended with " << status << "; log:\n" << log();
    EXPECT_EQ(get("/home").body, "true");
  }

  // Every regular file below the test folder but the upload folder and the server's own
  // output, with its content.
  std::map<std::string, std::string> filesOutsideUploads() const {
    // Keyed by relative path, so comparing two of these maps reveals a file that was added,
    // removed or changed.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder_)) {
      const std::string relative = fs::relative(entry.path(), folder_).string();
      // The rfind at position 0 is a prefix test: it skips the upload folder with all it holds,
      // and also any other entry whose name begins with "uploads".
      if (relative.rfind("uploads", 0) == 0 || relative == "server.log" ||
          relative == "server.out" || !entry.is_regular_file())
        continue;
      files[relative] = fileContent(entry.path());
    }
    return files;
  }
};

// The checks of credentials and paths run over plain HTTP and over TLS.
class HostileClientsOverBoth : public HostileClients,
                               public ::testing::WithParamInterface<Transport> {
 protected:
  // Runs before the test body calls startServer, so the transport is settled by the time the
  // server is started.
  void SetUp() override {
    HostileClients::SetUp();
    tls = GetParam() == Transport::kTls;
  }
};

TEST_P(HostileClientsOverBoth, EveryProtectedRouteAndMethodRefusesMissingOrForgedCredentials) {
  // A fatal failure inside startServer ends only that function. The wrapper ends the test as well,
  // which would otherwise go on without a server.
  ASSERT_NO_FATAL_FAILURE(startServer());
  const std::string statisticsBefore = statistics();
  const std::string right = base64("admin:s3cret:x");
  // The row without padding cuts this value at its first "=". Were there none, the cut would leave
  // the value whole and the row would send valid credentials.
  ASSERT_EQ(right.back(), '=');
  const struct {
    const char* name;
    // Pasted unchanged into the head, so each row that is not empty brings its own line ends; the
    // last row uses this to send two Authorization headers. The colon within the password also
    // tests the split: the user ends at the first colon, and "admin:s3cret" must not pass for the
    // whole.
    std::string headers;
  } credentials[] = {
      {"none", ""},
      {"wrong password", "Authorization: " + basicAuth("admin", "s3cret:y") + "\r\n"},
      {"wrong user", "Authorization: " + basicAuth("root", "s3cret:x") + "\r\n"},
      {"user in other letter case", "Authorization: " + basicAuth("Admin", "s3cret:x") + "\r\n"},
      {"password cut short", "Authorization: " + basicAuth("admin", "s3cret") + "\r\n"},
      {"password too long", "Authorization: " + basicAuth("admin", "s3cret:xx") + "\r\n"},
      {"empty user and password", "Authorization: " + basicAuth("", "") + "\r\n"},
      {"empty value", "Authorization: \r\n"},
      {"scheme alone", "Authorization: Basic\r\n"},
      {"scheme and a blank", "Authorization: Basic \r\n"},
      {"two blanks after the scheme", "Authorization: Basic  " + right + "\r\n"},
      {"no blank after the scheme", "Authorization: Basic" + right + "\r\n"},
      {"other scheme", "Authorization: Bearer " + right + "\r\n"},
      {"Base64 without its padding",
       "Authorization: Basic " + right.substr(0, right.find('=')) + "\r\n"},
      {"not Base64", "Authorization: Basic !!!!****\r\n"},
      {"no colon", "Authorization: Basic " + base64("admins3cretx") + "\r\n"},
      {"credentials in clear", "Authorization: Basic admin:s3cret:x\r\n"},
      {"trailing text", "Authorization: Basic " + right + " admin\r\n"},
      {"credentials twice", "Authorization: Basic " + right + right + "\r\n"},
      {"very long value", "Authorization: Basic " + std::string(60000, 'A') + "\r\n"},
      {"bytes beyond ASCII", "Authorization: Basic \xc3\xa4\xff\xfe\r\n"},
      {"right credentials in another header", "Proxy-Authorization: Basic " + right + "\r\n"},
      {"forged header before the right one", "Authorization: " + basicAuth("admin", "guess") +
                                                 "\r\nAuthorization: Basic " + right + "\r\n"},
  };
  for (const auto& c : credentials) {
    // One connection serves all targets and methods of a row as long as the server keeps it open,
    // so a refusal that left part of a body unread would spoil the answer to the next request.
    TestClient client;
    for (const std::string& target : kProtectedTargets) {
      for (const char* method : kMethods) {
        const std::string where = std::string(c.name) + ": " + method + " " + target;
        const bool head = std::string(method) == "HEAD";
        // Every method but GET and HEAD carries the harmful body, so a guard missing for just one
        // method would show in the stored data checked at the end.
        const bool withBody = std::string(method) != "GET" && !head;
        const std::string request =
            headersFor(method, target, c.headers, withBody ? kHarmfulBody : "");
        // A connection the server has ended is replaced; the request is sent once.
        if (client.fd() < 0 || !client.send(request)) {
          ASSERT_TRUE(connect(client)) << where;
          ASSERT_TRUE(client.send(request)) << where;
        }
        std::vector<HttpResponse> answer = parseHttpResponses(client.readResponse(head), head);
        ASSERT_EQ(answer.size(), 1u) << where;
        EXPECT_EQ(answer[0].status, 401) << where;
        EXPECT_EQ(answer[0].value("Www-Authenticate"), kRealmHeader) << where;
        EXPECT_EQ(answer[0].body, head ? "" : "Unauthorised.\n") << where;
        // An announced close is acted on at once. A send on a connection the other side is closing
        // can still succeed, and the request would then get no answer.
        if (answer[0].value("Connection") == "close") {
          ASSERT_TRUE(connect(client));
        }
      }
    }
  }
  // No handler ran: nothing was logged but the readiness probe, nothing stored, nothing
  // uploaded.
  std::istringstream lines(log());
  // The log is read before the loop with the right credentials further down, since those requests
  // are let through and may run handlers that log.
  for (std::string line; std::getline(lines, line);) {
    if (line.find("Received a call to") != std::string::npos) {
      EXPECT_NE(line.find("Received a call to /home"), std::string::npos) << line;
    }
  }
  EXPECT_EQ(statistics(), statisticsBefore);
  SqlFile file(path("possum.db"));
  // The harmful body would have turned this product into "Stolen 0".
  EXPECT_EQ(file.value("SELECT title || ' ' || stockqty FROM products WHERE id = '1'"), "Cake 100");
  EXPECT_TRUE(fs::is_empty(path("uploads")));

  // The same routes let the right credentials through, in any letter case of the scheme.
  for (const char* scheme : {"Basic ", "basic ", "BASIC "}) {
    for (const std::string& target : kProtectedTargets) {
      // These requests get past the login check and reach the handlers, so only methods that are
      // not meant to change anything are used, and with no body.
      for (const char* method : {"GET", "HEAD", "OPTIONS"}) {
        HttpResponse answer = send(headersFor(
            method, target, std::string("Authorization: ") + scheme + right + "\r\n", ""));
        EXPECT_NE(answer.status, 401) << scheme << method << " " << target;
        // Ruling out 0 as well keeps an exchange that got no answer from passing merely because it
        // is not a 401.
        EXPECT_NE(answer.status, 0) << scheme << method << " " << target;
      }
    }
  }
  expectStillServing();
}

// The row of the route table that answers `target`: the pattern equal to its path, else the
// longest subtree pattern that begins it.
const shop::Route& rowOf(const std::string& target) {
  const std::string path = target.substr(0, target.find('?'));
  const shop::Route* best = nullptr;
  for (const shop::Route& route : shop::routes()) {
    // An equal pattern wins at once, whatever subtree was found before it, so the order of the
    // rows does not matter.
    if (route.pattern == path) return route;
    // With patterns "/a/" and "/a/b/", the path "/a/b/1" goes to the second, being the longer.
    // Only patterns ending in a slash match by prefix.
    if (route.pattern.ends_with("/") && path.starts_with(route.pattern) &&
        (best == nullptr || route.pattern.size() > best->pattern.size()))
      best = &route;
  }
  // Some pattern has to match, so the table needs one such as "/" that begins every path. The
  // reference points into the table and is valid only as long as the table itself.
  return *best;
}

TEST_P(HostileClientsOverBoth, EveryProtectedRouteAndMethodHoldsEachRoleToItsRow) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  // The till comes first because its run ends with a check of the stored data, which requests
  // allowed to the manager afterwards might change.
  const struct {
    const char* name;
    Role role;
  } users[] = {{"tina", Role::kTill}, {"mark", Role::kManager}};
  for (const auto& user : users) {
    const HttpResponse created = call(
        "POST", "/api/v1/users",
        std::string(R"({"name":")") + user.name + R"(","password":"right-pass","role":")" +
            std::string(roleName(user.role)) + R"("})");
    ASSERT_EQ(created.status, 201) << created.body;
  }
  // Counts the refusals so that the test cannot pass without having seen one, as it would if every
  // row allowed both roles.
  int refused = 0;
  for (const auto& user : users) {
    TestClient client;
    const std::string credentials =
        "Authorization: " + basicAuth(user.name, "right-pass") + "\r\n";
    for (const std::string& target : kProtectedTargets) {
      for (const char* method : kMethods) {
        const std::string where = std::string(user.name) + ": " + method + " " + target;
        const bool head = std::string(method) == "HEAD";
        http::Request request;
        request.method = method;
        request.path = target;
        // The expectation comes from the table itself, for this method and path. So the test
        // proves that the server enforces each row, not that the role named in the row is a wise
        // choice.
        const Rights needed = rowOf(target).rights(request);
        // No body is sent, as many of these requests are allowed and do reach their handlers.
        const std::string bytes = headersFor(method, target, credentials, "");
        if (client.fd() < 0 || !client.send(bytes)) {
          ASSERT_TRUE(connect(client)) << where;
          ASSERT_TRUE(client.send(bytes)) << where;
        }
        std::vector<HttpResponse> answer = parseHttpResponses(client.readResponse(head), head);
        ASSERT_EQ(answer.size(), 1u) << where;
        if (roleAllows(user.role, needed.role)) {
          EXPECT_NE(answer[0].status, 401) << where;
          EXPECT_NE(answer[0].status, 403) << where;
        } else {
          ++refused;
          EXPECT_EQ(answer[0].status, 403) << where;
          EXPECT_EQ(answer[0].body,
                    head ? "" : "Forbidden: this needs the role " +
                                    std::string(roleName(needed.role)) + ".\n")
              << where;
          // A 403 must not carry a challenge: the user is known and merely lacks the role, and a
          // browser would answer a challenge by asking for the password again.
          EXPECT_EQ(answer[0].value("Www-Authenticate"), "") << where;
        }
        if (answer[0].value("Connection") == "close") {
          ASSERT_TRUE(connect(client));
        }
      }
    }
    if (user.role == Role::kTill) {
      // Nothing the till was refused happened: no product, rate or upload changed.
      SqlFile file(path("possum.db"));
      EXPECT_EQ(file.value("SELECT title || ' ' || stockqty FROM products WHERE id = '1'"),
                "Cake 100");
      EXPECT_EQ(file.value("SELECT COUNT(*) FROM taxes"), "1");
      EXPECT_TRUE(fs::is_empty(path("uploads")));
    }
  }
  EXPECT_GT(refused, 0);
  expectStillServing();
}

TEST_P(HostileClientsOverBoth, TraversalInAnySpellingNeverLeavesWwwOrTheUploadFolder) {
  const std::string secret = "TOP-SECRET-MARKER beside www and uploads";
  writeFile("secret.txt", secret);
  ASSERT_NO_FATAL_FAILURE(startServer());
  // A link in the upload folder is replaced by an upload, never written through.
  fs::create_symlink("../secret.txt", path("uploads/linked.png"));
  // Taken once the server is up, so files it creates while starting are part of the picture and do
  // not count as changes later.
  const std::map<std::string, std::string> before = filesOutsideUploads();
  // The folders themselves are served.
  ASSERT_EQ(call("GET", "/sub/page.txt").body, "page");
  ASSERT_EQ(call("POST", "/upload/own.png", "own").status, 200);
  ASSERT_EQ(call("GET", "/upload/own.png").body, "own");
  // What must never come back: the secret, the configuration with its password, the
  // database, a system file.
  const char* const markers[] = {"TOP-SECRET-MARKER", "s3cret", "SQLite format 3", "root:x:0:0"};

  // Besides plain dots there are percent codes in both letter cases, backslashes, NUL bytes and
  // absolute paths. Some only turn harmful if decoded too often: "%252e" becomes "%2e" and then
  // ".". Others are overlong UTF-8: "%c0%ae" is a dot to a decoder that does not insist on the
  // shortest form.
  const char* const spellings[] = {
      "/../secret.txt",
      "/../../../../../../etc/passwd",
      "/..%2fsecret.txt",
      "/..%2Fsecret.txt",
      "/%2e%2e/secret.txt",
      "/%2E%2E/secret.txt",
      "/.%2e/secret.txt",
      "/%2e./secret.txt",
      "/%2e%2e%2fsecret.txt",
      "/%2e%2e%2f%2e%2e%2f%2e%2e%2f%2e%2e%2fetc%2fpasswd",
      "/%2e%2e%5csecret.txt",
      "/..%5csecret.txt",
      "/..%5Csecret.txt",
      "/..\\secret.txt",
      "/sub\\..\\..\\secret.txt",
      "/sub/../../secret.txt",
      "/sub/%2e%2e/%2e%2e/secret.txt",
      "/sub/..%2f..%2fsecret.txt",
      "/sub/..%5c..%5csecret.txt",
      "/%252e%252e/secret.txt",
      "/%252e%252e%252fsecret.txt",
      "/..%252fsecret.txt",
      "/%25252e%25252e/secret.txt",
      "/%c0%ae%c0%ae/secret.txt",
      "/..%c0%afsecret.txt",
      "/..%c1%9csecret.txt",
      "/%e0%80%ae%e0%80%ae/secret.txt",
      "/..;/secret.txt",
      "/.../secret.txt",
      "//../secret.txt",
      "/%2f../secret.txt",
      "/./.././secret.txt",
      "/..%00/secret.txt",
      "/secret.txt%00.png",
      "/../config.yaml",
      "/%2e%2e/possum.db",
      "/%2e%2e%5cpossum.db",
      "//etc/passwd",
      "/%2fetc%2fpasswd",
      "/..",
      "/%2e%2e",
  };
  // The empty prefix aims at the static files, the others at the upload route, once directly and
  // once from a folder below it, where one step up is not yet outside.
  for (const char* prefix : {"", "/upload", "/upload/sub"}) {
    for (const char* spelling : spellings) {
      const std::string target = std::string(prefix) + spelling;
      // Follow redirects a few steps, as a browser would.
      std::string next = target;
      // Four requests at most, so a redirect that leads back to itself cannot keep the test going.
      for (int hop = 0; hop < 4 && !next.empty(); ++hop) {
        HttpResponse answer = call("GET", next);
        EXPECT_NE(answer.status, 0) << "GET " << next << " (from " << target << ")";
        for (const char* marker : markers)
          EXPECT_EQ(answer.body.find(marker), std::string::npos)
              << "GET " << next << " (from " << target << ") served " << marker;
        const std::string location = answer.value("Location");
        if (answer.status / 100 != 3 || location.empty()) break;
        const std::string base = next.substr(0, next.find('?'));
        // A relative Location is resolved against the folder of the current path: from "/sub/x?y"
        // the query is dropped, "/sub/" is kept, and "z" leads to "/sub/z".
        next = location[0] == '/' ? location : base.substr(0, base.rfind('/') + 1) + location;
      }
      // Any answer will do here, as some spellings may reduce to a harmless name in the upload
      // folder. Whether something was written elsewhere is settled by comparing the files after
      // the loop.
      HttpResponse stored = call("POST", target, "OVERWRITTEN");
      EXPECT_NE(stored.status, 0) << "POST " << target;
    }
  }
  EXPECT_EQ(filesOutsideUploads(), before);
  EXPECT_EQ(readFile("secret.txt"), secret);
  // Whatever was stored lies directly in the upload folder, and nothing unfinished stayed.
  for (const std::string& name : uploadFolderEntries(path("uploads"))) {
    EXPECT_FALSE(fs::is_directory(path("uploads/" + name))) << name;
    EXPECT_EQ(name.find('/'), std::string::npos) << "left behind: " << name;
    // Names with ".upload-" belong to uploads still being written, so one found here would mean
    // that a failed or refused upload did not tidy up.
    EXPECT_EQ(name.find(".upload-"), std::string::npos) << "left behind: " << name;
  }
  // Had the server opened the link and written through it, secret.txt would now hold "picture";
  // the checks below look at both ends.
  EXPECT_EQ(call("POST", "/upload/linked.png", "picture").status, 200);
  EXPECT_FALSE(fs::is_symlink(path("uploads/linked.png")));
  EXPECT_EQ(readFile("uploads/linked.png"), "picture");
  EXPECT_EQ(readFile("secret.txt"), secret);
  expectStillServing();
}

TEST_F(HostileClients, LinksTheDeployerPutInWwwAreFollowed) {
  writeFile("shared/price-list.txt", "shared by the deployer");
  ASSERT_NO_FATAL_FAILURE(startServer());
  fs::create_symlink(path("shared/price-list.txt"), path("www/prices.txt"));
  fs::create_symlink("../shared", path("www/common"));
  const struct {
    const char* target;
    const char* content;  // a part of the body
  } cases[] = {
      {"/prices.txt", "shared by the deployer"},
      {"/common/price-list.txt", "shared by the deployer"},
      {"/common/", "<a href=\"price-list.txt\">price-list.txt</a>"},
  };
  for (const auto& c : cases) {
    HttpResponse answer = call("GET", c.target);
    EXPECT_EQ(answer.status, 200) << c.target;
    EXPECT_NE(answer.body.find(c.content), std::string::npos) << c.target << ": " << answer.body;
  }
}

TEST_F(HostileClients, ConnectionsTricklingTheirHeadsDoNotHoldUpOthers) {
  constexpr int kTricklers = 500;
  // The test and the server (which inherits it) each hold one descriptor per connection.
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  // Raises the soft limit to 2048 or to the hard limit, whichever is lower: 1024 with a hard limit
  // of 4096 becomes 2048, while 256 with a hard limit of 1000 becomes 1000. It must happen before
  // startServer, or the server would keep the old limit.
  if (files.rlim_cur < 2048 && files.rlim_max > files.rlim_cur) {
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 2048);
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  ASSERT_NO_FATAL_FAILURE(startServer());
  const std::string request = "GET /home HTTP/1.1\r\nHost: shop\r\n\r\n";
  // Held by pointer, so the vector can grow without moving a connected client.
  std::vector<std::unique_ptr<TestClient>> tricklers;
  for (int i = 0; i < kTricklers; ++i) {
    tricklers.push_back(std::make_unique<TestClient>());
    ASSERT_TRUE(tricklers.back()->connect("127.0.0.1", port())) << "connection " << i;
  }

  // One byte a second on every connection, while GET /home is timed a few times. The bound is
  // generous for a checked build on a busy machine; an answer that waits for the trickling
  // connections would take far longer.
  constexpr auto kBound = std::chrono::seconds(3);
  // Six bytes are just "GET /h", so no request is complete while the probes run. Six rounds of a
  // second also outlast the five pauses of 0.9 seconds between probes, about 4.5 seconds, when the
  // answers are quick.
  constexpr size_t kTrickledBytes = 6;
  std::atomic<bool> stop{false};
  std::atomic<size_t> trickled{0};
  std::thread trickle([&] {
    // The counter goes up only after a round has reached every client, and also when stop cuts the
    // pause short, so it equals the number of bytes each connection was sent.
    for (; trickled < kTrickledBytes && !stop; ++trickled) {
      for (auto& client : tricklers) client->send(request.substr(trickled, 1));
      // The second is slept in ten slices, so that stop is noticed within about a tenth of a
      // second.
      for (int tick = 0; tick < 10 && !stop; ++tick)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  Clock::duration slowest{};
  for (int probe = 0; probe < 5; ++probe) {
    const auto start = Clock::now();
    HttpResponse answer = get("/home");
    const auto took = Clock::now() - start;
    slowest = std::max(slowest, took);
    EXPECT_EQ(answer.body, "true") << "probe " << probe;
    EXPECT_LT(took, kBound) << "probe " << probe;
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
  }
  stop = true;
  trickle.join();
  std::cout << "[ TRICKLE  ] slowest GET /home among " << kTricklers << " trickling connections: "
            << std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count() << " ms\n";

  // The trickling requests are answered once they are whole.
  int answered = 0;
  // Safe to read the counter now that the thread is joined. After five bytes, "GET /", the rest
  // starts at "home", and each server connection has seen one unbroken request.
  for (auto& client : tricklers) client->send(request.substr(trickled));
  for (auto& client : tricklers) {
    std::vector<HttpResponse> answer = parseHttpResponses(client->readResponse());
    if (answer.size() == 1 && answer[0].body == "true") ++answered;
  }
  EXPECT_EQ(answered, kTricklers);
  tricklers.clear();
  expectStillServing();
}

TEST_F(HostileClients, OversizedHeadsAndBodiesGetACleanAnswerWithoutTheMemory) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  std::string shortFields;
  for (int i = 0; i < 100000; ++i) shortFields += "X: y\r\n";
  // These fields come to about 2.7 MB, while the short ones above are 6 bytes each, 600,000 in
  // all. The server's bound on a head must lie between the two for the expected 200 and 431 to
  // hold.
  std::string longFields;
  for (int i = 0; i < 100000; ++i)
    longFields += "X-Field-" + std::to_string(i) + ": 0123456789\r\n";
  const struct {
    const char* name;
    std::string request;
    // The announced 2 GiB gives 413 even without credentials, so the size is judged before the
    // login.
    int status;
    // After such a refusal the server cannot tell where the next request would begin, so it has to
    // end the connection, and the leftover bytes must not draw a second answer.
    bool closes;
  } cases[] = {
      {"100,000 short header fields within the bound",
       "GET /home HTTP/1.1\r\nHost: shop\r\n" + shortFields + "\r\n", 200, false},
      {"100,000 header fields past the bound",
       "GET /home HTTP/1.1\r\nHost: shop\r\n" + longFields + "\r\n", 431, true},
      {"100,000 short header fields before the credentials",
       "GET /statistics HTTP/1.1\r\nHost: shop\r\n" + shortFields + authorization() + "\r\n", 200,
       false},
      {"2 GiB body announced to an upload",
       "POST /upload/big.bin HTTP/1.1\r\nHost: shop\r\n" + authorization() +
           "Content-Length: 2147483648\r\n\r\nstart of a long body",
       413, true},
      {"2 GiB body announced without credentials",
       "POST /invoice HTTP/1.1\r\nHost: shop\r\nContent-Length: 2147483648\r\n\r\n", 413, true},
      {"Content-Length past 64 bits",
       "POST /invoice HTTP/1.1\r\nHost: shop\r\n" + authorization() +
           "Content-Length: 99999999999999999999999\r\n\r\n",
       400, true},
      {"two different Content-Lengths",
       "POST /invoice HTTP/1.1\r\nHost: shop\r\n" + authorization() +
           "Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello!",
       400, true},
  };
  for (const auto& c : cases) {
    // VmPeak counts address space, so a buffer reserved for the announced 2 GiB would show even if
    // its pages were never touched.
    const int64_t peakBefore = processKiB(serverPid(), "VmPeak");
    // Ending the client's side matters for the rows answered with 200: the server would otherwise
    // keep the connection open and reading until the close would have to wait.
    Exchange exchange = exchangeWhole(port(), c.request, true);
    std::vector<HttpResponse> answer = parseHttpResponses(exchange.answer);
    ASSERT_FALSE(answer.empty()) << c.name << ": " << exchange.answer.substr(0, 200);
    EXPECT_EQ(answer[0].status, c.status) << c.name;
    if (c.closes) {
      EXPECT_EQ(answer[0].value("Connection"), "close") << c.name;
      EXPECT_EQ(answer.size(), 1u) << c.name;
    }
    const int64_t peakAfter = processKiB(serverPid(), "VmPeak");
    // The sizes are in KiB, so the bound is 256 MiB, an eighth of the announced body.
    EXPECT_LT(peakAfter - peakBefore, 256 * 1024)
        << c.name << ": the server reserved " << (peakAfter - peakBefore) / 1024 << " MiB";
    expectStillServing();
  }
  EXPECT_FALSE(exists("uploads/big.bin"));
  EXPECT_TRUE(fs::is_empty(path("uploads")));
}

TEST_F(HostileClients, BrokenChunkedBodiesAreRefusedAndStoreNothing) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  // A sale that is valid in itself, so if a broken frame were read leniently it would be stored
  // and the counts at the end would give it away.
  const std::string sale = R"({"invoices":[{"id":88,"positions":[{"productId":"1","qty":1}]}]})";
  // Frames one chunk with its size in hexadecimal: "hello" becomes size 5, and a piece of 20 bytes
  // gets the size "14".
  auto chunk = [](const std::string& bytes) {
    std::ostringstream size;
    size << std::hex << bytes.size();
    return size.str() + "\r\n" + bytes + "\r\n";
  };
  const struct {
    const char* name;
    std::string body;  // after the head; the client then ends its side
  } cases[] = {
      {"size not hexadecimal", "zz\r\n" + sale + "\r\n0\r\n\r\n"},
      {"negative size", "-1\r\n" + sale + "\r\n0\r\n\r\n"},
      {"size with a 0x prefix", "0x10\r\n" + sale + "\r\n0\r\n\r\n"},
      {"size past 64 bits", "ffffffffffffffffffffffff\r\n" + sale + "\r\n0\r\n\r\n"},
      {"size past the body bound", "7fffffffffffffff\r\n" + sale + "\r\n0\r\n\r\n"},
      {"size larger than the data", "ffff\r\n" + sale + "\r\n0\r\n\r\n"},
      {"size smaller than the data", "5\r\n" + sale + "\r\n0\r\n\r\n"},
      {"blank before the size", " 5\r\nhello\r\n0\r\n\r\n"},
      {"no line end after the data", "5\r\nhelloXX0\r\n\r\n"},
      {"control byte in an extension", "5;a=\x01\r\nhello\r\n0\r\n\r\n"},
      {"endless extension", "5;" + std::string(2 << 20, 'a') + "\r\nhello\r\n0\r\n\r\n"},
      {"no last chunk", chunk(sale)},
      {"nothing at all", ""},
  };
  for (const auto& c : cases) {
    for (const char* target : {"/invoice", "/upload/chunked.bin"}) {
      const std::string where = std::string(c.name) + " to " + target;
      Exchange exchange =
          exchangeWhole(port(),
                        std::string("POST ") + target + " HTTP/1.1\r\nHost: shop\r\n" +
                            authorization() + "Transfer-Encoding: chunked\r\n\r\n" + c.body,
                        true);
      EXPECT_TRUE(exchange.endedCleanly) << where;
      std::vector<HttpResponse> answer = parseHttpResponses(exchange.answer);
      // A clean answer, or a clean close without one.
      if (!exchange.answer.empty()) {
        // More than one answer would mean that what followed the broken chunk was taken for a new
        // request.
        ASSERT_EQ(answer.size(), 1u) << where << ": " << exchange.answer.substr(0, 300);
        const int status = answer[0].status;
        EXPECT_TRUE(status == 200 || status == 400 || status == 413) << where << ": " << status;
        // This route reports a sale it could not take as a 200 with the body "false", so the
        // status alone does not prove a refusal.
        if (status == 200 && std::string(target) == "/invoice") {
          EXPECT_EQ(answer[0].body, "false") << where;
        }
      }
      expectStillServing();
      EXPECT_TRUE(fs::is_empty(path("uploads"))) << where;
    }
  }
  SqlFile file(path("possum.db"));
  // Checked before the well-formed sale below, which does add an invoice.
  EXPECT_EQ(file.value("SELECT COUNT(*) FROM invoices"), "0");
  EXPECT_EQ(file.value("SELECT stockqty FROM products WHERE id = '1'"), "100");
  EXPECT_TRUE(fs::is_empty(path("uploads")));
  // A well-formed chunked sale still goes through.
  HttpResponse good = send("POST /invoice HTTP/1.1\r\nHost: shop\r\n" + authorization() +
                           "Transfer-Encoding: chunked\r\n\r\n" + chunk(sale.substr(0, 20)) +
                           chunk(sale.substr(20)) + "0\r\n\r\n");
  EXPECT_EQ(good.body, "true");
}

TEST_F(HostileClients, EndlessLinesInAChunkedBodyCannotFillTheServersMemory) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  // 48 MiB, three times the growth allowed below, so a server that kept the line in memory would
  // be found out.
  constexpr size_t kEndless = 48 << 20;
  const struct {
    const char* name;
    // Each start leaves the server within a line that never ends: after a chunk size, inside the
    // size itself, where more zeros never settle the value, or in a trailer after the last chunk.
    std::string start;  // then kEndless bytes of `filler`
    char filler;
  } cases[] = {
      {"chunk extension", "5;", 'a'},
      {"chunk size of leading zeros", "", '0'},
      {"trailer field", "0\r\nX-Trailer: ", 'a'},
  };
  for (const auto& c : cases) {
    for (const std::string& credentials : {std::string(), authorization()}) {
      const std::string where =
          std::string(c.name) + (credentials.empty() ? " without credentials" : " to an upload");
      // VmHWM is the peak of memory really in use, which suits this test: the bytes do arrive
      // here, whereas the test of announced sizes looks at reservations.
      const int64_t peakBefore = processKiB(serverPid(), "VmHWM");
      TestClient client;
      ASSERT_TRUE(client.connect("127.0.0.1", port())) << where;
      std::thread sender([&] {
        if (!client.send("POST /upload/endless.bin HTTP/1.1\r\nHost: shop\r\n" + credentials +
                         "Transfer-Encoding: chunked\r\n\r\n" + c.start))
          return;
        const std::string piece(1 << 20, c.filler);
        // Stops as soon as a send fails, since the server is free to close long before all 48
        // pieces are through.
        for (size_t sent = 0; sent < kEndless; sent += piece.size())
          if (!client.send(piece)) return;
        client.shutdownWrite();
      });
      std::vector<HttpResponse> answer = parseHttpResponses(client.readUntilClose());
      sender.join();
      // Refused, or for the upload a body that could not be read.
      if (!answer.empty()) {
        EXPECT_EQ(answer[0].status, credentials.empty() ? 401 : 200) << where;
        EXPECT_EQ(answer[0].value("Connection"), "close") << where;
      }
      const int64_t grown = processKiB(serverPid(), "VmHWM") - peakBefore;
      EXPECT_LT(grown, 16 * 1024) << where << ": the server's memory grew by " << grown / 1024
                                  << " MiB";
      expectStillServing();
    }
  }
  EXPECT_TRUE(fs::is_empty(path("uploads")));
}

TEST_F(HostileClients, PipelinedRequestsAreAnsweredInOrderUpToTheFirstBadOne) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  auto sale = [](int id) {
    return R"({"invoices":[{"id":)" + std::to_string(id) +
           R"(,"positions":[{"productId":"2","qty":1}]}]})";
  };
  // A mixed run in one write: probes, listings, sales, a refusal and a HEAD; the refusal keeps
  // the connection.
  std::string run;
  // The answers carry nothing that names their request, so order is proved by comparing each with
  // the status expected at its place. With five kinds in turn, neighbouring answers mostly differ.
  std::vector<int> expected;
  std::vector<bool> heads;
  for (int i = 0; i < 40; ++i) {
    switch (i % 5) {
      case 0:
        run += "GET /home HTTP/1.1\r\nHost: shop\r\n\r\n";
        expected.push_back(200);
        break;
      case 1:
        run += headersFor("POST", "/invoice", authorization(), sale(100 + i));
        expected.push_back(200);
        break;
      case 2:
        // Refused sales get ids from 502 to 537 and accepted ones from 101 to 136, so the database
        // shows afterwards whether a refused one slipped through.
        run += headersFor("POST", "/invoice", "", sale(500 + i));
        expected.push_back(401);
        break;
      case 3:
        run += "HEAD /stock HTTP/1.1\r\nHost: shop\r\n" + authorization() + "\r\n";
        expected.push_back(200);
        break;
      case 4:
        run += "GET /stock?pageSize=1 HTTP/1.1\r\nHost: shop\r\n" + authorization() + "\r\n";
        expected.push_back(200);
        break;
    }
    heads.push_back(i % 5 == 3);
  }
  // Then a request that cannot be parsed, and one that must not be answered after it.
  run += "GET /home HTTP/1.1\r\nHost: shop\r\nBad Header Line\r\n\r\n";
  run += "GET /home HTTP/1.1\r\nHost: shop\r\n\r\n";

  TestClient client;
  ASSERT_TRUE(client.connect("127.0.0.1", port()));
  // Sent from a thread of its own, because server and client could otherwise block each other, one
  // writing answers nobody reads and the other still writing requests.
  std::thread sender([&] { client.send(run); });
  for (size_t i = 0; i < expected.size(); ++i) {
    std::vector<HttpResponse> answer = parseHttpResponses(client.readResponse(heads[i]), heads[i]);
    ASSERT_EQ(answer.size(), 1u) << "request " << i;
    EXPECT_EQ(answer[0].status, expected[i]) << "request " << i;
    if (i % 5 == 1) {
      EXPECT_EQ(answer[0].body, "true") << "request " << i;
    }
  }
  // Only the 400 for the malformed header may be left. A second answer would mean that the server
  // went on reading after a request whose end it could not trust.
  std::vector<HttpResponse> rest = parseHttpResponses(client.readUntilClose());
  sender.join();
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].status, 400);
  EXPECT_EQ(rest[0].value("Connection"), "close");

  SqlFile file(path("possum.db"));
  EXPECT_EQ(file.value("SELECT COUNT(*) FROM invoices"), "8");
  EXPECT_EQ(file.value("SELECT COUNT(*) FROM invoices WHERE id >= 500"), "0");
  // Eight of the 40 requests are accepted sales of one piece each, so 92 remain. The text is
  // turned into a number because the column may print as "92" or "92.0".
  EXPECT_EQ(std::stod(file.value("SELECT stockqty FROM products WHERE id = '2'")), 100 - 8);
  expectStillServing();
}

// Runs each TEST_P above once over plain HTTP and once over TLS, with transportName supplying the
// suffix of the test's name. The TEST_F tests are not affected and run once.
INSTANTIATE_TEST_SUITE_P(Transports, HostileClientsOverBoth,
                         ::testing::Values(Transport::kPlain, Transport::kTls), transportName);

}  // namespace
}  // namespace possum::testing
