/*
 * Turns an open folder into an HTML list of links in two steps: the entries are read into a
 * vector, which is then sorted and rendered. Each name is escaped twice over, once as a URL for
 * the href and once as HTML for the text.
 */
#include "http/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include "core/system_error.h"
#include "http/escaping.h"

namespace possum::http {

bool readFolderEntries(int fd, std::vector<FolderEntry>& entries, std::string& error) {
  // The stream takes ownership of the descriptor it is given, so it gets a copy.
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  DIR* folder = copy < 0 ? nullptr : ::fdopendir(copy);
  if (folder == nullptr) {
    // The message is built before close(), which may overwrite errno. When fdopendir fails, the
    // copy still belongs to this function.
    error = std::string("open folder: ") + errorText(errno);
    if (copy >= 0) ::close(copy);
    return false;
  }
  // A duplicated descriptor shares its position; start from the first entry.
  ::rewinddir(folder);
  bool ok = true;
  while (true) {
    // readdir returns null both at the end and on failure; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    dirent* entry = ::readdir(folder);
    if (entry == nullptr) {
      if (errno != 0) {
        error = std::string("readdir: ") + errorText(errno);
        ok = false;
      }
      break;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool isFolder = entry->d_type == DT_DIR;
    // Some file systems report no type. Not following links keeps a link to a folder counted as a
    // file here too; a failed fstatat also leaves the entry a file.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info{};
      isFolder = ::fstatat(::dirfd(folder), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                 S_ISDIR(info.st_mode);
    }
    entries.push_back(FolderEntry{std::string(name), isFolder});
  }
  ::closedir(folder);
  return ok;
}

std::string relativeReference(std::string_view name) {
  std::string escaped = escapeUrlPath(name);
  size_t colon = escaped.find(':');
  // "a:b" becomes "./a:b", while "a/b:c" stays, its slash coming first. Without a slash, find
  // gives npos, which is larger than the position of any colon.
  if (colon != std::string::npos && colon < escaped.find('/')) escaped.insert(0, "./");
  return escaped;
}

std::string renderFolderListing(std::vector<FolderEntry> entries) {
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  std::string page = "<pre>\n";
  for (const FolderEntry& entry : entries) {
    std::string name = entry.isFolder ? entry.name + "/" : entry.name;
    page += "<a href=\"";
    page += relativeReference(name);
    page += "\">";
    page += escapeHtml(name);
    page += "</a>\n";
  }
  page += "</pre>\n";
  return page;
}

}  // namespace possum::http
