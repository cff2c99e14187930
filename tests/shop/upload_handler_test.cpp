#include "shop/upload_handler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "database/sqlite_database.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace possum::shop {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::TempDir;

class UploadTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }

  int post(const std::string& name, const std::string& body) {
    http::Request request;
    request.method = "POST";
    request.target = request.path = "/upload/" + name;
    request.setBody(body);
    http::ResponseWriter response(nullptr, "POST", 11, true);
    LogCapture quiet;
    handleUpload(shop_, request, response);
    return response.status();
  }

  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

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
  for (const char* name : {".possum-upload-4242-17", ".possum-upload-1-2", "cake.png",
                           ".hidden.png", "possum-upload-1-2"}) {
    std::ofstream(dir_.file(name)) << "x";
  }
  LogCapture log;
  removeUnfinishedUploads(dir_.path());
  EXPECT_EQ(files(), (std::vector<std::string>{".hidden.png", "cake.png", "possum-upload-1-2"}));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Removed unfinished uploads: 2"});
}

}  // namespace
}  // namespace possum::shop
