#include "shop/upload_handler.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/files.h"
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
// name than the one asked for. The folder of unfinished uploads is no upload's name.
bool namesAFile(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find('\0') == std::string_view::npos && name != kUnfinishedUploadsFolder;
}

std::string unfinishedFolder(const std::string& uploadPath) {
  return uploadPath + "/" + std::string(kUnfinishedUploadsFolder);
}

// Answered only once the picture is whole on the disk and its name too (writeFileDurably), as
// a sale is answered only once committed. Two uploads of one name leave one whole body.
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
  if (!storeUploadFile(shop, name, body.body)) response.writeHeader(500);
}

}  // namespace

bool storeUploadFile(const Shop& shop, const std::string& name, std::string_view bytes) {
  const std::string target = shop.uploadPath + "/" + name;
  const std::string scratch = unfinishedFolder(shop.uploadPath);
  if (::mkdir(scratch.c_str(), 0777) != 0 && errno != EEXIST) {
    log("Open file error ", systemError("open", target, errno));
    return false;
  }
  const DurableWrite written = writeFileDurably(scratch, target, bytes, shop.syncFile);
  if (!written.ok()) {
    const std::string_view step = written.failedStep;
    log(step == "open" || step == "rename" ? "Open file error " : "Write file error ",
        written.error);
    return false;
  }
  return true;
}

void removeUnfinishedUploads(const std::string& folder) {
  DIR* dir = ::opendir(unfinishedFolder(folder).c_str());
  if (dir == nullptr) return;  // a missing folder has nothing to clean; uploads will say why
  int removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_type == DT_DIR) continue;  // "." and ".."; an upload is never a folder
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
    // Anyone allowed to upload chooses the name and so the type a file is served with: an HTML
    // page or an SVG with a script would run on the shop's own origin, with the rights of
    // whoever opens it. Sandboxed, it runs no script and has an origin of its own; nosniff
    // keeps a browser from reading it as another type than its name says.
    response.header().set("Content-Security-Policy", "sandbox");
    response.header().set("X-Content-Type-Options", "nosniff");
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
