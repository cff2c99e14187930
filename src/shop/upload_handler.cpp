#include "shop/upload_handler.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <random>

#include "core/log.h"
#include "core/system_error.h"
#include "http/static_files.h"

namespace possum::shop {
namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// A request path holding a ".." element, with either separator, is refused outright.
bool hasDotDotElement(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !isSeparator(path[end])) ++end;
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// A NUL byte would cut the name short where the file system reads it, storing under another
// name than the one asked for.
bool namesAFile(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find('\0') == std::string_view::npos;
}

// Uploads on their way get names of this form in the upload folder, short whatever the name
// they are stored under, so that every name the folder can hold works. A server killed with
// one there leaves it behind; the next start removes it (removeUnfinishedUploads).
constexpr std::string_view kUnfinishedPrefix = ".possum-upload-";

// Unique within this process and across processes.
std::string unfinishedName() {
  static std::atomic<uint64_t> counter{0};
  static const uint64_t salt = std::random_device{}();
  return std::string(kUnfinishedPrefix) + std::to_string(::getpid()) + "-" +
         std::to_string(salt ^ counter.fetch_add(1));
}

// A file for the body: one without a name where the file system offers that, so that a server
// killed while writing leaves nothing; else one under an unfinished name. `named` says which.
int openForBody(const std::string& folder, const std::string& unfinished, bool& named) {
  named = false;
  int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  named = true;
  return ::open(unfinished.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

// Gives the nameless file `fd` the name `path`.
bool linkNameless(int fd, const std::string& path) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return true;
  }
  // Without /proc, a process allowed to may link the descriptor itself.
  return ::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0;
}

bool writeAll(int fd, std::string_view bytes, int& error) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Written in full first and then renamed into place, so a reader never sees half a file and
// two uploads of one name leave one whole body.
void storeUpload(const Shop& shop, Request& request, ResponseWriter& response,
                 const std::string& name) {
  const http::BodyResult& body = request.readBody();
  if (!body.ok) {
    log("Receive file error ", body.error);
    return;
  }
  if (!namesAFile(name)) {
    log("Open file error ", "no file name in the path " + request.path);
    response.writeHeader(400);
    return;
  }
  const std::string target = shop.uploadPath + "/" + name;
  const std::string unfinished = shop.uploadPath + "/" + unfinishedName();
  bool named = false;
  int fd = openForBody(shop.uploadPath, unfinished, named);
  if (fd < 0) {
    log("Open file error ", systemError("open", target, errno));
    response.writeHeader(500);
    return;
  }
  int error = 0;
  bool written = writeAll(fd, body.body, error);
  if (written && !named) {
    named = linkNameless(fd, unfinished);
    if (!named) {
      written = false;
      error = errno;
    }
  }
  if (::close(fd) != 0 && written) {
    written = false;
    error = errno;
  }
  if (!written) {
    log("Write file error ", systemError("write", target, error));
    if (named) ::unlink(unfinished.c_str());
    response.writeHeader(500);
    return;
  }
  if (::rename(unfinished.c_str(), target.c_str()) != 0) {
    log("Open file error ", systemError("open", target, errno));
    ::unlink(unfinished.c_str());
    response.writeHeader(500);
  }
}

}  // namespace

void removeUnfinishedUploads(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;  // a missing folder has nothing to clean; uploads will say why
  int removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (!name.starts_with(kUnfinishedPrefix)) continue;
    if (::unlinkat(::dirfd(dir), entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(dir);
  if (removed > 0) log("Removed unfinished uploads:", removed);
}

std::string storedUploadName(std::string_view path) {
  while (!path.empty() && isSeparator(path.back())) path.remove_suffix(1);
  size_t start = path.size();
  while (start > 0 && !isSeparator(path[start - 1])) --start;
  return std::string(path.substr(start));
}

void handleUpload(const Shop& shop, Request& request, ResponseWriter& response) {
  const std::string name = storedUploadName(request.path);
  log("Received a call to /upload/", name);
  if (request.method == "GET") {
    if (hasDotDotElement(request.path)) {
      http::writeTextError(response, 400, "invalid URL path\n");
      return;
    }
    if (!namesAFile(name)) {
      http::writeTextError(response, 404, "404 page not found\n");
      return;
    }
    // A trailing "/" in the request path is served as if it were absent, not redirected.
    http::serveFile(request, response, shop.uploadPath, name,
                    http::FileServeOptions{.redirectFileWithSlash = false});
    return;
  }
  if (request.method == "POST") {
    storeUpload(shop, request, response, name);
    return;
  }
  response.write("Sorry, only POST method is supported.");
}

}  // namespace possum::shop
