/*
 * Creates a new database file under several umasks and compares its permission bits with 0666 less
 * the mask.
 */
#include "database/first_start.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace possum {
namespace {

using testing::LogCapture;
using testing::TempDir;

// Sets the process's file-creation mask while it lives.
class ScopedUmask {
 public:
  // umask returns the mask it replaces, which the destructor puts back.
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }
  // A copy would restore the mask a second time, perhaps after another had been set.
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t previous_;
};

std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
  return text;
}

TEST(FirstStart, NewDatabaseFileGetsReadWriteForAllLessTheUmask) {
  const struct {
    mode_t umask;
    mode_t mode;
  } cases[] = {
      {0000, 0666},
      {0002, 0664},
      {0022, 0644},
      {0077, 0600},
  };
  for (const auto& c : cases) {
    TempDir dir("first-start");
    ASSERT_FALSE(dir.path().empty());
    const std::string path = dir.file("shop.db");
    {
      // The mask covers the creation alone: the directory is made before it, and the session
      // closes before the old mask returns and stat runs.
      ScopedUmask mask(c.umask);
      LogCapture quiet;
      std::optional<Session> session = createNewDatabase(path);
      ASSERT_TRUE(session.has_value()) << "umask: " << octal(c.umask);
    }
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0) << "umask: " << octal(c.umask);
    // 07777 drops the file type bits from st_mode. With umask 0022, 0666 leaves 0644.
    EXPECT_EQ(octal(info.st_mode & 07777), octal(c.mode)) << "umask: " << octal(c.umask);
  }
}

}  // namespace
}  // namespace possum
