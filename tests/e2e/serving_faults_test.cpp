// Faults of the machine under a running server: a database locked for longer than the busy
// wait, a table gone, read-only files, an upload folder that is missing, and a disk that fills
// up. Each fault fails only the requests that meet it, leaves no half-written file and no
// half-stored sale, and the next good request works again.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "e2e/server_fixture.h"
#include "e2e/sql_file.h"
#include "support/upload_folder.h"

namespace possum::testing {
namespace {

namespace fs = std::filesystem;

// A sale of `qty` pieces of product `productId`, as invoice `id`.
std::string sale(int64_t id, const std::string& productId, int qty,
                 const std::string& address = "") {
  return R"({"invoices":[{"id":)" + std::to_string(id) +
         R"(,"date":"2024-05-01","customer":{"name":"Till","address":")" + address +
         R"("},"positions":[{"productId":")" + productId + R"(","qty":)" + std::to_string(qty) +
         "}]}]}";
}

class ServingFaults : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    makeFolder("uploads");
  }

  void TearDown() override {
    stopServer();
    if (!mountPoint_.empty()) ::umount2(mountPoint_.c_str(), MNT_DETACH);
    // A folder left read-only by a failed test must still go.
    std::error_code ignored;
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add, ignored);
    ServerFixture::TearDown();
  }


  // The names in an upload folder of the test, sorted; unfinished upload files included.
  std::vector<std::string> entries(const std::string& relative) const {
    return uploadFolderEntries(path(relative));
  }

  // Mounts a tmpfs of `size` at the test folder's `relative`, in a mount namespace of this
  // test process's own, so the mount cannot outlive the process. Empty on success, otherwise
  // why not.
  std::string mountSmallDisk(const std::string& relative, const std::string& size) {
    makeFolder(relative);
    if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
    // Nothing mounted here may show in the namespace the tests started in.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("mount --make-rprivate /: ") + std::strerror(errno);
    const std::string where = path(relative);
    const std::string options = "size=" + size;
    if (::mount("possum-test", where.c_str(), "tmpfs", 0, options.c_str()) != 0)
      return std::string("mount tmpfs: ") + std::strerror(errno);
    mountPoint_ = where;
    return "";
  }

  // An upload and a sale each too large for the disk fail whole: the earlier picture stays as
  // it was, no temporary file is left, no part of the sale is stored, the stock is untouched
  // and the database is sound. Smaller ones go through afterwards. The reasons are the texts
  // that the system and SQLite give for this kind of full.
  void expectFullDiskFailsWhole(const std::string& uploads, const std::string& database,
                                const std::string& writeReason, const std::string& sqlReason) {
    ASSERT_EQ(call("POST", "/upload/cake.png", "first picture").status, 200);
    HttpResponse upload = call("POST", "/upload/cake.png", std::string(1 << 20, 'x'));
    EXPECT_EQ(upload.status, 500);
    EXPECT_EQ(upload.body, "");
    EXPECT_TRUE(waitForLog("Write file error  write " + uploads + "/cake.png: " + writeReason))
        << log();
    int status = 0;
    ASSERT_TRUE(serverRunning(&status)) << "ended with " << status << "; log:\n" << log();
    EXPECT_EQ(readFile(uploads + "/cake.png"), "first picture");
    EXPECT_EQ(entries(uploads), std::vector<std::string>{"cake.png"});

    SqlFile file(path(database));
    ASSERT_EQ(file.openError(), "");
    const std::string stock = file.value("SELECT stockqty FROM products WHERE id = '1'");
    HttpResponse tooLarge =
        call("POST", "/invoice", sale(41, "1", 3, std::string(512 * 1024, 'a')));
    EXPECT_EQ(tooLarge.status, 200);
    EXPECT_EQ(tooLarge.body, "false");
    EXPECT_TRUE(waitForLog(sqlReason)) << log();
    ASSERT_TRUE(serverRunning(&status)) << "ended with " << status << "; log:\n" << log();
    EXPECT_EQ(file.value("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(file.value("SELECT COUNT(*) FROM invoices"), "0");
    EXPECT_EQ(file.value("SELECT COUNT(*) FROM invoicePositions"), "0");
    EXPECT_EQ(file.value("SELECT stockqty FROM products WHERE id = '1'"), stock);

    EXPECT_EQ(call("POST", "/invoice", sale(42, "1", 3)).body, "true") << log();
    EXPECT_EQ(file.value("SELECT COUNT(*) FROM invoicePositions WHERE invoiceId = 42"), "1");
    EXPECT_EQ(std::stod(file.value("SELECT stockqty FROM products WHERE id = '1'")),
              std::stod(stock) - 3);
    EXPECT_EQ(call("POST", "/upload/cake.png", "second picture").status, 200);
    EXPECT_EQ(readFile(uploads + "/cake.png"), "second picture");
    EXPECT_EQ(entries(uploads), std::vector<std::string>{"cake.png"});
  }

 private:
  std::string mountPoint_;
};

TEST_F(ServingFaults, LockHeldPastTheBusyWaitFailsOnlyThoseRequestsUntilItIsGone) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  SqlFile backup(path("possum.db"));
  ASSERT_EQ(backup.openError(), "");
  const std::string stock = backup.value("SELECT stockqty FROM products WHERE id = '1'");
  ASSERT_EQ(backup.exec("BEGIN EXCLUSIVE"), "");

  struct Waiting {
    const char* method;
    const char* target;
    std::string body;
    int status;
    const char* answer;
    HttpResponse got;
  };
  // Each waits out the busy time on its own; together they take one wait, not three.
  Waiting waiting[] = {
      {"GET", "/stock", "", 500, "", {}},
      {"POST", "/invoice", sale(7, "1", 2), 200, "false", {}},
      {"DELETE", "/tax/0", "", 500, "", {}},
  };
  std::vector<std::thread> clients;
  for (Waiting& w : waiting)
    clients.emplace_back([&w, this] { w.got = call(w.method, w.target, w.body); });
  // Meanwhile the server answers whoever needs no database.
  EXPECT_EQ(get("/home").body, "true");
  for (std::thread& client : clients) client.join();
  for (const Waiting& w : waiting) {
    EXPECT_EQ(w.got.status, w.status) << w.method << " " << w.target;
    EXPECT_EQ(w.got.body, w.answer) << w.method << " " << w.target;
  }
  EXPECT_TRUE(waitForLog("database is locked")) << log();
  int status = 0;
  ASSERT_TRUE(serverRunning(&status)) << "ended with " << status;

  ASSERT_EQ(backup.exec("ROLLBACK"), "");
  EXPECT_EQ(backup.value("SELECT COUNT(*) FROM invoices"), "0");
  EXPECT_EQ(backup.value("SELECT stockqty FROM products WHERE id = '1'"), stock);
  for (const Waiting& w : waiting) {
    HttpResponse again = call(w.method, w.target, w.body);
    EXPECT_EQ(again.status, 200) << w.method << " " << w.target;
    if (std::string(w.target) == "/invoice") {
      EXPECT_EQ(again.body, "true");
    }
  }
  EXPECT_EQ(std::stod(backup.value("SELECT stockqty FROM products WHERE id = '1'")),
            std::stod(stock) - 2);
  EXPECT_EQ(backup.value("SELECT COUNT(*) FROM taxes"), "0");
}

