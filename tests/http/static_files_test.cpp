/*
 * Checks how a folder on disk is served over HTTP: types, dates, redirects, listings, ranges,
 * conditions and refusals. The fixture builds a small web root in a temporary folder with fixed
 * file times, so that dates and bodies can be compared literally. Most tests go through get(),
 * which hands a request made in memory to the route handler and copies the outcome into a plain
 * struct; a few call serveFile directly to choose the file name or an option themselves. No socket
 * is involved: the writer usually has no output, and the last test gives it one that records what
 * would be sent.
 */
#include "http/static_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "http/byte_ranges.h"
#include "http/http_date.h"
#include "support/temp_dir.h"

namespace possum::http {
namespace {

namespace fs = std::filesystem;

constexpr std::time_t kFileTime = 1700000000;  // Tue, 14 Nov 2023 22:13:20 GMT
// Must change together with kFileTime. Being written out, it does not depend on formatHttpDate, so
// a mistake there cannot cancel itself out in the comparisons.
constexpr const char* kFileDate = "Tue, 14 Nov 2023 22:13:20 GMT";
// Differs from kFileTime, so a listing that took its date from a file inside the folder would be
// noticed.
constexpr std::time_t kFolderTime = 1600000000;
// The length is given because the bytes contain NULs: without it the string would end after the
// first 8 of its 16 bytes.
const std::string kPng = std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);

struct Answer {
  int status = 0;
  Headers headers;
  std::string body;
  // Counted apart from `body`, because a HEAD answer keeps no body but still counts the bytes a
  // GET would have had.
  uint64_t bodyBytes = 0;

  // A missing header reads as "(none)", so a test can tell it from one that is present but empty,
  // and needs no null check.
  std::string header(std::string_view name) const {
    const std::string* value = headers.find(name);
    return value ? *value : "(none)";
  }
};

// GoogleTest makes a new fixture for each test, so a file that one test adds or locks is not seen
// by the next.
class StaticFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // With an empty base the root would become "/www" on the real file system, so set-up stops
    // here.
    ASSERT_FALSE(dir_.path().empty());
    base_ = dir_.path();
    root_ = base_ + "/www";
    fs::create_directories(root_ + "/img");
    fs::create_directories(root_ + "/sub");
    write("/hello.css", "body { color: red }\n");
    // This file and /picture have no extension, which leaves only their bytes to tell the type.
    write("/notes", "plain words\n");
    write("/picture", kPng);
    write("/a.png", kPng);
    // Each digit equals its own offset, so the expected text of a range can be read off its
    // bounds: 5-6 is "56".
    write("/digits.txt", "0123456789");
    write("/sub/index.html", "<p>sub</p>");
    write("/img/b.png", kPng);
    write("/img/a b.png", kPng);
    write("/img/<x>&'.png", kPng);
    // A bare link "c:d" would be read as a URL with the scheme "c", so the listing has to write it
    // as "./c:d".
    write("/img/c:d", "x");
    fs::create_directories(root_ + "/img/zfolder");
    fs::create_directories(root_ + "/img/Afolder");
    ::symlink((root_ + "/img/zfolder").c_str(), (root_ + "/img/link").c_str());
    // Lies beside the root, not in it; the text "outside" in a body shows that a lookup has left
    // the folder.
    std::ofstream(base_ + "/secret") << "outside";
    ::symlink((base_ + "/secret").c_str(), (root_ + "/linked").c_str());
    // Has to stay after everything created in /img, since each new entry sets the folder's
    // modification time to now.
    setTime(root_ + "/img", kFolderTime);
  }


  // `relative` starts with a slash, as it is appended to the root as it is. The temporary stream
  // is closed at the end of its statement, before the time is set; a later flush would overwrite
  // that time.
  void write(const std::string& relative, const std::string& bytes) {
    std::ofstream(root_ + relative, std::ios::binary) << bytes;
    setTime(root_ + relative, kFileTime);
  }

  // Sets access and modification time, with no fraction of a second, as HTTP dates hold whole
  // seconds only. A failed ASSERT leaves just this function, not the test that called it.
  static void setTime(const std::string& path, std::time_t when) {
    timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
  }

  // Runs one request through a new route handler. `path` goes in as already decoded and without
  // the query, which is passed apart and joined to it only in the target.
  Answer get(std::string path, std::vector<std::pair<std::string, std::string>> fields = {},
             std::string method = "GET", std::string query = "") {
    Request request;
    request.method = method;
    request.path = path;
    request.target = query.empty() ? path : path + "?" + query;
    request.rawQuery = query;
    request.hasQuery = !query.empty();
    for (auto& [name, value] : fields) request.headers.add(name, value);
    ResponseWriter response(nullptr, method, 11, true);
    fileServer(root_)(request, response);
    return {response.status(), response.header(), response.body(), response.bodyBytesWritten()};
  }

  testing::TempDir dir_{"static"};
  std::string base_;
  std::string root_;
};

