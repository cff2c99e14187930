// Whole client conversations through the connection loop over an in-memory stream: request
// framing, pipelining, bodies (sized, chunked, "100-continue"), the route table behind Basic
// authentication, static files with ranges and conditions, and upload storage. No sockets, no
// database: the data routes get stand-ins that read a request as the real handlers do and stop
// where those would open the database.
//
// Every input is served twice, once handed over whole and once in small reads; the two answers
// must be the same bytes (apart from the Date field and multipart boundaries), because a client
// cannot choose how the network splits its bytes.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "core/json_reader.h"
#include "core/json_writer.h"
#include "database/sqlite_database.h"
#include "fuzz_check.h"
#include "http/basic_auth.h"
#include "http/memory_stream.h"
#include "http/query.h"
#include "http/router.h"
#include "shop/invoice_handler.h"
#include "shop/paging.h"
#include "shop/rate_handlers.h"
#include "shop/routes.h"
#include "shop/statistics_handler.h"
#include "shop/stock_handler.h"

namespace {

namespace http = possum::http;

// Credentials "u:p", as the dictionary and seeds carry them ("Basic dTpw").
constexpr const char* kUser = "u";
constexpr const char* kPassword = "p";
constexpr uint64_t kMaxBodySize = 64 * 1024;
constexpr time_t kFileTime = 1700000000;
constexpr std::string_view kUploadedName = "cake.png";
const std::string kUploadedBytes = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(300, 'p');

std::string gRoot;     // a temporary folder holding www/ and uploads/
std::string gUploads;  // gRoot + "/uploads", the shop's upload folder

void writeFile(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
  ::close(fd);
  const timespec times[2] = {{kFileTime, 0}, {kFileTime, 0}};
  FUZZ_CHECK(::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0);
}

void makeFolder(const std::string& path) { FUZZ_CHECK(::mkdir(path.c_str(), 0755) == 0); }

void removeTree(const std::string& path) {
  if (DIR* dir = ::opendir(path.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      removeTree(path + "/" + std::string(name));
    }
    ::closedir(dir);
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

void removeRoot() { removeTree(gRoot); }

// Puts the upload folder back as it was: uploads of one input must not change what the next
// input, or the second serving of the same input, sees.
void restoreUploads() {
  DIR* dir = ::opendir(gUploads.c_str());
  FUZZ_CHECK(dir != nullptr);
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == ".." || name == kUploadedName) continue;
    removeTree(gUploads + "/" + std::string(name));
  }
  ::closedir(dir);
  const std::string uploaded = gUploads + "/" + std::string(kUploadedName);
  struct stat info {};
  if (::stat(uploaded.c_str(), &info) != 0 || info.st_mtime != kFileTime ||
      info.st_size != static_cast<off_t>(kUploadedBytes.size()))
    writeFile(uploaded, kUploadedBytes);
}

constexpr std::string_view kFolderPrefix = "possum-fuzz-";

// libFuzzer often ends its process without running exit handlers (after a finding, a time
// limit or an interruption), so each run also removes the folders of runs no longer alive.
// The folder name carries the process id: possum-fuzz-<pid>-XXXXXX.
void removeFoldersOfEndedRuns() {
  DIR* tmp = ::opendir("/tmp");
  if (tmp == nullptr) return;
  while (dirent* entry = ::readdir(tmp)) {
    std::string_view name = entry->d_name;
    if (!name.starts_with(kFolderPrefix)) continue;
    const std::string digits(name.substr(kFolderPrefix.size()));
    const long pid = std::strtol(digits.c_str(), nullptr, 10);
    if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
      removeTree("/tmp/" + std::string(name));
  }
  ::closedir(tmp);
}

void makeFiles() {
  removeFoldersOfEndedRuns();
  std::string folder =
      "/tmp/" + std::string(kFolderPrefix) + std::to_string(::getpid()) + "-XXXXXX";
  FUZZ_CHECK(::mkdtemp(folder.data()) != nullptr);
  gRoot = folder;
  std::atexit(removeRoot);
  const std::string www = gRoot + "/www";
  makeFolder(www);
  writeFile(www + "/index.html", "<!doctype html><title>till</title><p>open</p>\n");
  std::string big;
  for (int i = 0; big.size() < 6000; ++i) big += "line " + std::to_string(i) + "\n";
  writeFile(www + "/big.txt", big);
  makeFolder(www + "/sub");
  writeFile(www + "/sub/a.json", R"({"taxes":[{"id":1,"name":"full","percentage":0.19}]})");
  writeFile(www + "/sub/b.bin", std::string("\0\1\2\3binary", 10));
  writeFile(www + "/sub/page.htm", "<html><body>x</body></html>");
  makeFolder(www + "/sub/deeper");
  writeFile(www + "/sub/notes", "no extension: the type is sniffed from these bytes\n");
  // A listing longer than the writer holds back goes out chunked.
  makeFolder(www + "/many");
  for (int i = 0; i < 80; ++i) writeFile(www + "/many/item-" + std::to_string(i) + ".txt", "x");
  gUploads = gRoot + "/uploads";
  makeFolder(gUploads);
  writeFile(gUploads + "/" + std::string(kUploadedName), kUploadedBytes);
}

// Reads the request as the data handlers do, up to the point where they would open the
// database, and answers what it read.
template <typename Wrapper>
http::Handler dataStandIn() {
  return [](http::Request& request, http::ResponseWriter& response) {
    if (request.method == "GET") {
      const possum::shop::PageWindow window = possum::shop::pageWindow(request.rawQuery);
      response.write(std::to_string(window.limit) + " " + std::to_string(window.offset));
      return;
    }
    if (request.method == "DELETE") {
      const http::ParsedInt id = http::parseInt64(http::lastPathSegment(request.path));
      if (id.kind != http::ParsedInt::kOk) response.writeHeader(400);
      return;
    }
    const http::BodyResult& body = request.readBody();
    if (!body.ok) return;
    Wrapper records;
    if (!possum::decodeJson(body.body, records)) {
      response.writeHeader(400);
      return;
    }
    possum::EncodedJson encoded = possum::encodeJson(records);
    FUZZ_CHECK(encoded.ok());
    response.header().set("Content-Type", "application/json");
    response.write(encoded.text);
  };
}

// The stand-in for a row of the shop's route table that would open the database; null for a
// row whose own handler runs.
http::Handler standInFor(possum::shop::ShopHandler handler) {
  namespace shop = possum::shop;
  if (handler == shop::handleInvoice) return dataStandIn<possum::Invoices>();
  if (handler == shop::handleTaxes || handler == shop::handleTax) {
    return dataStandIn<possum::Taxes>();
  }
  if (handler == shop::handleDiscounts || handler == shop::handleDiscount) {
    return dataStandIn<possum::Discounts>();
  }
  if (handler == shop::handleStock || handler == shop::handleStatistics) {
    return dataStandIn<possum::Stock>();
  }
  return nullptr;
}

const http::Router& router() {
  static const http::Router* routes = [] {
    makeFiles();
    // Never opened: the rows that would open it are served by stand-ins.
    static possum::SqliteDatabase database(gRoot + "/never-opened.db");
    static const possum::shop::Shop shop{database, gUploads, gRoot + "/www"};
    auto* r = new http::Router;
    for (const possum::shop::Route& route : possum::shop::routes()) {
      http::Handler handler = standInFor(route.handler);
      if (!handler) {
        handler = [answer = route.handler](http::Request& request,
                                           http::ResponseWriter& response) {
          answer(shop, request, response);
        };
      }
      if (route.guarded) handler = http::BasicAuth(std::move(handler), kUser, kPassword, "fuzz");
      FUZZ_CHECK(r->add(std::string(route.pattern), std::move(handler)));
    }
    return r;
  }();
  return *routes;
}

// Replaces what legitimately differs between two servings of one input: the clock (Date, and
// Last-Modified of a file uploaded during the serving) and each multipart boundary.
std::string normalised(std::string bytes) {
  for (std::string_view field : {"\r\nDate: ", "\r\nLast-Modified: "}) {
    for (size_t at = bytes.find(field); at != std::string::npos; at = bytes.find(field, at + 1)) {
      size_t end = bytes.find("\r\n", at + field.size());
      if (end == std::string::npos) break;
      bytes.replace(at + field.size(), end - at - field.size(), "D");
    }
  }
  // A boundary is 60 hexadecimal digits; anything else after "boundary=" is request text that
  // was echoed and must match as it is.
  constexpr std::string_view kBoundary = "boundary=";
  for (size_t at = bytes.find(kBoundary); at != std::string::npos;
       at = bytes.find(kBoundary, at + 1)) {
    const std::string boundary = bytes.substr(at + kBoundary.size(), 60);
    if (boundary.size() != 60 || boundary.find_first_not_of("0123456789abcdef") != boundary.npos)
      continue;
    for (size_t b = bytes.find(boundary); b != std::string::npos; b = bytes.find(boundary, b + 1))
      bytes.replace(b, boundary.size(), "B");
  }
  return bytes;
}

// The first response head: a status line and fields, each one line of visible text.
void checkFirstHead(std::string_view output) {
  if (output.empty()) return;
  FUZZ_CHECK(output.starts_with("HTTP/1.1 ") || output.starts_with("HTTP/1.0 "));
  size_t end = output.find("\r\n\r\n");
  FUZZ_CHECK(end != std::string_view::npos);
  std::string_view head = output.substr(0, end + 2);
  while (!head.empty()) {
    size_t lineEnd = head.find("\r\n");
    for (char c : head.substr(0, lineEnd)) {
      auto byte = static_cast<unsigned char>(c);
      FUZZ_CHECK(byte == '\t' || (byte >= 0x20 && byte != 0x7F));
    }
    head.remove_prefix(lineEnd + 2);
  }
}

// Whether `tail` is the refusal that ends a connection on a request that does not parse: one
// response, with its short text unless it answers HEAD.
bool isRefusal(std::string_view tail) {
  if (tail.find("\r\nConnection: close\r\n") == tail.npos) return false;
  for (std::string_view body : {"400 Bad Request", "413 Request Entity Too Large",
                                "431 Request Header Fields Too Large",
                                "505 HTTP Version Not Supported"}) {
    const std::string statusLine = " " + std::string(body) + "\r\n";
    if (!(tail.starts_with("HTTP/1.1") || tail.starts_with("HTTP/1.0")) ||
        tail.substr(8, statusLine.size()) != statusLine)
      continue;
    const size_t headEnd = tail.find("\r\n\r\n");
    if (headEnd == tail.npos) return false;
    std::string_view rest = tail.substr(headEnd + 4);
    return rest.empty() || rest == body;
  }
  return false;
}

// The same answers, except that one serving may have refused an unparseable last request that
// the other never saw whole: a request head is only checked once the reads that carry it have
// arrived, and the input may end first.
bool sameConversation(std::string_view a, std::string_view b) {
  if (a == b) return true;
  if (a.size() < b.size()) std::swap(a, b);
  return a.starts_with(b) && isRefusal(a.substr(b.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const http::Handler handler = router().handler();
  const std::string input(possum::fuzz::asText(data, size));

  restoreUploads();
  const std::string whole = http::serveBytes(input, handler, kMaxBodySize);
  checkFirstHead(whole);
  // Replaying one input with POSSUM_FUZZ_SHOW=1 prints what the server answered.
  static const bool show = std::getenv("POSSUM_FUZZ_SHOW") != nullptr;
  if (show) std::fprintf(stderr, "%s\n", possum::fuzz::escaped(whole).c_str());

  // Small reads, of a size the input picks, so that the fuzzer can steer where they split.
  size_t pieceSize = 1;
  for (unsigned char c : input) pieceSize = (pieceSize * 31 + c) % 17;
  restoreUploads();
  const std::string pieces = http::serveBytes(input, handler, kMaxBodySize, pieceSize + 1);
  if (!sameConversation(normalised(whole), normalised(pieces))) {
    std::fprintf(stderr, "served whole:\n%s\nserved in reads of %zu bytes:\n%s\n",
                 possum::fuzz::escaped(whole).c_str(), pieceSize + 1,
                 possum::fuzz::escaped(pieces).c_str());
    FUZZ_CHECK(!"the answers depend on how the input was split");
  }
  return 0;
}