// Another program holds the file's write lock, or all of it. A sale's waits, for the sales
// before it, for the turn and for the lock in each of its statements, end together 5 s after
// it arrived: a lone sale of two positions, and four sales at once, are each answered "false"
// well within 9 s (not after a wait per statement, and per sale of a group, in turn), nothing
// of them is stored, and once the lock is gone sales are stored again.
TEST_F(ServingFaults, ALockHeldElsewhereBoundsEachSalesWholeWait) {
  constexpr auto kBound = std::chrono::seconds(9);
  constexpr int kAtOnce = 4;
  const auto twoPositions = [](int64_t id) {
    return R"({"invoices":[{"id":)" + std::to_string(id) +
           R"(,"positions":[{"productId":"1","qty":1},{"productId":"2","qty":1}]}]})";
  };
  ASSERT_NO_FATAL_FAILURE(startServer());
  // A sale first, so that the server's handle knows the schema and has its statements: the
  // waits below are those of the sales' statements.
  ASSERT_EQ(call("POST", "/invoice", twoPositions(1)).body, "true");
  SqlFile other(path("possum.db"));
  ASSERT_EQ(other.openError(), "");
  const std::string stockQuery = "SELECT group_concat(stockqty) FROM products WHERE id IN ('1','2')";

  int64_t id = 100;
  for (const char* lock : {"BEGIN IMMEDIATE", "BEGIN EXCLUSIVE"}) {
    const std::string stock = other.value(stockQuery);
    const int64_t firstRefused = id;
    ASSERT_EQ(other.exec(lock), "") << lock;

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(call("POST", "/invoice", twoPositions(id++)).body, "false") << lock;
    EXPECT_LT(std::chrono::steady_clock::now() - start, kBound) << lock << ", a lone sale\n" << log();

    struct Answer {
      std::string body;
      std::chrono::steady_clock::duration took{};
    };
    std::vector<Answer> answers(kAtOnce);
    std::vector<std::thread> tills;
    for (Answer& answer : answers) {
      tills.emplace_back([&, saleId = id++] {
        const auto sent = std::chrono::steady_clock::now();
        answer.body = call("POST", "/invoice", twoPositions(saleId)).body;
        answer.took = std::chrono::steady_clock::now() - sent;
      });
    }
    for (std::thread& till : tills) till.join();
    for (int i = 0; i < kAtOnce; ++i) {
      EXPECT_EQ(answers[i].body, "false") << lock << ", sale " << i << " of those at once";
      EXPECT_LT(answers[i].took, kBound) << lock << ", sale " << i << " of those at once";
    }

    ASSERT_EQ(other.exec("ROLLBACK"), "") << lock;
    const std::string refused = " BETWEEN " + std::to_string(firstRefused) + " AND " +
                                std::to_string(id - 1);
    EXPECT_EQ(other.value("SELECT COUNT(*) FROM invoices WHERE id" + refused), "0") << lock;
    EXPECT_EQ(other.value("SELECT COUNT(*) FROM invoicePositions WHERE invoiceId" + refused), "0")
        << lock;
    EXPECT_EQ(other.value(stockQuery), stock) << lock;
    EXPECT_EQ(call("POST", "/invoice", twoPositions(id++)).body, "true") << lock;
  }
  int status = 0;
  EXPECT_TRUE(serverRunning(&status)) << "ended with " << status << "; log:\n" << log();
}

