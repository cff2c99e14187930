// Moving a shop from its SQLite file to PostgreSQL with possum-move-shop: after a day of
// business on SQLite, the moved shop answers every listing with the same bytes on PostgreSQL,
// goes on from there (new products at the end, new positions with new ids), and a move that
// cannot be made leaves the PostgreSQL database as it was.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "e2e/not_libpq.h"
#include "e2e/postgres_fixture.h"

namespace possum::testing {
namespace {

class MoveShop : public PostgresServerFixture {
 protected:
  // Runs possum-move-shop, which is built beside possum, and returns its exit status; its
  // log goes to move.log in the test folder.
  int moveShop(const std::string& file, const std::string& conninfo) {
    const std::string binary =
        (std::filesystem::path(std::getenv("POSSUM_BINARY")).parent_path() / "possum-move-shop")
            .string();
    std::string program = binary, source = file, target = conninfo;
    char* argv[] = {program.data(), source.data(), target.data(), nullptr};
    const std::string logFile = path("move.log");
    int errFd = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(errFd, 2);
      ::execv(argv[0], argv);
      ::_exit(127);
    }
    ::close(errFd);
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  }

  // Every listing of the shop, whole.
  std::vector<std::string> listings() const {
    std::vector<std::string> bodies;
    for (const char* target :
         {"/stock?pageSize=-1", "/stock?page=2&pageSize=3", "/invoice?pageSize=-1",
          "/invoice?page=2&pageSize=2", "/tax", "/discount", "/statistics"}) {
      HttpResponse answer = call("GET", target);
      bodies.push_back(std::to_string(answer.status) + " " + target + " " + answer.body);
    }
    return bodies;
  }
};

TEST_F(MoveShop, TheMovedShopListsEveryRowInTheSameOrder) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  const struct {
    const char* method;
    const char* target;
    const char* body;
  } day[] = {
      {"POST", "/stock",
       R"({"products":[{"id":"9","title":"Tea","price":1.2,"stockqty":40},{"id":"8","title":"Pie \"apple\"","description":"Ünïcode","price":4}]})"},
      {"POST", "/stock",
       R"({"products":[{"id":"2","title":"Cookie XL","price":2.49,"stockqty":12.5}]})"},
      {"DELETE", "/stock/3", ""},
      {"POST", "/invoice",
       R"({"invoices":[{"id":11,"date":"d","total":3.5,"customer":{"name":"A"},"positions":[{"productId":"9","qty":2},{"productId":"2","qty":0.5}]},{"id":12,"positions":[{"productId":"1","qty":1}]}]})"},
      {"POST", "/invoice", R"({"invoices":[{"id":13,"positions":[{"productId":"4","qty":3}]}]})"},
      {"DELETE", "/invoice/12", ""},
      {"POST", "/tax", R"({"taxes":[{"id":5,"name":"Reduced","percentage":0.07}]})"},
      {"POST", "/discount", R"({"discounts":[{"id":-1,"name":"Staff","percentage":0.1}]})"},
  };
  for (const auto& step : day) {
    ASSERT_EQ(call(step.method, step.target, step.body).status, 200)
        << step.method << " " << step.target;
  }
  const std::vector<std::string> before = listings();
  stopServer();

  ASSERT_EQ(moveShop(path("possum.db"), database_->conninfo()), 0) << readFile("move.log");
  EXPECT_NE(readFile("move.log").find("Copied 5 rows of products"), std::string::npos)
      << readFile("move.log");

  usePostgres(database_->conninfo());
  ASSERT_NO_FATAL_FAILURE(startServer());
  EXPECT_EQ(log().find("No shop tables found"), std::string::npos);
  const std::vector<std::string> after = listings();
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i], before[i]);
  EXPECT_EQ(database_->query("SELECT count(*) FROM invoicePositions"),
            std::vector<std::string>{"3"});

  // The shop goes on: a product stored now comes last, a sale's positions get new ids.
  ASSERT_EQ(call("POST", "/stock", R"({"products":[{"id":"1","title":"Cake"}]})").status, 200);
  EXPECT_NE(call("GET", "/stock?page=5&pageSize=1").body.find(R"([{"id":"1","title":"Cake",)"),
            std::string::npos);
  EXPECT_EQ(call("POST", "/invoice",
                 R"({"invoices":[{"id":14,"positions":[{"productId":"4","qty":1}]}]})")
                .body,
            "true");
  EXPECT_EQ(database_->query("SELECT count(DISTINCT id) FROM invoicePositions"),
            std::vector<std::string>{"4"});
}

TEST_F(MoveShop, AMoveThatCannotBeMadeLeavesTheDatabaseAsItWas) {
  ASSERT_NO_FATAL_FAILURE(startServer());  // makes possum.db with the example shop
  stopServer();
  const std::string noTables = "SELECT count(*) FROM pg_tables WHERE schemaname = 'public'";

  EXPECT_EQ(moveShop(path("missing.db"), database_->conninfo()), 1);
  EXPECT_NE(readFile("move.log").find("Cannot open the SQLite file"), std::string::npos)
      << readFile("move.log");
  EXPECT_FALSE(exists("missing.db"));
  EXPECT_EQ(database_->query(noTables), std::vector<std::string>{"0"});

  // Without libpq the tool says so, and moves nothing.
  for (const NotLibpq& c : notLibpqCases(path("libraries"))) {
    ASSERT_TRUE(std::filesystem::exists(c.folder + "/libpq.so.5")) << c.kind << ": " << c.folder;
    LibraryPathForChildren libraryPath(c.folder);
    EXPECT_EQ(moveShop(path("possum.db"), database_->conninfo()), 1) << c.kind;
    const std::string log = readFile("move.log");
    EXPECT_NE(log.find("Cannot load the PostgreSQL client library libpq.so.5: "),
              std::string::npos)
        << c.kind << "\n" << log;
    EXPECT_NE(log.find(c.reason), std::string::npos) << c.kind << "\n" << log;
    EXPECT_EQ(database_->query(noTables), std::vector<std::string>{"0"}) << c.kind;
  }

  // A row PostgreSQL refuses (an integer column holding a word, which SQLite keeps) fails the
  // whole move, the tables made for it included.
  std::filesystem::copy_file(path("possum.db"), path("broken.db"));
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path("broken.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "UPDATE products SET tax = 'none' WHERE id = '4'", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  EXPECT_EQ(moveShop(path("broken.db"), database_->conninfo()), 1);
  EXPECT_NE(readFile("move.log").find("Cannot copy row 4 of products"), std::string::npos)
      << readFile("move.log");
  EXPECT_EQ(database_->query(noTables), std::vector<std::string>{"0"});

  ASSERT_EQ(moveShop(path("possum.db"), database_->conninfo()), 0) << readFile("move.log");
  EXPECT_EQ(database_->query("SELECT count(*) FROM products"), std::vector<std::string>{"4"});

  // Into a database that holds a shop already: refused, and the shop there is untouched.
  EXPECT_EQ(moveShop(path("possum.db"), database_->conninfo()), 1);
  EXPECT_NE(readFile("move.log").find("holds a shop already"), std::string::npos)
      << readFile("move.log");
  EXPECT_EQ(database_->query("SELECT count(*) FROM products"), std::vector<std::string>{"4"});

  EXPECT_EQ(moveShop(path("possum.db"), "host=127.0.0.1 password='Secret"), 1);
  EXPECT_EQ(readFile("move.log").find("Secret"), std::string::npos) << readFile("move.log");
}

}  // namespace
}  // namespace possum::testing
