/*
 * Runs the path, read and write helpers against real files. Tests that need the disk make their
 * own TempDir, so they share no state and can run in any order. Written files are read back
 * through contentOf, a plain stream reader, which keeps the write checks independent of the
 * readers tested above it.
 */
#include "core/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/temp_dir.h"

namespace possum {
namespace {

// Relative inputs resolve against the working directory, hence the expected values built from
// getcwd. In the first case ".." takes "c" away, and the empty and "." parts vanish.
TEST(Files, AbsoluteCleanPath) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  const std::string here = cwd;
  const struct {
    std::string in, out;
  } cases[] = {
      {"/a//b/./c/../d/", "/a/b/d"},
      {"/../..", "/"},
      {"conf/server.yaml", here + "/conf/server.yaml"},
      {"./exampleconfig.yaml", here + "/exampleconfig.yaml"},
  };
  for (const auto& c : cases) EXPECT_EQ(absoluteCleanPath(c.in), c.out) << c.in;
}

TEST(Files, FileExistsIsFalseForFoldersAndMissingPaths) {
  testing::TempDir dir("files");
  ASSERT_FALSE(dir.path().empty());
  const std::string folder = dir.path();
  const std::string file = folder + "/f";
  // The unnamed stream closes at the end of the statement, so the byte is on file before the
  // checks.
  std::ofstream(file) << "x";
  EXPECT_TRUE(fileExists(file));
  EXPECT_FALSE(fileExists(folder));
  EXPECT_FALSE(fileExists(folder + "/missing"));
  EXPECT_FALSE(fileExists(folder + "/missing/deeper"));
  // Here the lookup fails with ENOTDIR rather than ENOENT, and the answer must still be false.
  EXPECT_FALSE(fileExists(file + "/under-a-file"));
  EXPECT_FALSE(readWholeFile(folder).has_value());
  EXPECT_EQ(readWholeFile(file), "x");
}

TEST(Files, ReadFileRangeStopsOnlyAtTheEndOfTheFile) {
  testing::TempDir dir("files");
  const std::string file = dir.file("digits");
  std::ofstream(file) << "0123456789";
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const struct {
    uint64_t offset, length;
    const char* out;
  } cases[] = {{0, 10, "0123456789"}, {3, 4, "3456"}, {8, 5, "89"}, {10, 3, ""}, {20, 1, ""},
               {0, 0, ""}};
  for (const auto& c : cases) {
    // Old content makes sure that an empty range clears the string.
    std::string out = "stale";
    EXPECT_TRUE(readFileRange(fd, c.offset, c.length, out)) << c.offset << "+" << c.length;
    EXPECT_EQ(out, c.out) << c.offset << "+" << c.length;
  }
  ::close(fd);
  std::string out;
  // A failed read returns false, unlike an offset past the end, which succeeds with no bytes.
  EXPECT_FALSE(readFileRange(-1, 0, 1, out));
}

std::string contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Files, WriteFileDurablyPutsTheWholeFileInPlace) {
  testing::TempDir dir;
  std::filesystem::create_directory(dir.file("scratch"));
  ASSERT_TRUE(writeFileDurably(dir.file("scratch"), dir.file("a.txt"), "first").ok());
  ASSERT_TRUE(writeFileDurably(dir.file("scratch"), dir.file("a.txt"), "second").ok());
  EXPECT_EQ(contentOf(dir.file("a.txt")), "second");
  EXPECT_TRUE(std::filesystem::is_empty(dir.file("scratch")));
}

TEST(Files, WriteFileDurablyNamesTheStepThatFailedAndLeavesNothing) {
  const struct {
    const char* name;
    bool scratchExists;
    bool targetIsAFolder;
    const char* step;
  } cases[] = {
      {"no scratch folder", false, false, "open"},
      {"a folder in the target's place", true, true, "rename"},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    if (c.scratchExists) std::filesystem::create_directory(dir.file("scratch"));
    // A file cannot be renamed onto a folder, so this case fails late and puts the cleanup of the
    // scratch folder to the test.
    if (c.targetIsAFolder) std::filesystem::create_directory(dir.file("a.txt"));
    const DurableWrite written = writeFileDurably(dir.file("scratch"), dir.file("a.txt"), "x");
    ASSERT_FALSE(written.ok()) << c.name;
    EXPECT_EQ(std::string(written.failedStep), c.step) << c.name;
    // Searching backwards from position 0 can match only there, which makes this a prefix test.
    EXPECT_EQ(written.error.rfind(std::string(c.step) + " " + dir.file("a.txt") + ": ", 0), 0u)
        << c.name << ": " << written.error;
    if (c.scratchExists) {
      EXPECT_TRUE(std::filesystem::is_empty(dir.file("scratch"))) << c.name;
    }
  }
}

}  // namespace
}  // namespace possum