TEST_F(ServingFaults, SaleThatCannotCommitPastALongReadIsRolledBack) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  SqlFile backup(path("possum.db"));
  ASSERT_EQ(backup.openError(), "");
  const std::string stock = backup.value("SELECT stockqty FROM products WHERE id = '1'");
  // A reader in the middle of a long read, as a backup copying the file: others may read on,
  // but no one may write until it ends.
  ASSERT_EQ(backup.exec("BEGIN; SELECT COUNT(*) FROM products"), "");
  EXPECT_EQ(call("GET", "/stock").status, 200);
  HttpResponse refused = call("POST", "/invoice", sale(8, "1", 5));
  EXPECT_EQ(refused.status, 200);
  EXPECT_EQ(refused.body, "false");
  EXPECT_TRUE(waitForLog("database is locked")) << log();
  int status = 0;
  ASSERT_TRUE(serverRunning(&status)) << "ended with " << status;
  ASSERT_EQ(backup.exec("COMMIT"), "");
  EXPECT_EQ(backup.value("SELECT COUNT(*) FROM invoices"), "0");
  EXPECT_EQ(backup.value("SELECT COUNT(*) FROM invoicePositions"), "0");
  EXPECT_EQ(backup.value("SELECT stockqty FROM products WHERE id = '1'"), stock);
  EXPECT_EQ(call("POST", "/invoice", sale(8, "1", 5)).body, "true");
  EXPECT_EQ(std::stod(backup.value("SELECT stockqty FROM products WHERE id = '1'")),
            std::stod(stock) - 5);
}