TEST_F(StaticFiles, ServesAFileWithTypeDateLengthAndRanges) {
  Answer a = get("/hello.css");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "body { color: red }\n");
  EXPECT_EQ(a.header("Content-Type"), "text/css; charset=utf-8");
  // 19 characters and the line feed.
  EXPECT_EQ(a.header("Content-Length"), "20");
  EXPECT_EQ(a.header("Last-Modified"), kFileDate);
  EXPECT_EQ(a.header("Accept-Ranges"), "bytes");
}

// /picture holds the same bytes as /a.png but no extension, so its type can only come from the
// content. /sub/ gets the type of the index page it serves.
TEST_F(StaticFiles, TypeComesFromTheExtensionElseFromTheBytes) {
  const struct {
    const char* path;
    const char* type;
  } cases[] = {
      {"/a.png", "image/png"},
      {"/picture", "image/png"},
      {"/notes", "text/plain; charset=utf-8"},
      {"/sub/", "text/html; charset=utf-8"},
  };
  for (const auto& c : cases) EXPECT_EQ(get(c.path).header("Content-Type"), c.type) << c.path;
}

TEST_F(StaticFiles, HeadGetsTheHeadersOfGetWithoutBody) {
  Answer a = get("/hello.css", {}, "HEAD");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "");
  EXPECT_EQ(a.header("Content-Length"), "20");
  EXPECT_EQ(a.header("Content-Type"), "text/css; charset=utf-8");
}

TEST_F(StaticFiles, EveryMethodIsServedAlike) {
  for (const char* method : {"POST", "DELETE", "PUT"}) {
    Answer a = get("/digits.txt", {}, method);
    EXPECT_EQ(a.status, 200) << method;
    EXPECT_EQ(a.body, "0123456789") << method;
  }
}

// The locations are relative and are resolved by the client: "../a.png" against /a.png/ gives
// /a.png, and "img/" against /img gives /img/. A path ending in /index.html is redirected by its
// name alone, which is why the missing folder gives 301 and not 404. The query is carried over.
TEST_F(StaticFiles, Redirects) {
  const struct {
    const char* path;
    const char* query;
    const char* location;
  } cases[] = {
      {"/index.html", "", "./"},
      {"/sub/index.html", "a=1", "./?a=1"},
      {"/missing/index.html", "", "./"},
      {"/img", "", "img/"},
      {"/img", "x=y", "img/?x=y"},
      {"/a.png/", "", "../a.png"},
      {"/a.png/", "v=2", "../a.png?v=2"},
  };
  for (const auto& c : cases) {
    Answer a = get(c.path, {}, "GET", c.query);
    EXPECT_EQ(a.status, 301) << c.path << "?" << c.query;
    EXPECT_EQ(a.header("Location"), c.location) << c.path << "?" << c.query;
    EXPECT_EQ(a.body, "") << c.path;
    EXPECT_EQ(a.header("Content-Type"), "(none)") << c.path;
  }
}

TEST_F(StaticFiles, FolderServesItsIndexPage) {
  Answer a = get("/sub/");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "<p>sub</p>");
  // The date is that of the page: the folder /sub never gets a fixed time and carries that of the
  // run.
  EXPECT_EQ(a.header("Last-Modified"), kFileDate);
}

TEST_F(StaticFiles, FolderWithoutIndexIsListedSortedAndEscaped) {
  Answer a = get("/img/");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(a.header("Last-Modified"), formatHttpDate(kFolderTime));
  // Order is by byte value: '<' comes before 'A', and 'A' before 'a'. Each name is escaped twice
  // in different ways, with percent codes in the link and HTML entities in the text. The symbolic
  // link gets no slash although it points to a folder.
  EXPECT_EQ(a.body,
            "<pre>\n"
            "<a href=\"%3Cx%3E&%27.png\">&lt;x&gt;&amp;&#39;.png</a>\n"
            "<a href=\"Afolder/\">Afolder/</a>\n"
            "<a href=\"a%20b.png\">a b.png</a>\n"
            "<a href=\"b.png\">b.png</a>\n"
            "<a href=\"./c:d\">c:d</a>\n"
            "<a href=\"link\">link</a>\n"
            "<a href=\"zfolder/\">zfolder/</a>\n"
            "</pre>\n");
}

