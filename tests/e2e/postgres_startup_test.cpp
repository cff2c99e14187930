// Start-up and serving on PostgreSQL: the log names the engine and where without the password,
// a connection string that is malformed or names no reachable server ends the start with
// status 1, a database with the shop's tables is used as it is, and a database that goes away
// while serving fails only the requests that meet it. libpq is loaded only for PostgreSQL: a
// server that cannot load it refuses to start on PostgreSQL and never misses it on SQLite.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "e2e/not_libpq.h"
#include "e2e/postgres_fixture.h"

namespace possum::testing {
namespace {

class PostgresStartUp : public PostgresServerFixture {
 protected:
  // The test server's port, read from its connection string.
  std::string serverPort() const {
    std::istringstream words(testPostgres());
    for (std::string word; words >> word;)
      if (word.rfind("port=", 0) == 0) return word.substr(5);
    return "5432";
  }
};

TEST_F(PostgresStartUp, TheLogNamesTheEngineAndWhereButNeverThePassword) {
  const struct {
    std::string conninfo;
    std::string logged;
  } cases[] = {
      {database_->conninfo() + " password=kw-Secret-1",
       "Use database:  PostgreSQL host=127.0.0.1 port=" + serverPort() +
           " dbname=" + database_->name() + " user=postgres password=***"},
      {"postgresql://postgres:uri-Secret-2@127.0.0.1:" + serverPort() + "/" + database_->name(),
       "Use database:  PostgreSQL host=127.0.0.1 port=" + serverPort() +
           " dbname=" + database_->name() + " user=postgres password=***"},
      {"postgresql://postgres@127.0.0.1:" + serverPort() + "/" + database_->name() +
           "?password=query-Secret-3&application_name=till",
       "Use database:  PostgreSQL host=127.0.0.1 port=" + serverPort() +
           " dbname=" + database_->name() + " user=postgres password=*** application_name=till"},
      {database_->conninfo() + " sslpassword=ssl-Secret-4",
       "Use database:  PostgreSQL host=127.0.0.1 port=" + serverPort() +
           " dbname=" + database_->name() + " user=postgres sslpassword=***"},
  };
  for (const auto& c : cases) {
    usePostgres(c.conninfo);
    ASSERT_NO_FATAL_FAILURE(startServer()) << c.conninfo;
    const std::string text = log();
    EXPECT_NE(text.find(c.logged + "\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Secret"), std::string::npos) << text;
    EXPECT_EQ(get("/statistics", authorization()).body,
              R"({"nrOfProducts":4,"nrOfInvoices":0,"nrOfTaxes":1,"nrOfDiscounts":1})");
    stopServer();
  }
}

TEST_F(PostgresStartUp, MalformedOrUnreachableConnectionStringEndsWithStatus1) {
  const std::string unreachable = "host=127.0.0.1 port=" + std::to_string(unusedLoopbackPort());
  const struct {
    std::string conninfo;
    std::string logged;
  } cases[] = {
      {"host=127.0.0.1 password=two Secret-words", "Error in the postgres connection string: "},
      {"host=127.0.0.1 password='Secret-unterminated", "Error in the postgres connection string: "},
      {"postgresql://postgres:Secret-pw@[::1:5432/shop",
       "Error in the postgres connection string: "},
      {"postgresql://postgres:pw@Secret-tail@127.0.0.1:" + serverPort() + "/shop",
       "Error in the postgres connection string:  the URI's user or password holds an \"@\""},
      {"host=127.0.0.1 nosuchoption=Secret-x",
       "Error in the postgres connection string:  invalid connection option \"***\""},
      {unreachable + " dbname=shop user=possum password=Secret-unreachable",
       "Cannot connect to the PostgreSQL database:  connection to server at \"127.0.0.1\", port "},
      {database_->conninfo() + " user=no_such_role password=Secret-role",
       "Cannot connect to the PostgreSQL database:  connection to server at \"127.0.0.1\", port "},
  };
  for (const auto& c : cases) {
    usePostgres(c.conninfo);
    RunResult run = runToExit({"-config", writeConfig()}, std::chrono::seconds(30));
    EXPECT_TRUE(run.exited) << c.conninfo;
    EXPECT_EQ(run.status, 1) << c.conninfo << "\n" << run.log;
    EXPECT_NE(run.log.find(c.logged), std::string::npos) << c.conninfo << "\n" << run.log;
    EXPECT_EQ(run.log.find("Secret"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("Received a call"), std::string::npos);
  }
}

TEST_F(PostgresStartUp, ADatabaseWithTheShopsTablesIsUsedAsItIs) {
  usePostgres(database_->conninfo());
  ASSERT_NO_FATAL_FAILURE(startServer());
  HttpResponse removed = send("DELETE /stock/1 HTTP/1.1\r\nHost: x\r\n" + authorization() +
                              "Content-Length: 0\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(removed.status, 200);
  stopServer();
  ASSERT_NO_FATAL_FAILURE(startServer());
  EXPECT_EQ(log().find("No shop tables found"), std::string::npos) << log();
  EXPECT_EQ(log().find("Inserting"), std::string::npos) << log();
  EXPECT_EQ(database_->query("SELECT count(*) FROM products"), std::vector<std::string>{"3"});
}

TEST_F(PostgresStartUp, ADatabaseThatGoesAwayFailsOnlyTheRequestsThatMeetItAndServiceReturns) {
  usePostgres(database_->conninfo());
  ASSERT_NO_FATAL_FAILURE(startServer());
  const std::string sale = R"({"invoices":[{"id":1,"positions":[{"productId":"1","qty":1}]}]})";
  ASSERT_EQ(call("GET", "/tax", "").status, 200);  // the pool holds a connection now

  // Every connection of the server is ended, as a restart of the database server ends them.
  const std::string admin = testPostgres();
  const std::string terminate =
      "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
      "WHERE datname = '" +
      database_->name() + "'";
  const std::string remaining =
      "SELECT count(*) FROM pg_stat_activity WHERE datname = '" + database_->name() + "'";
  // The server's backends end a moment after they are told to.
  auto endConnections = [&] {
    postgresQuery(admin, terminate);
    for (int i = 0; i < 200 && postgresQuery(admin, remaining) != std::vector<std::string>{"0"};
         ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
  };
  endConnections();
  EXPECT_EQ(call("GET", "/tax", "").status, 200) << "a broken idle connection is replaced";

  // The database refuses every connection: requests fail, the server goes on.
  postgresQuery(admin, "ALTER DATABASE " + database_->name() + " ALLOW_CONNECTIONS false");
  endConnections();
  const struct {
    const char* method;
    const char* target;
    std::string body;
    int status;
    const char* answer;
  } failing[] = {
      {"GET", "/stock", "", 500, ""},
      {"GET", "/invoice", "", 500, ""},
      {"POST", "/invoice", sale, 200, "false"},
      {"POST", "/tax", R"({"taxes":[{"id":4,"name":"x","percentage":0.1}]})", 500, ""},
      {"DELETE", "/stock/1", "", 500, ""},
      {"GET", "/home", "", 200, "true"},
  };
  for (const auto& f : failing) {
    HttpResponse answer = call(f.method, f.target, f.body);
    EXPECT_EQ(answer.status, f.status) << f.method << " " << f.target;
    EXPECT_EQ(answer.body, f.answer) << f.method << " " << f.target;
  }
  EXPECT_TRUE(waitForLog("is not currently accepting connections"));
  EXPECT_TRUE(serverRunning());

  // Back again: served as before, and nothing of the failed requests was stored.
  postgresQuery(admin, "ALTER DATABASE " + database_->name() + " ALLOW_CONNECTIONS true");
  EXPECT_EQ(call("POST", "/invoice", sale).body, "true");
  EXPECT_EQ(call("GET", "/statistics", "").body,
            R"({"nrOfProducts":4,"nrOfInvoices":1,"nrOfTaxes":1,"nrOfDiscounts":1})");
}

// PostgreSQL's text cannot hold the character NUL, which a JSON body can carry as \u0000:
// such a value fails its store whole (SQLite would keep it) and is never stored cut short.
TEST_F(PostgresStartUp, ATextHoldingNulFailsItsStoreWhole) {
  usePostgres(database_->conninfo());
  ASSERT_NO_FATAL_FAILURE(startServer());
  const struct {
    const char* target;
    const char* body;
    int status;
    const char* answer;
  } cases[] = {
      {"/stock", R"({"products":[{"id":"7","title":"a\u0000b"}]})", 500, ""},
      {"/tax", R"({"taxes":[{"id":7,"name":"\u0000"}]})", 500, ""},
      {"/invoice",
       R"({"invoices":[{"id":7,"positions":[{"productId":"1","qty":1,"orderComment":"x\u0000"}]}]})",
       200, "false"},
  };
  for (const auto& c : cases) {
    HttpResponse answer = call("POST", c.target, c.body);
    EXPECT_EQ(answer.status, c.status) << c.body;
    EXPECT_EQ(answer.body, c.answer) << c.body;
  }
  EXPECT_TRUE(waitForLog("PostgreSQL text cannot hold the character NUL"));
  EXPECT_EQ(call("GET", "/statistics", "").body,
            R"({"nrOfProducts":4,"nrOfInvoices":0,"nrOfTaxes":1,"nrOfDiscounts":1})");
  EXPECT_EQ(database_->query("SELECT stockqty FROM products WHERE id = '1'"),
            std::vector<std::string>{"100"});
}

// Needs no PostgreSQL server: nothing gets as far as connecting.
class WithoutLibpq : public ServerFixture {
 protected:
  // The log lines that hold `text`.
  static std::vector<std::string> linesWith(const std::string& log, const std::string& text) {
    std::vector<std::string> found;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
      if (line.find(text) != std::string::npos) found.push_back(line);
    return found;
  }
};

TEST_F(WithoutLibpq, AServerOnPostgresRefusesToStartWithOneLineAndStatus1) {
  settings.extraYaml = "postgres: 'host=127.0.0.1 port=1 dbname=shop password=Secret-pw'\n";
  for (const NotLibpq& c : notLibpqCases(path("libraries"))) {
    ASSERT_TRUE(std::filesystem::exists(c.folder + "/libpq.so.5")) << c.kind << ": " << c.folder;
    LibraryPathForChildren libraryPath(c.folder);
    RunResult run = runToExit({"-config", writeConfig()}, std::chrono::seconds(30));
    EXPECT_TRUE(run.exited) << c.kind;
    EXPECT_EQ(run.status, 1) << c.kind << "\n" << run.log;
    const std::vector<std::string> lines = linesWith(run.log, "libpq");
    ASSERT_EQ(lines.size(), 1u) << c.kind << "\n" << run.log;
    EXPECT_NE(lines[0].find("Cannot load the PostgreSQL client library libpq.so.5: "),
              std::string::npos)
        << c.kind << "\n" << run.log;
    EXPECT_NE(lines[0].find(c.reason), std::string::npos) << c.kind << "\n" << run.log;
    EXPECT_EQ(run.log.find("Use database:"), std::string::npos) << c.kind << "\n" << run.log;
    EXPECT_EQ(run.log.find("Secret"), std::string::npos) << run.log;
  }
}

TEST_F(WithoutLibpq, AServerOnSQLiteNeverLoadsIt) {
  for (const NotLibpq& c : notLibpqCases(path("libraries"))) {
    ASSERT_TRUE(std::filesystem::exists(c.folder + "/libpq.so.5")) << c.kind << ": " << c.folder;
    LibraryPathForChildren libraryPath(c.folder);
    ASSERT_NO_FATAL_FAILURE(startServer()) << c.kind;
    EXPECT_EQ(get("/statistics", authorization()).status, 200) << c.kind;
    std::ifstream maps("/proc/" + std::to_string(serverPid()) + "/maps");
    const std::string mapped{std::istreambuf_iterator<char>(maps), {}};
    ASSERT_FALSE(mapped.empty()) << c.kind;
    EXPECT_EQ(mapped.find("libpq"), std::string::npos) << c.kind << "\n" << mapped;
    stopServer();
  }
}

}  // namespace
}  // namespace possum::testing
