/*
 * Reads files whole or by range, cleans paths, and replaces a file so that readers find either the
 * old contents or the new. writeFileDurably fills and syncs a scratch file, renames it over the
 * target and then syncs the target's folder. Syncing before the rename matters: otherwise a power
 * loss could leave the new name on incomplete contents. Helpers report their cause through errno,
 * which must be read before another call changes it.
 */
#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <random>
#include <vector>

#include "core/system_error.h"

namespace possum {
namespace {

// Unique within this process and across processes.
std::string scratchName() {
  static std::atomic<uint64_t> counter{0};
  static const uint64_t salt = std::random_device{}();
  // With one fixed salt, different counts always give different numbers; the process id separates
  // processes running at the same time.
  return std::to_string(::getpid()) + "-" + std::to_string(salt ^ counter.fetch_add(1));
}

// A file for the body: one without a name where the file system offers that, else one named
// `scratch`. `named` says which.
int openScratch(const std::string& folder, const std::string& scratch, bool& named) {
  named = false;
  int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  // These errors mean that nameless files are not supported here; any other, such as a missing
  // folder, goes back to the caller.
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  named = true;
  return ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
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

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // write may take fewer bytes than it was given, so the loop goes on with the rest.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Syncs the folder itself, so that the names in it, the latest rename's included, outlast a
// power loss.
bool syncFolder(const std::string& folder, SyncCall sync) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = sync(fd) == 0;
  // Kept because close may change errno, from which the caller builds its message.
  const int error = errno;
  ::close(fd);
  errno = error;
  return synced;
}

}  // namespace

bool fileExists(const std::string& path) {
  struct stat info {};
  // Only a missing path counts as absent; another error, such as a folder that may not be
  // searched, counts as existing.
  if (::stat(path.c_str(), &info) != 0) return !(errno == ENOENT || errno == ENOTDIR);
  return !S_ISDIR(info.st_mode);
}

bool readFileRange(int fd, uint64_t offset, uint64_t length, std::string& out) {
  out.resize(length);
  uint64_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(fd, out.data() + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // The file ends before the range does: 100 bytes asked at offset 950 of a 1000-byte file give
    // 50, and still true.
    if (n == 0) break;
    done += static_cast<uint64_t>(n);
  }
  out.resize(done);
  return true;
}

std::optional<std::string> readWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

// `scratchFolder` must be on the same file system as `path`, since neither linkat nor rename can
// cross between two.
DurableWrite writeFileDurably(const std::string& scratchFolder, const std::string& path,
                              std::string_view bytes, SyncCall sync) {
  if (sync == nullptr) sync = ::fsync;
  const std::string scratch = scratchFolder + "/" + scratchName();
  bool named = false;
  int fd = openScratch(scratchFolder, scratch, named);
  if (fd < 0) return {"open", systemError("open", path, errno)};
  // The first step that failed, and its errno, kept past the cleaning up.
  const char* failed = nullptr;
  if (!writeAll(fd, bytes)) {
    failed = "write";
  } else if (sync(fd) != 0) {
    // A nameless file is linked as `scratch` first because linkat cannot replace an existing
    // `path`, while rename can.
    failed = "sync";
  } else if (!named && !(named = linkNameless(fd, scratch))) {
    failed = "link";
  }
  int error = failed != nullptr ? errno : 0;
  if (::close(fd) != 0 && failed == nullptr) {
    failed = "close";
    error = errno;
  }
  if (failed == nullptr && ::rename(scratch.c_str(), path.c_str()) != 0) {
    failed = "rename";
    error = errno;
  }
  if (failed != nullptr) {
    // A file that never got a name disappears with its last descriptor, so only a named one needs
    // removing.
    if (named) ::unlink(scratch.c_str());
    return {failed, systemError(failed, path, error)};
  }
  const std::string folder = folderOf(path);
  // A failure here is reported although the new contents already stand at `path`.
  if (!syncFolder(folder, sync)) return {"sync", systemError("sync", folder, errno)};
  return {};
}

// Works on the text alone and resolves no symbolic links: "/srv/a/../b//c" becomes "/srv/b/c", and
// a ".." above the root is dropped. Empty when the working folder cannot be read.
std::string absoluteCleanPath(const std::string& path) {
  std::string full;
  if (!path.empty() && path[0] == '/') {
    full = path;
  } else {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return {};
    full = std::string(cwd) + "/" + path;
  }
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= full.size()) {
    size_t end = full.find('/', start);
    if (end == std::string::npos) end = full.size();
    std::string part = full.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    start = end + 1;
  }
  std::string clean;
  for (const auto& part : parts) clean += "/" + part;
  return clean.empty() ? "/" : clean;
}

}  // namespace possum