// A date equal to the folder's counts as unmodified, one a second older does not, and a POST is
// answered in full whatever the date says.
TEST_F(StaticFiles, ListingHonoursIfModifiedSince) {
  Answer same = get("/img/", {{"If-Modified-Since", formatHttpDate(kFolderTime)}});
  EXPECT_EQ(same.status, 304);
  EXPECT_EQ(same.body, "");
  EXPECT_EQ(same.header("Content-Type"), "(none)");
  EXPECT_EQ(get("/img/", {{"If-Modified-Since", formatHttpDate(kFolderTime - 1)}}).status, 200);
  EXPECT_EQ(get("/img/", {{"If-Modified-Since", formatHttpDate(kFolderTime)}}, "POST").status, 200);
}

// /a.png/inner uses a file as if it were a folder; that counts as not found too, not as a server
// error.
TEST_F(StaticFiles, LookupFailuresAnswerWithShortTexts) {
  const struct {
    const char* path;
    int status;
    const char* body;
  } cases[] = {
      {"/missing.png", 404, "404 page not found\n"},
      {"/missing/", 404, "404 page not found\n"},
      {"/a.png/inner", 404, "404 page not found\n"},
      {"/statistics/", 404, "404 page not found\n"},
  };
  for (const auto& c : cases) {
    Answer a = get(c.path);
    EXPECT_EQ(a.status, c.status) << c.path;
    EXPECT_EQ(a.body, c.body) << c.path;
    EXPECT_EQ(a.header("Content-Type"), "text/plain; charset=utf-8") << c.path;
    EXPECT_EQ(a.header("X-Content-Type-Options"), "nosniff") << c.path;
  }
}

// The file is there but cannot be opened, which must be told apart from a missing one: 403, not
// 404.
TEST_F(StaticFiles, UnreadableFileIsForbidden) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  ::chmod((root_ + "/a.png").c_str(), 0);
  Answer a = get("/a.png");
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(a.body, "403 Forbidden\n");
  EXPECT_EQ(a.header("X-Content-Type-Options"), "nosniff");
}

// Opening a pipe for reading normally blocks until someone opens it for writing. Nobody does here,
// so a server that waited would hang this test instead of failing it.
TEST_F(StaticFiles, NamedPipeIsRefusedWithoutWaitingForAWriter) {
  ASSERT_EQ(::mkfifo((root_ + "/pipe").c_str(), 0666), 0);
  Answer a = get("/pipe");
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(a.body, "403 Forbidden\n");
}

TEST_F(StaticFiles, LookupStaysInsideTheFolderButFollowsLinksPlacedThere) {
  // These names go straight to serveFile, past the route handler, and the request path is a
  // harmless "/x", so the name alone is put to the test. Only the body is checked; the status may
  // vary.
  for (const char* name : {"/../secret", "../secret", "/img/../../secret", "..", "/.."}) {
    Request request;
    request.method = "GET";
    request.target = request.path = "/x";
    ResponseWriter response(nullptr, "GET", 11, true);
    serveFile(request, response, root_, name);
    EXPECT_NE(response.body(), "outside") << name;
  }
  // Through the route handler an unclean path never gets further than the root.
  EXPECT_EQ(get("/../secret").status, 404);
  EXPECT_EQ(get("/linked").body, "outside");
  // The length 11 keeps the NUL inside the path. Cut off at the NUL, as a C string would be, it
  // would name the existing /a.png.
  EXPECT_EQ(get(std::string("/a.png\0.txt", 11)).status, 404);
}

// Both bounds are inclusive. For the ten bytes here "7-" runs to offset 9, "-2" means the last two
// and so starts at 10 - 2 = 8, and an end of 100 is cut to 9.
TEST_F(StaticFiles, SingleRangeGets206WithContentRange) {
  const struct {
    const char* range;
    const char* contentRange;
    const char* body;
  } cases[] = {
      {"bytes=0-3", "bytes 0-3/10", "0123"},
      {"bytes=7-", "bytes 7-9/10", "789"},
      {"bytes=-2", "bytes 8-9/10", "89"},
      {"bytes=5-100", "bytes 5-9/10", "56789"},
  };
  for (const auto& c : cases) {
    Answer a = get("/digits.txt", {{"Range", c.range}});
    EXPECT_EQ(a.status, 206) << c.range;
    EXPECT_EQ(a.header("Content-Range"), c.contentRange) << c.range;
    EXPECT_EQ(a.header("Content-Length"), std::to_string(a.body.size())) << c.range;
    EXPECT_EQ(a.header("Content-Type"), "text/plain; charset=utf-8") << c.range;
    EXPECT_EQ(a.body, c.body) << c.range;
  }
}

