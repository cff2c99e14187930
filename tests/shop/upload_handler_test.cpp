#include "shop/upload_handler.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "database/sqlite_database.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/upload_folder.h"

namespace possum::shop {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::TempDir;
using namespace std::string_literals;

class UploadTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }

  int call(const std::string& method, const std::string& name, const std::string& body,
           const Shop* shop = nullptr) {
    http::Request request;
    request.method = method;
    request.target = request.path = "/upload/" + name;
    request.setBody(body);
    http::ResponseWriter response(nullptr, method, 11, true);
    LogCapture quiet;
    handleUpload(shop != nullptr ? *shop : shop_, request, response);
    return response.status();
  }
  int post(const std::string& name, const std::string& body, const Shop* shop = nullptr) {
    return call("POST", name, body, shop);
  }

  // Every name in the folder, those of unfinished uploads included.
  std::vector<std::string> files() const { return testing::uploadFolderEntries(dir_.path()); }

  std::string content(const std::string& name) const {
    std::ifstream in(dir_.file(name), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  TempDir dir_{"uploads"};
  SqliteDatabase neverOpened_{"/nonexistent/shop.db"};
  const Shop shop_{neverOpened_, dir_.path(), "/nonexistent/www"};
};

TEST_F(UploadTest, EveryNameTheFolderCanHoldIsStoredAndNothingElseStays) {
  const struct {
    size_t length;  // of the whole name, ".png" included
    int status;
  } cases[] = {{5, 200}, {240, 200}, {255, 200}, {256, 500}, {300, 500}};
  std::vector<std::string> stored;
  for (const auto& c : cases) {
    const std::string name = std::string(c.length - 4, 'n') + ".png";
    const std::string body = "picture of " + std::to_string(c.length);
    EXPECT_EQ(post(name, body), c.status) << c.length;
    if (c.status == 200) {
      EXPECT_EQ(content(name), body) << c.length;
      stored.push_back(name);
    }
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(files(), stored) << "after a name of " << c.length << " bytes";
  }
}

TEST_F(UploadTest, AnUploadReplacesTheFileOfItsNameWhole) {
  ASSERT_EQ(post("cake.png", std::string(100'000, 'a')), 200);
  ASSERT_EQ(post("cake.png", "short"), 200);
  EXPECT_EQ(content("cake.png"), "short");
  EXPECT_EQ(files(), std::vector<std::string>{"cake.png"});
}

TEST_F(UploadTest, UnfinishedUploadsOfAnEndedServerAreRemovedAtStart) {
  const std::string unfinished(kUnfinishedUploadsFolder);
  fs::create_directory(dir_.file(unfinished));
  for (const std::string& name : {unfinished + "/4242-17", unfinished + "/1-2", "cake.png"s,
                                  ".hidden.png"s, ".possum-upload-1-2"s, "possum-upload-1-2"s}) {
    std::ofstream(dir_.file(name)) << "x";
  }
  LogCapture log;
  removeUnfinishedUploads(dir_.path());
  EXPECT_EQ(files(), (std::vector<std::string>{".hidden.png", ".possum-upload-1-2", "cake.png",
                                               "possum-upload-1-2"}));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Removed unfinished uploads: 2"});
}

// Any name a client may store outlives the next start; none is taken for an unfinished upload.
TEST_F(UploadTest, NoStoredNameIsRemovedAtTheNextStart) {
  const std::vector<std::string> names = {".possum-upload-menu.png", ".possum-upload-1-2", "1-2",
                                          ".possum-unfinished-uploads.png"};
  for (const auto& name : names) ASSERT_EQ(post(name, "picture " + name), 200) << name;
  removeUnfinishedUploads(dir_.path());
  for (const auto& name : names) {
    EXPECT_EQ(content(name), "picture " + name) << name;
    EXPECT_EQ(call("GET", name, ""), 200) << name;
  }
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(files(), sorted);
}

TEST_F(UploadTest, TheFolderOfUnfinishedUploadsIsNoUploadName) {
  const std::string unfinished(kUnfinishedUploadsFolder);
  ASSERT_EQ(post("cake.png", "picture"), 200);
  EXPECT_EQ(post(unfinished, "picture"), 400);
  EXPECT_EQ(call("GET", unfinished, ""), 404);
  EXPECT_EQ(call("GET", unfinished + "/", ""), 404);
  EXPECT_EQ(files(), std::vector<std::string>{"cake.png"});
}

// A stand-in for fsync that notes what it was asked to sync, and whether the picture stood
// in place at that moment; the call numbered failAt fails as a disk would.
struct SyncWatch {
  struct Call {
    bool folder;
    std::string target;  // the picture's content then, "(none)" when it was not there
  };
  static inline std::vector<Call> calls;
  static inline std::string targetPath;
  static inline size_t failAt = 0;  // 1 for the first call; 0: none fails
  static int sync(int fd) {
    struct stat info {};
    EXPECT_EQ(::fstat(fd, &info), 0);
    std::ifstream in(targetPath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    calls.push_back({S_ISDIR(info.st_mode), in ? text.str() : "(none)"});
    if (calls.size() == failAt) {
      errno = EIO;
      return -1;
    }
    return ::fsync(fd);
  }
};

TEST_F(UploadTest, AnUploadIsSyncedBeforeItIsAnswered) {
  SyncWatch::calls.clear();
  SyncWatch::targetPath = dir_.file("cake.png");
  SyncWatch::failAt = 0;
  const Shop watched{neverOpened_, dir_.path(), "/nonexistent/www", SyncWatch::sync};
  ASSERT_EQ(post("cake.png", "old picture"), 200);
  ASSERT_EQ(post("cake.png", "new picture", &watched), 200);
  // The file's content before its rename, then the folder that holds its new name.
  ASSERT_EQ(SyncWatch::calls.size(), 2u);
  EXPECT_FALSE(SyncWatch::calls[0].folder);
  EXPECT_EQ(SyncWatch::calls[0].target, "old picture");
  EXPECT_TRUE(SyncWatch::calls[1].folder);
  EXPECT_EQ(SyncWatch::calls[1].target, "new picture");
}

TEST_F(UploadTest, AFailedSyncAnswers500AndLeavesNoHalfFile) {
  const struct {
    size_t failAt;
    const char* stored;  // the picture after the failed upload
  } cases[] = {
      {1, "old picture"},  // the file's sync: the new one never takes the name
      {2, "new picture"},  // the folder's: the new one is in place, whole, but not answered 200
  };
  for (const auto& c : cases) {
    SyncWatch::calls.clear();
    SyncWatch::targetPath = dir_.file("cake.png");
    SyncWatch::failAt = c.failAt;
    const Shop failing{neverOpened_, dir_.path(), "/nonexistent/www", SyncWatch::sync};
    ASSERT_EQ(post("cake.png", "old picture"), 200);
    EXPECT_EQ(post("cake.png", "new picture", &failing), 500) << c.failAt;
    EXPECT_EQ(content("cake.png"), c.stored) << c.failAt;
    EXPECT_EQ(files(), std::vector<std::string>{"cake.png"}) << c.failAt;
  }
}

}  // namespace
}  // namespace possum::shop
