/*
 * Turns a request path into an open descriptor below a root folder and answers from it. serveFile
 * cleans the name, opens it, and lets fstat on that descriptor choose between redirect, index
 * page, listing, content and error. serveContent then settles the preconditions, the type and the
 * ranges, in that order, before any body byte goes out, and hands descriptor, offset and length to
 * the response. Failed opens keep their errno until writeLookupError maps it to a status.
 * Descriptors stay owned by serveFile for the whole answer; the helpers only borrow them.
 */
#include "http/static_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

#include "core/files.h"
#include "core/log.h"
#include "http/byte_ranges.h"
#include "http/clean_path.h"
#include "http/conditional.h"
#include "http/escaping.h"
#include "http/folder_listing.h"
#include "http/http_date.h"
#include "http/mime_types.h"
#include "http/sniff.h"

namespace possum::http {
namespace {

// Made from a literal, so data() ends in a NUL and can go to openat as a C string.
constexpr std::string_view kIndexPage = "index.html";

// Closes its descriptor on every return path of serveFile. A negative value stands for a failed
// open and is left alone; copying is deleted because two owners would close the same number twice.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// ENOTDIR counts as missing too: it arises when a path runs through a plain file, as in
// "/a.txt/b". Errors outside the listed ones, such as running out of descriptors, become 500.
void writeLookupError(ResponseWriter& response, int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      writeTextError(response, 404, "404 page not found\n");
      return;
    case EACCES:
    case EPERM:
      writeTextError(response, 403, "403 Forbidden\n");
      return;
    default:
      writeTextError(response, 500, "500 Internal Server Error\n");
  }
}

// A redirect relative to the request path, the query kept; no body.
void redirectNearby(const Request& request, ResponseWriter& response, std::string location) {
  if (!request.rawQuery.empty()) {
    location += '?';
    location += request.rawQuery;
  }
  response.header().set("Location", location);
  response.writeHeader(301);
}

// The last element of a path, trailing slashes ignored: "/a/img/" -> "img".
std::string_view lastElement(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // "/" and a name without any slash come back whole, so the result is empty only for an empty
  // path.
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || path.size() == 1) return path;
  return path.substr(slash + 1);
}

// Drops the headers that describe a body, since a 304 has none; a Last-Modified set earlier stays.
void writeNotModified(ResponseWriter& response) {
  response.header().remove("Content-Type");
  response.header().remove("Content-Length");
  response.writeHeader(304);
}

void setLastModified(ResponseWriter& response, std::time_t modified) {
  // A time of 0 means the file system does not know it.
  if (modified != 0) response.header().set("Last-Modified", formatHttpDate(modified));
}

std::string newBoundary() {
  // Random enough that no file's bytes will contain it by chance.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string boundary;
  // Each 64-bit draw yields 15 hex digits of 4 bits, so the boundary is 4 * 15 = 60 characters
  // long.
  for (int i = 0; i < 4; ++i) {
    uint64_t bits = generator();
    for (int j = 0; j < 15; ++j, bits >>= 4) boundary += kHex[bits & 0x0F];
  }
  return boundary;
}

// Sends several ranges as one multipart body. The part heads are built first because
// Content-Length must be known before the header goes out: for ranges of 100 and 50 bytes it is
// both heads, plus 150, plus the closing line of 68 bytes.
void serveRanges(ResponseWriter& response, int fd, uint64_t size, const std::string& type,
                 const std::vector<ByteRange>& ranges) {
  const std::string boundary = newBoundary();
  std::vector<std::string> partHeads;
  uint64_t length = 0;
  for (const ByteRange& range : ranges) {
    // The line break before a later boundary ends the preceding part's data; the first part has
    // nothing before it.
    std::string head = partHeads.empty() ? "" : "\r\n";
    head += "--" + boundary + "\r\n";
    head += "Content-Range: " + range.contentRange(size) + "\r\n";
    head += "Content-Type: " + type + "\r\n\r\n";
    length += head.size() + range.length;
    partHeads.push_back(std::move(head));
  }
  const std::string closing = "\r\n--" + boundary + "--\r\n";
  length += closing.size();

  response.header().set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  response.header().set("Content-Length", std::to_string(length));
  response.writeHeader(206);
  for (size_t i = 0; i < ranges.size(); ++i) {
    response.write(partHeads[i]);
    // After a failed file write the closing boundary would land in the wrong place, so the answer
    // stops here.
    if (!response.writeFile(fd, ranges[i].start, ranges[i].length)) return;
  }
  response.write(closing);
}

