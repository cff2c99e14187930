// Small file-system helpers shared by start-up, configuration and the serving of files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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

}  // namespace possum
