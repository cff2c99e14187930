// A temporary folder that lives as long as its object, with everything in it.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace possum::testing {

class TempDir {
 public:
  // A new folder "possum-<purpose>-XXXXXX" below $POSSUM_TEST_TMPDIR, else the system's
  // temporary folder. path() is empty when it could not be made.
  explicit TempDir(const std::string& purpose = "test") {
    const char* base = std::getenv("POSSUM_TEST_TMPDIR");
    std::string pattern =
        (base != nullptr ? std::filesystem::path(base) : std::filesystem::temp_directory_path()) /
        ("possum-" + purpose + "-XXXXXX");
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace possum::testing
