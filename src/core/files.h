// Small file-system helpers shared by start-up, configuration and the serving of files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace possum {

// True when the path names an existing entry that is not a folder. False when nothing exists
// there (the entry or a parent folder is missing) or when it is a folder. When the status query
// fails for another reason (no permission on a parent), the answer is true: the caller would
// otherwise truncate a file it merely cannot inspect.
bool fileExists(const std::string& path);

// The whole file, or nullopt when it cannot be opened or read (a folder cannot be read).
std::optional<std::string> readWholeFile(const std::string& path);

// Reads up to `length` bytes of the open file `fd`, starting at `offset`, into `out` (which it
// replaces), stopping early only at the end of the file. False when a read fails.
bool readFileRange(int fd, uint64_t offset, uint64_t length, std::string& out);

// `path` made absolute against the working directory and cleaned lexically: repeated
// separators, "." and ".." elements removed, no trailing separator. Empty when the working
// directory cannot be found.
std::string absoluteCleanPath(const std::string& path);

// fsync(2), or a stand-in with its contract (0, or -1 with errno set) so that a test can watch
// the syncs or make one fail. Null means fsync.
using SyncCall = int (*)(int fd);

// Puts `bytes` at `path` whole and durably, the way a commit is: written to a new file in
// `scratchFolder` (one without a name where the file system allows, so that a process killed
// meanwhile leaves nothing), synced, renamed over `path`, and `path`'s folder synced, so that
// once it succeeds a power loss leaves the new file whole under its name. Until the rename a
// reader of `path` sees the old file, whole. `scratchFolder` must be on the file system of
// `path`. When a step fails, nothing of the new file is left behind, except when only the last
// step, the folder's sync, failed: the new file is then in place, whole, but its name may not
// outlast a power loss.
struct DurableWrite {
  const char* failedStep = nullptr;  // "open", "write", "sync", "link", "close", "rename"
  std::string error;                 // "<step> <file>: <reason>"
  bool ok() const { return failedStep == nullptr; }
};
DurableWrite writeFileDurably(const std::string& scratchFolder, const std::string& path,
                              std::string_view bytes, SyncCall sync = nullptr);

}  // namespace possum