TEST_F(StaticFiles, SeveralRangesGetAMultipartBodyOfExactLength) {
  Answer a = get("/digits.txt", {{"Range", "bytes=0-1,5-6"}});
  ASSERT_EQ(a.status, 206);
  const std::string type = a.header("Content-Type");
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_TRUE(type.starts_with(prefix)) << type;
  // The boundary is not known beforehand, so it is taken from the header and then expected before
  // each part and, with two more dashes, at the end.
  const std::string boundary = type.substr(prefix.size());
  EXPECT_FALSE(boundary.empty());
  // Each part names its own range, so the answer as a whole has none.
  EXPECT_EQ(a.header("Content-Range"), "(none)");
  EXPECT_EQ(a.body, "--" + boundary +
                        "\r\n"
                        "Content-Range: bytes 0-1/10\r\n"
                        "Content-Type: text/plain; charset=utf-8\r\n"
                        "\r\n"
                        "01\r\n--" +
                        boundary +
                        "\r\n"
                        "Content-Range: bytes 5-6/10\r\n"
                        "Content-Type: text/plain; charset=utf-8\r\n"
                        "\r\n"
                        "56\r\n--" +
                        boundary + "--\r\n");
  EXPECT_EQ(a.header("Content-Length"), std::to_string(a.body.size()));

  // For HEAD the length, part heads and boundaries included, has to come out the same although no
  // body is kept.
  Answer head = get("/digits.txt", {{"Range", "bytes=0-1,5-6"}}, "HEAD");
  EXPECT_EQ(head.header("Content-Length"), std::to_string(a.body.size()));
  EXPECT_EQ(head.bodyBytes, a.body.size());
}

TEST_F(StaticFiles, MoreRangesThanTheCapGetTheWholeFileWith200) {
  std::string bytes;
  // Long enough for the ranges below: the last one asked for starts at 2 * kMaxRanges, within the
  // 4 * kMaxRanges bytes.
  for (size_t i = 0; i < 4 * kMaxRanges; ++i) bytes += static_cast<char>('a' + i % 26);
  write("/letters.txt", bytes);
  const struct {
    size_t ranges;
    int status;
  } cases[] = {{kMaxRanges, 206}, {kMaxRanges + 1, 200}};
  for (const auto& c : cases) {
    std::string field = "bytes=";
    // Single bytes with a gap between them, "0-0,2-2,4-4", so no two overlap or touch and their
    // number alone decides the outcome.
    for (size_t i = 0; i < c.ranges; ++i)
      field += (i > 0 ? "," : "") + std::to_string(2 * i) + "-" + std::to_string(2 * i);
    Answer a = get("/letters.txt", {{"Range", field}});
    EXPECT_EQ(a.status, c.status) << "ranges: " << c.ranges;
    if (c.status == 200) {
      EXPECT_EQ(a.body, bytes) << "ranges: " << c.ranges;
      EXPECT_EQ(a.header("Content-Type"), "text/plain; charset=utf-8") << "ranges: " << c.ranges;
    } else {
      EXPECT_TRUE(a.header("Content-Type").starts_with("multipart/byteranges; boundary="))
          << "ranges: " << c.ranges;
    }
    EXPECT_EQ(a.header("Content-Length"), std::to_string(a.body.size())) << "ranges: " << c.ranges;
  }
}

TEST_F(StaticFiles, UnsatisfiableOrMalformedRangeGets416) {
  Answer past = get("/digits.txt", {{"Range", "bytes=10-"}});
  EXPECT_EQ(past.status, 416);
  EXPECT_EQ(past.header("Content-Range"), "bytes */10");
  Answer bad = get("/digits.txt", {{"Range", "bytes=5-2"}});
  EXPECT_EQ(bad.status, 416);
  EXPECT_EQ(bad.header("Content-Range"), "(none)");
  // Another unit is not understood, so the whole file comes.
  Answer other = get("/digits.txt", {{"Range", "lines=1-2"}});
  EXPECT_EQ(other.status, 200);
  EXPECT_EQ(other.body, "0123456789");
}