TEST_F(ServingFaults, MissingTableFailsItsRequestsAndServiceReturnsWithIt) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  ASSERT_EQ(call("POST", "/invoice", sale(1, "1", 1)).body, "true");
  SqlFile file(path("possum.db"));
  ASSERT_EQ(file.openError(), "");

  struct Call {
    const char* method;
    const char* target;
    std::string body;
    int status;
    const char* answer;
  };
  const std::string product = R"({"products":[{"id":"9","title":"Tea","stockqty":5}]})";
  const std::string tax = R"({"taxes":[{"id":5,"name":"Reduced","percentage":0.07}]})";
  const std::string discount = R"({"discounts":[{"id":5,"name":"Staff","percentage":0.1}]})";
  const struct {
    const char* table;
    std::vector<Call> failing;
    Call good;
  } cases[] = {
      {"products",
       {{"GET", "/stock", "", 500, ""},
        {"POST", "/stock", product, 500, ""},
        {"DELETE", "/stock/2", "", 500, ""},
        {"POST", "/invoice", sale(2, "1", 1), 200, "false"},
        {"GET", "/statistics", "", 500, ""}},
       {"POST", "/stock", product, 200, ""}},
      {"invoices",
       {{"GET", "/invoice", "", 500, ""},
        {"POST", "/invoice", sale(3, "1", 1), 200, "false"},
        {"DELETE", "/invoice/1", "", 500, ""},
        {"GET", "/statistics", "", 500, ""}},
       {"POST", "/invoice", sale(3, "1", 1), 200, "true"}},
      {"invoicePositions",
       {{"POST", "/invoice", sale(4, "1", 1), 200, "false"}, {"DELETE", "/invoice/1", "", 500, ""}},
       {"POST", "/invoice", sale(4, "1", 1), 200, "true"}},
      {"taxes",
       {{"GET", "/tax", "", 500, ""},
        {"POST", "/tax", tax, 500, ""},
        {"DELETE", "/tax/0", "", 500, ""},
        {"GET", "/statistics", "", 500, ""}},
       {"POST", "/tax", tax, 200, ""}},
      {"discounts",
       {{"GET", "/discount", "", 500, ""},
        {"POST", "/discount", discount, 500, ""},
        {"DELETE", "/discount/0", "", 500, ""},
        {"GET", "/statistics", "", 500, ""}},
       {"POST", "/discount", discount, 200, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    const std::string before = file.value("SELECT group_concat(stockqty) FROM products") + " " +
                               file.value("SELECT group_concat(id) FROM invoices") + " " +
                               file.value("SELECT COUNT(*) FROM invoicePositions");
    // Renamed rather than dropped, so its rows come back with it.
    ASSERT_EQ(file.exec(std::string("ALTER TABLE ") + c.table + " RENAME TO away"), "");
    for (const Call& failing : c.failing) {
      HttpResponse answer = call(failing.method, failing.target, failing.body);
      EXPECT_EQ(answer.status, failing.status) << failing.method << " " << failing.target;
      EXPECT_EQ(answer.body, failing.answer) << failing.method << " " << failing.target;
    }
    EXPECT_TRUE(waitForLog(std::string("no such table: ") + c.table)) << log();
    int status = 0;
    ASSERT_TRUE(serverRunning(&status)) << "ended with " << status;
    EXPECT_EQ(get("/home").body, "true");
    ASSERT_EQ(file.exec(std::string("ALTER TABLE away RENAME TO ") + c.table), "");
    // Nothing that failed left a part of itself behind.
    EXPECT_EQ(file.value("SELECT group_concat(stockqty) FROM products") + " " +
                  file.value("SELECT group_concat(id) FROM invoices") + " " +
                  file.value("SELECT COUNT(*) FROM invoicePositions"),
              before);
    HttpResponse good = call(c.good.method, c.good.target, c.good.body);
    EXPECT_EQ(good.status, c.good.status) << c.good.method << " " << c.good.target;
    EXPECT_EQ(good.body, c.good.answer) << c.good.method << " " << c.good.target;
  }
  EXPECT_EQ(file.value("PRAGMA integrity_check"), "ok");
}

TEST_F(ServingFaults, UploadFolderMissingOrNotAFolderFailsTheUploadAndNothingIsLeft) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  const struct {
    const char* name;
    bool fileInItsPlace;
  } cases[] = {{"missing", false}, {"a file in its place", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(path("uploads"));
    if (c.fileInItsPlace) writeFile("uploads", "not a folder");
    HttpResponse answer = call("POST", "/upload/cake.png", "picture");
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.body, "");
    EXPECT_TRUE(waitForLog("Open file error ")) << log();
    int status = 0;
    ASSERT_TRUE(serverRunning(&status)) << "ended with " << status;
    if (c.fileInItsPlace) {
      EXPECT_EQ(readFile("uploads"), "not a folder");
    } else {
      EXPECT_FALSE(exists("uploads")) << "the server made the upload folder itself";
    }
    EXPECT_EQ(get("/home").body, "true");

    fs::remove_all(path("uploads"));
    makeFolder("uploads");
    EXPECT_EQ(call("POST", "/upload/cake.png", "picture").status, 200);
    EXPECT_EQ(readFile("uploads/cake.png"), "picture");
    EXPECT_EQ(entries("uploads"), std::vector<std::string>{"cake.png"});
  }
}

