// Kept handles answer as fresh ones would: whatever another program does to the database file
// between two requests (changes rows, drops or remakes a table, replaces, removes or restores
// the file, holds a lock for a moment), the answers of a database whose handles were kept are
// those of a database that opens its first handle only now.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/json_writer.h"
#include "core/records.h"
#include "database/demo_data.h"
#include "database/invoice_store.h"
#include "database/product_store.h"
#include "database/rate_store.h"
#include "database/schema.h"
#include "database/sqlite.h"
#include "database/sqlite_database.h"
#include "database/statistics.h"
#include "support/database_fixture.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace possum {
namespace {

using testing::eventually;
using testing::LogCapture;
using testing::openSession;
using testing::TempDir;

// Starts the sqlite3 program on `path` with `script` as its input; returns its process id.
pid_t startSqlite3(const std::string& path, const std::string& script, const std::string& scriptFile) {
  std::ofstream(scriptFile) << script;
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int in = ::open(scriptFile.c_str(), O_RDONLY);
    int null = ::open("/dev/null", O_WRONLY);
    if (in < 0 || null < 0) ::_exit(126);
    ::dup2(in, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::execlp("sqlite3", "sqlite3", "-bail", path.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

int waitFor(pid_t pid) {
  int status = 0;
  if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class KeptHandles : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    LogCapture quiet;
    Session session = openSession(path_);
    ASSERT_TRUE(createTables(session) && createDemoData(session));
    ASSERT_TRUE(insertTax(session, 1, "VAT 19", "0.19"));
    ASSERT_TRUE(insertTax(session, 2, "VAT 7", "0.07"));
  }

  // Runs SQL on the file in another process, as another program would.
  void elsewhere(const std::string& file, const std::string& sql) {
    ASSERT_EQ(waitFor(startSqlite3(file, sql + "\n", dir_.file("script.sql"))), 0) << sql;
  }

  // What the shop's reads answer on `database`: each listing's JSON or its failure, and the
  // log lines the stores wrote.
  static std::string answers(Database& database) {
    LogCapture log;
    std::string out;
    auto add = [&](const char* what, bool ok, const EncodedJson& json) {
      out += what;
      out += ok ? ": " + json.text + json.error : ": failed";
      out += '\n';
    };
    {
      Session session = database.read();
      Statistic statistic;
      bool ok = loadStatistic(session, statistic);
      add("statistics", ok, encodeJson(statistic));
      Stock stock;
      ok = loadProducts(session, stock, 100, 0);
      add("stock", ok, encodeJson(stock));
    }
    {
      Session session = database.read();
      Taxes taxes;
      bool ok = loadTaxes(session, taxes);
      add("taxes", ok, encodeJson(taxes));
      Invoices invoices;
      ok = loadInvoices(session, invoices, 100, 0);
      add("invoices", ok, encodeJson(invoices));
    }
    for (const std::string& line : log.lines()) out += "log: " + line + '\n';
    return out;
  }

  // What a database that has kept no handle yet answers now.
  std::string freshAnswers() {
    SqliteDatabase fresh(path_);
    return answers(fresh);
  }

  TempDir dir_{"kept"};
  std::string path_ = dir_.file("shop.db");
};

struct FileChange {
  const char* name;
  // Done to the file at `path` while the database under test keeps its handles.
  std::function<void(KeptHandles& test, const std::string& path)> change;
  bool changesAnswers;
};

TEST_F(KeptHandles, AnswerAsAFreshHandleAfterAnotherProgramChangedTheFile) {
  namespace fs = std::filesystem;
  const std::string copy = dir_.file("copy.db");
  const FileChange cases[] = {
      {"rows changed",
       [](KeptHandles& t, const std::string& path) {
         t.elsewhere(path, "UPDATE taxes SET name = 'Changed elsewhere' WHERE id = 2;"
                           "DELETE FROM products WHERE rowid = (SELECT min(rowid) FROM products);");
       },
       true},
      {"a table dropped",
       [](KeptHandles& t, const std::string& path) { t.elsewhere(path, "DROP TABLE taxes;"); },
       true},
      {"two tables dropped",
       [](KeptHandles& t, const std::string& path) {
         t.elsewhere(path, "DROP TABLE taxes; DROP TABLE discounts;");
       },
       true},
      {"a table dropped and made again with its columns in another order",
       [](KeptHandles& t, const std::string& path) {
         t.elsewhere(path, "DROP TABLE taxes;"
                           "CREATE TABLE taxes (percentage TEXT, name TEXT, id INTEGER PRIMARY KEY);"
                           "INSERT INTO taxes VALUES ('0.5', 'Made again', 7);");
       },
       true},
      {"an index made",
       [](KeptHandles& t, const std::string& path) {
         t.elsewhere(path, "CREATE INDEX byName ON taxes(name);");
       },
       false},
      {"the file replaced by another through a rename",
       [&](KeptHandles& t, const std::string& path) {
         fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
         t.elsewhere(copy, "UPDATE taxes SET name = 'From the other file';");
         fs::rename(copy, path);
       },
       true},
      {"another state copied over the file in place",
       [&](KeptHandles& t, const std::string& path) {
         fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
         t.elsewhere(copy, "UPDATE taxes SET name = 'Copied over';");
         fs::copy_file(copy, path, fs::copy_options::overwrite_existing);
       },
       true},
      {"the file removed",
       [](KeptHandles&, const std::string& path) { fs::remove(path); },
       true},
      {"the file renamed away",
       [](KeptHandles&, const std::string& path) { fs::rename(path, path + ".away"); },
       true},
      {"the file removed and restored from a copy",
       [&](KeptHandles&, const std::string& path) {
         fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
         fs::remove(path);
         fs::rename(copy, path);
       },
       false},
  };
  const std::string original = dir_.file("original.db");
  fs::copy_file(path_, original);
  for (const FileChange& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path_ + ".away");
    fs::copy_file(original, path_, fs::copy_options::overwrite_existing);
    SqliteDatabase kept(path_);
    {
      // Two handles kept, one of them with the stores' statements prepared.
      Session first = kept.read();
      Session second = kept.read();
    }
    const std::string before = answers(kept);
    ASSERT_EQ(kept.keptHandles(), 2u);
    ASSERT_EQ(before, freshAnswers());

    c.change(*this, path_);
    const std::string after = answers(kept);
    EXPECT_EQ(after, freshAnswers());
    // Handles kept after the change answer the same again.
    EXPECT_EQ(answers(kept), after);
    if (c.changesAnswers) {
      EXPECT_NE(after, before);
    } else {
      EXPECT_EQ(after, before);
    }
  }
}

TEST_F(KeptHandles, WritesGoToTheFileThePathLeadsToNow) {
  namespace fs = std::filesystem;
  SqliteDatabase kept(path_);
  (void)answers(kept);
  const std::string other = dir_.file("other.db");
  fs::copy_file(path_, other);
  fs::rename(other, path_);
  LogCapture quiet;
  {
    Session session = kept.write();
    ASSERT_TRUE(insertTax(session, 99, "Written after the rename", "0.5"));
  }
  Session fresh = openSession(path_);
  Taxes taxes;
  ASSERT_TRUE(loadTaxes(fresh, taxes));
  ASSERT_TRUE(taxes.Taxes);
  EXPECT_EQ(taxes.Taxes->back().ID, 99);
  EXPECT_EQ(taxes.Taxes->back().Name, "Written after the rename");
}

TEST_F(KeptHandles, WritesMeetTheFilesPermissionsAsAFreshHandleWould) {
  namespace fs = std::filesystem;
  SqliteDatabase kept(path_);
  LogCapture quiet;
  auto write = [](Database& database, int64_t id) {
    Session session = database.write();
    return insertTax(session, id, "Written", "0.1");
  };
  ASSERT_TRUE(write(kept, 10));
  ASSERT_EQ(kept.keptHandles(), 1u);
  const fs::perms mode = fs::status(path_).permissions();
  fs::permissions(path_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const bool writable = ::access(path_.c_str(), W_OK) == 0;  // as root it stays writable
  SqliteDatabase fresh(path_);
  EXPECT_EQ(write(fresh, 11), writable);
  EXPECT_EQ(write(kept, 12), writable);
  fs::permissions(path_, mode);
  // The handle that could only read is not kept: writing works again at once.
  EXPECT_TRUE(write(kept, 13));
  EXPECT_TRUE(write(fresh, 14));
}

TEST_F(KeptHandles, AReadWaitsForALockAnotherProgramHoldsAndThenAnswers) {
  SqliteDatabase kept(path_);
  const std::string before = answers(kept);
  ASSERT_EQ(kept.keptHandles(), 1u);
  const std::string marker = dir_.file("locked");
  const pid_t holder = startSqlite3(path_,
                                    "BEGIN EXCLUSIVE;\n"
                                    "UPDATE taxes SET name = 'Written under the lock';\n"
                                    ".shell touch " + marker + "\n"
                                    ".shell sleep 0.3\n"
                                    "COMMIT;\n",
                                    dir_.file("script.sql"));
  ASSERT_GT(holder, 0);
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(marker); }));
  // The exclusive lock is held now: the read waits for the commit instead of failing.
  const std::string during = answers(kept);
  EXPECT_EQ(waitFor(holder), 0);
  EXPECT_NE(during.find("Written under the lock"), std::string::npos) << during;
  EXPECT_EQ(during.find("locked"), std::string::npos) << during;
  EXPECT_EQ(during, freshAnswers());
  EXPECT_NE(during, before);
}

}  // namespace
}  // namespace possum