// The file's own date counts as unmodified; `before` is one second older and counts as changed. A
// matching If-None-Match gives 304 to a GET but 412 to a PUT. If-Range never fails a request: when
// it does not match, the range is dropped and the whole file comes with 200.
TEST_F(StaticFiles, ConditionalRequests) {
  const std::string before = formatHttpDate(kFileTime - 1);
  const struct {
    const char* method;
    std::vector<std::pair<std::string, std::string>> fields;
    int status;
    const char* body;
  } cases[] = {
      {"GET", {{"If-Modified-Since", kFileDate}}, 304, ""},
      {"GET", {{"If-Modified-Since", before}}, 200, "0123456789"},
      {"GET", {{"If-None-Match", "*"}}, 304, ""},
      {"PUT", {{"If-None-Match", "*"}}, 412, ""},
      {"GET", {{"If-Match", "\"v1\""}}, 412, ""},
      {"GET", {{"If-Match", "*"}}, 200, "0123456789"},
      {"DELETE", {{"If-Unmodified-Since", before}}, 412, ""},
      {"GET", {{"If-Unmodified-Since", kFileDate}}, 200, "0123456789"},
      {"GET", {{"Range", "bytes=0-1"}, {"If-Range", kFileDate}}, 206, "01"},
      {"GET", {{"Range", "bytes=0-1"}, {"If-Range", before}}, 200, "0123456789"},
      {"GET", {{"Range", "bytes=0-1"}, {"If-Range", "\"v1\""}}, 200, "0123456789"},
  };
  for (const auto& c : cases) {
    // Several rows share a method, so a failure message needs the header fields as well to tell
    // which row it was.
    std::string shown = c.method;
    for (const auto& [name, value] : c.fields) shown += " " + name + ": " + value + ";";
    Answer a = get("/digits.txt", c.fields, c.method);
    EXPECT_EQ(a.status, c.status) << shown;
    EXPECT_EQ(a.body, c.body) << shown;
    if (c.status == 304) {
      EXPECT_EQ(a.header("Content-Type"), "(none)") << shown;
    }
  }
}

// The name served and the request path differ here, as under a route with a prefix. With redirects
// on, the trailing slash would lead to "../a.png".
TEST_F(StaticFiles, WithoutRedirectAFileWithTrailingSlashIsServed) {
  Request request;
  request.method = "GET";
  request.target = request.path = "/upload/a.png/";
  ResponseWriter response(nullptr, "GET", 11, true);
  serveFile(request, response, root_, "a.png", FileServeOptions{.redirectFileWithSlash = false});
  EXPECT_EQ(response.status(), 200);
  EXPECT_EQ(response.body(), kPng);
  EXPECT_EQ(*response.header().find("Content-Type"), "image/png");
}

// Keeps what a connection would put on the wire, file regions apart.
class RecordingOutput : public ResponseOutput {
 public:
  bool send(std::string_view bytes) override {
    wire += bytes;
    return true;
  }
  // Reads at the given offset without moving the descriptor's position. A short read counts as a
  // failure, and the region is counted even then.
  bool sendFile(int fd, uint64_t offset, uint64_t length) override {
    ++fileRegions;
    std::string bytes(length, '\0');
    if (::pread(fd, bytes.data(), length, static_cast<off_t>(offset)) != static_cast<ssize_t>(length))
      return false;
    wire += bytes;
    return true;
  }
  // Head and body bytes in the order they were sent, whichever of the two calls brought them.
  std::string wire;
  int fileRegions = 0;
};

TEST_F(StaticFiles, LargeFileIsStreamedFromTheFileWithContentLength) {
  std::string big(100000, 'x');
  // Every seventh byte is a letter that depends on its offset (0 gives 'a', 7 gives 'h'), so
  // blocks sent twice, left out or swapped are likely to show.
  for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  write("/big.txt", big);
  Request request;
  request.method = "GET";
  request.target = request.path = "/big.txt";
  RecordingOutput output;
  ResponseWriter response(&output, "GET", 11, true);
  fileServer(root_)(request, response);
  ASSERT_TRUE(response.finish());
  // One region means the whole file went out in a single sendFile call and not as bytes passed to
  // send.
  EXPECT_EQ(output.fileRegions, 1);
  size_t headEnd = output.wire.find("\r\n\r\n");
  ASSERT_NE(headEnd, std::string::npos);
  std::string head = output.wire.substr(0, headEnd + 4);
  EXPECT_NE(head.find("Content-Length: 100000\r\n"), std::string::npos) << head;
  // The length is known from the file, so the body must not be chunked; chunk sizes would also
  // spoil the comparison below.
  EXPECT_EQ(head.find("Transfer-Encoding"), std::string::npos) << head;
  EXPECT_EQ(output.wire.substr(headEnd + 4), big);
}

}  // namespace
}  // namespace possum::http