TEST_F(ServingFaults, ReadOnlyFilesRefuseWritesWhileReadsGoOn) {
  std::string reason;
  if (!fileModesBindTheServer(reason)) GTEST_SKIP() << reason;
  honourFileModes = true;
  ASSERT_NO_FATAL_FAILURE(startServer());
  SqlFile file(path("possum.db"));
  ASSERT_EQ(file.openError(), "");
  const std::string stock = file.value("SELECT stockqty FROM products WHERE id = '1'");

  const struct {
    const char* name;
    const char* readOnly;  // what is made read-only
  } cases[] = {{"database file", "possum.db"}, {"database folder", "."}};
  int64_t nextInvoice = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = fs::path(path(c.readOnly));
    const fs::perms mode = fs::status(target).permissions();
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::others_read);
    EXPECT_EQ(call("GET", "/stock").status, 200);
    EXPECT_EQ(call("GET", "/statistics").status, 200);
    EXPECT_EQ(call("POST", "/invoice", sale(nextInvoice, "1", 1)).body, "false");
    EXPECT_EQ(call("POST", "/stock", R"({"products":[{"id":"9","title":"Tea"}]})").status, 500);
    EXPECT_EQ(call("DELETE", "/tax/0").status, 500);
    int status = 0;
    ASSERT_TRUE(serverRunning(&status)) << "ended with " << status;
    fs::permissions(target, mode);

    EXPECT_EQ(file.value("SELECT COUNT(*) FROM invoices"), "0");
    EXPECT_EQ(file.value("SELECT COUNT(*) FROM products WHERE id = '9'"), "0");
    EXPECT_EQ(file.value("SELECT stockqty FROM products WHERE id = '1'"), stock);
    EXPECT_EQ(file.value("SELECT COUNT(*) FROM taxes"), "1");
    EXPECT_EQ(file.value("PRAGMA integrity_check"), "ok");
    ++nextInvoice;
  }
  EXPECT_TRUE(waitForLog("readonly database")) << log();
  EXPECT_EQ(call("POST", "/invoice", sale(nextInvoice, "1", 1)).body, "true");

  // An upload folder that may not be written.
  fs::permissions(path("uploads"), fs::perms::owner_read | fs::perms::owner_exec);
  HttpResponse upload = call("POST", "/upload/cake.png", "picture");
  EXPECT_EQ(upload.status, 500);
  EXPECT_TRUE(waitForLog("Open file error ")) << log();
  fs::permissions(path("uploads"), fs::perms::owner_all);
  EXPECT_EQ(entries("uploads"), std::vector<std::string>{});
  EXPECT_EQ(call("POST", "/upload/cake.png", "picture").status, 200);
  EXPECT_EQ(readFile("uploads/cake.png"), "picture");
}

TEST_F(ServingFaults, FileSizeLimitFailsTheUploadAndTheSaleWhole) {
  fileSizeLimit = 256 * 1024;
  ASSERT_NO_FATAL_FAILURE(startServer());
  expectFullDiskFailsWhole("uploads", "possum.db", "File too large", "disk I/O error");
}

TEST_F(ServingFaults, FullDiskFailsTheUploadAndTheSaleWhole) {
  // The first start's tables take about 320 KiB: what is left takes a small sale, not a large one.
  if (std::string reason = mountSmallDisk("disk", "448k"); !reason.empty())
    GTEST_SKIP() << "no small disk to fill: " << reason;
  makeFolder("disk/uploads");
  settings.database = "disk/possum.db";
  settings.uploadPath = "disk/uploads";
  ASSERT_NO_FATAL_FAILURE(startServer());
  expectFullDiskFailsWhole("disk/uploads", "disk/possum.db", "No space left on device",
                           "database or disk is full");
}

}  // namespace
}  // namespace possum::testing