// A regular file: conditions, type, ranges, then the bytes straight from the file.
void serveContent(Request& request, ResponseWriter& response, int fd, std::string_view fileName,
                  const struct stat& info) {
  const std::time_t modified = info.st_mtime;
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  setLastModified(response, modified);
  response.header().set("Accept-Ranges", "bytes");

  // Decided before the type is looked for, so a 304 or 412 costs no read of the file.
  ConditionalOutcome conditions = evaluateConditions(request.method, request.headers, modified);
  if (conditions.kind == ConditionalOutcome::Kind::kFailed) {
    response.writeHeader(412);
    return;
  }
  if (conditions.kind == ConditionalOutcome::Kind::kNotModified) {
    writeNotModified(response);
    return;
  }

  std::string type = contentTypeByExtension(fileExtension(fileName));
  // Only a file whose extension gives no type has its first 512 bytes read and sniffed.
  if (type.empty()) {
    std::string sample;
    if (!readFileRange(fd, 0, kSniffLength, sample)) {
      writeTextError(response, 500, "500 Internal Server Error\n");
      return;
    }
    type = std::string(sniffContentType(sample));
  }

  // When the conditions rule ranges out, the field is passed on as empty, as if the client had
  // sent none.
  const std::string* rangeField = request.headers.find("Range");
  RangeRequest wanted =
      parseRange(rangeField && conditions.rangeAllowed ? std::string_view(*rangeField) : "", size);
  switch (wanted.kind) {
    case RangeRequest::Kind::kMalformed:
      writeTextError(response, 416, "invalid range\n");
      return;
    case RangeRequest::Kind::kNoOverlap:
      response.header().set("Content-Range", "bytes */" + std::to_string(size));
      writeTextError(response, 416, "invalid range: failed to overlap\n");
      return;
    case RangeRequest::Kind::kWhole:
      response.header().set("Content-Type", type);
      response.header().set("Content-Length", std::to_string(size));
      response.writeHeader(200);
      response.writeFile(fd, 0, size);
      return;
    case RangeRequest::Kind::kRanges:
      break;
  }
  if (wanted.ranges.size() > 1) {
    serveRanges(response, fd, size, type, wanted.ranges);
    return;
  }
  // Exactly one range is answered with its plain bytes and a Content-Range header, without
  // multipart framing. front() relies on kRanges bringing at least one range.
  const ByteRange& range = wanted.ranges.front();
  response.header().set("Content-Type", type);
  response.header().set("Content-Range", range.contentRange(size));
  response.header().set("Content-Length", std::to_string(range.length));
  response.writeHeader(206);
  response.writeFile(fd, range.start, range.length);
}

void serveListing(Request& request, ResponseWriter& response, int fd, const struct stat& info) {
  // A folder's modification time moves when entries are added, removed or renamed, not when a
  // listed file's content changes.
  if (notModifiedSince(request.method, request.headers, info.st_mtime)) {
    writeNotModified(response);
    return;
  }
  setLastModified(response, info.st_mtime);
  std::vector<FolderEntry> entries;
  std::string error;
  if (!readFolderEntries(fd, entries, error)) {
    log("http: error reading directory:", error);
    writeTextError(response, 500, "Error reading directory\n");
    return;
  }
  response.header().set("Content-Type", "text/html; charset=utf-8");
  response.write(renderFolderListing(std::move(entries)));
}

// A negative `folder` opens `path` as it stands, otherwise it is resolved relative to that
// descriptor. Interrupted opens are retried; on failure errno is left for the caller.
int openQuietly(int folder, const char* path) {
  // Non-blocking, so that a named pipe cannot hold the request at the open.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  while (true) {
    int fd = folder < 0 ? ::open(path, flags) : ::openat(folder, path, flags);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

}  // namespace

void serveFile(Request& request, ResponseWriter& response, std::string_view root,
               std::string_view name, const FileServeOptions& options) {
  const std::string& requestPath = request.path;
  if (requestPath.ends_with("/index.html")) {
    redirectNearby(request, response, "./");
    return;
  }

  // Resolved lexically, so no ".." can lead out of `root`; only what the deployer linked in can.
  std::string relative = cleanPath(name);
  // c_str() would end at an embedded NUL and open a different, shorter path than the one asked
  // for.
  if (relative.find('\0') != std::string::npos) {
    writeLookupError(response, ENOENT);
    return;
  }
  // Opening a plain file with a slash after its name fails with ENOTDIR, so the slash goes; the
  // redirects below look at the request path instead.
  if (relative.size() > 1 && relative.back() == '/') relative.pop_back();
  const std::string fullPath = std::string(root) + relative;

  FileDescriptor file(openQuietly(-1, fullPath.c_str()));
  struct stat info{};
  // fstat describes the file actually opened, even if the path is replaced meanwhile. errno must
  // be read before any other call can change it.
  if (file.get() < 0 || ::fstat(file.get(), &info) != 0) {
    writeLookupError(response, errno);
    return;
  }

  if (S_ISDIR(info.st_mode)) {
    if (requestPath.empty() || requestPath.back() != '/') {
      // "/docs/img" is sent to "img/", which the client resolves to "/docs/img/". Without that
      // slash, relative links in the page would resolve against "/docs/".
      redirectNearby(request, response, relativeReference(lastElement(requestPath)) + "/");
      return;
    }
    FileDescriptor index(openQuietly(file.get(), kIndexPage.data()));
    struct stat indexInfo{};
    // An index page that is missing, cannot be opened or is not a regular file falls through to
    // the listing rather than an error.
    if (index.get() >= 0 && ::fstat(index.get(), &indexInfo) == 0 && S_ISREG(indexInfo.st_mode)) {
      serveContent(request, response, index.get(), kIndexPage, indexInfo);
      return;
    }
    serveListing(request, response, file.get(), info);
    return;
  }

  if (!S_ISREG(info.st_mode)) {
    // Pipes, sockets and devices are not files to hand out.
    writeLookupError(response, EACCES);
    return;
  }
  if (options.redirectFileWithSlash && !requestPath.empty() && requestPath.back() == '/') {
    // "/a/b.txt/" is sent to "../b.txt", which resolves to "/a/b.txt".
    redirectNearby(request, response, "../" + escapeUrlPath(lastElement(requestPath)));
    return;
  }
  serveContent(request, response, file.get(), lastElement(relative), info);
}

// The handler keeps its own copy of `root`, so it may outlive the caller's string.
Handler fileServer(std::string root) {
  return [root = std::move(root)](Request& request, ResponseWriter& response) {
    serveFile(request, response, root, request.path);
  };
}

}  // namespace possum::http
