// A libpq.so.5 that is not libpq, for the programs a test starts: the loader looks in the
// folders of LD_LIBRARY_PATH before the system's own. Two kinds, each with the part of the
// loader's reason that tells it apart: a library holding none of libpq's functions (the
// not_libpq target, built into not-libpq/ beside possum), and a file by that name that is no
// library at all.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace possum::testing {

struct NotLibpq {
  std::string kind;
  std::string folder;  // holds libpq.so.5
  std::string reason;  // in the loader's text
};

// Both kinds; the file that is no library is written into `scratchFolder`.
inline std::vector<NotLibpq> notLibpqCases(const std::string& scratchFolder) {
  const char* binary = std::getenv("POSSUM_BINARY");
  const std::string noLibrary = scratchFolder + "/no-library";
  std::filesystem::create_directories(noLibrary);
  std::ofstream(noLibrary + "/libpq.so.5") << "not a library\n";
  return {
      {"a library without libpq's functions",
       binary != nullptr ? (std::filesystem::path(binary).parent_path() / "not-libpq").string()
                         : "",
       "libpq.so.5: undefined symbol: PQ"},
      {"a file that is no library", noLibrary, noLibrary + "/libpq.so.5: "},
  };
}

// LD_LIBRARY_PATH set to `folder` for the programs started while this lives; this process has
// loaded its libraries already and is not changed.
class LibraryPathForChildren {
 public:
  explicit LibraryPathForChildren(const std::string& folder) {
    if (const char* before = std::getenv("LD_LIBRARY_PATH")) before_ = before;
    ::setenv("LD_LIBRARY_PATH", folder.c_str(), 1);
  }
  ~LibraryPathForChildren() {
    if (before_) {
      ::setenv("LD_LIBRARY_PATH", before_->c_str(), 1);
    } else {
      ::unsetenv("LD_LIBRARY_PATH");
    }
  }
  LibraryPathForChildren(const LibraryPathForChildren&) = delete;
  LibraryPathForChildren& operator=(const LibraryPathForChildren&) = delete;

 private:
  std::optional<std::string> before_;
};

}  // namespace possum::testing
