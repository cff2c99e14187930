// Start-up of the real binary: command line, configuration, first start and exit statuses.
#include <sstream>

#include "e2e/server_fixture.h"

namespace possum::testing {
namespace {

// The log's messages, without their date and time.
std::vector<std::string> messages(const std::string& log) {
  std::vector<std::string> out;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) out.push_back(line.size() > 20 ? line.substr(20) : line);
  return out;
}

class StartUp : public ServerFixture {};

TEST_F(StartUp, FirstStartLogsItsWholeSequence) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  std::vector<std::string> lines = messages(log());
  const std::vector<std::string> expected = {
      "Use server port:  " + std::to_string(port()),
      "Use database:  possum.db",
      "Use upload folder:  uploads",
      "No existing database found, create a new one",
      "Database successfully created",
      "Create products table", "Products table created",
      "Create taxes table...", "Taxes table created",
      "Create discounts table", "Discounts table created",
      "Create invoices table", "Invoices table created",
      "Create invoice positions table", "InvoicePositions table created",
      "Fill database with demo data",
      "Inserting product record", "Inserting product record", "Inserting product record",
      "Inserting product record", "Inserting tax record", "Inserting discount record",
      "Product:  1   Cake   2.99", "Product:  2   Cookie   1.99",
      "Product:  3   Burger   3.99", "Product:  4   Coke   1.75",
  };
  ASSERT_GE(lines.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + expected.size()), expected);

  // A second start on the same file logs only its settings before serving.
  stopServer();
  ASSERT_NO_FATAL_FAILURE(startServer());
  // The request's line goes out with its round, just after the answer.
  ASSERT_TRUE(waitForLog("Received a call to /home")) << log();
  lines = messages(log());
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[2], "Use upload folder:  uploads");
  EXPECT_EQ(lines[3], "Received a call to /home");
}

TEST_F(StartUp, ServesTheWebFolderTheConfigurationNames) {
  writeFile("www/index.html", "<p>the usual folder</p>");
  writeFile("site/index.html", "<p>the configured folder</p>");
  writeFile("site/js/main.js", "export {};");
  settings.extraYaml = "wwwpath: " + path("site") + "\n";
  ASSERT_NO_FATAL_FAILURE(startServer());
  EXPECT_TRUE(waitForLog("Use web folder:  " + path("site"))) << log();
  HttpResponse index = get("/", authorization());
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.body, "<p>the configured folder</p>");
  EXPECT_EQ(get("/js/main.js", authorization()).body, "export {};");
  EXPECT_EQ(get("/", "").status, 401);  // behind the same Basic authentication

  // Without the key, ./www beside the working folder, as it always was.
  stopServer();
  settings.extraYaml.clear();
  ASSERT_NO_FATAL_FAILURE(startServer());
  EXPECT_EQ(get("/", authorization()).body, "<p>the usual folder</p>");
  EXPECT_EQ(log().find("Use web folder"), std::string::npos);
}

TEST_F(StartUp, ExistingEmptyFileIsUsedUnchanged) {
  writeFile("possum.db", "");
  ASSERT_NO_FATAL_FAILURE(startServer());
  EXPECT_EQ(log().find("create a new one"), std::string::npos);
  HttpResponse stock = get("/stock", authorization());
  EXPECT_EQ(stock.status, 500);  // no tables: the store fails, the server goes on
  EXPECT_EQ(get("/home").status, 200);
}

TEST_F(StartUp, DatabaseThatCannotBeCreatedEndsWithStatus1) {
  makeFolder("a-folder.db");
  settings.database = "a-folder.db";
  RunResult run = runToExit({"-config", writeConfig()});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 1);
  std::vector<std::string> lines = messages(run.log);
  ASSERT_EQ(lines.size(), 5u) << run.log;
  EXPECT_EQ(lines[3], "No existing database found, create a new one");
  EXPECT_EQ(lines[4], "open a-folder.db: Is a directory");
}

TEST_F(StartUp, FailedFirstStartLeavesNoDatabaseBehind) {
  // A folder where the rollback journal of the database being built belongs: the file is
  // created, but no table can be.
  makeFolder("possum.db.new-journal");
  RunResult run = runToExit({"-config", writeConfig()});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 1) << run.log;
  EXPECT_NE(run.log.find("Database successfully created"), std::string::npos) << run.log;
  EXPECT_FALSE(exists("possum.db")) << run.log;
  EXPECT_FALSE(exists("possum.db.new")) << run.log;
}

TEST_F(StartUp, LeftoversOfAKilledFirstStartAreBuiltAgain) {
  writeFile("possum.db.new", "half a database");
  ASSERT_NO_FATAL_FAILURE(startServer());
  EXPECT_EQ(get("/statistics", authorization()).body,
            R"({"nrOfProducts":4,"nrOfInvoices":0,"nrOfTaxes":1,"nrOfDiscounts":1})");
  EXPECT_FALSE(exists("possum.db.new"));
}

TEST_F(StartUp, ConfigurationFallbacksAndTheirStatuses) {
  // No option and no example file: two lines, then exit status 0.
  RunResult none = runToExit({});
  ASSERT_TRUE(none.exited);
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(messages(none.log),
            (std::vector<std::string>{
                "Config file not found at:  " + path("exampleconfig.yaml"),
                "Using example config file instead, NOTE that data will be lost on container restart"}));

  // A quoted port is an error, whichever file was read.
  writeFile("bad.yaml", "serverport: \"8080\"\n");
  RunResult bad = runToExit({"-config", "bad.yaml"});
  EXPECT_EQ(bad.status, 0);
  EXPECT_EQ(messages(bad.log), std::vector<std::string>{"Error in config.yaml"});

  // A missing option file falls back to the example file in the working directory.
  writeConfig();
  writeFile("exampleconfig.yaml", readFile("config.yaml"));
  settings.database = "ignored.db";
  RunResult fallback = runToExit({"--config=conf/missing.yaml", "-config", "conf/missing.yaml"},
                                 std::chrono::seconds{3});
  EXPECT_FALSE(fallback.exited);  // it serves until killed
  std::vector<std::string> lines = messages(fallback.log);
  ASSERT_GE(lines.size(), 3u) << fallback.log;
  EXPECT_EQ(lines[0], "Config file not found at:  " + path("conf/missing.yaml"));
  EXPECT_EQ(lines[2], "Use server port:  " + std::to_string(port()));
}

TEST_F(StartUp, ConfigurationThatIsNotYamlEndsWithStatus0AndTouchesNoDatabase) {
  const struct {
    const char* name;
    const char* yaml;
  } cases[] = {
      {"quote left open", "database: \"unterminated\n"},
      {"tab for indentation", "database:\n\tshop.db\n"},
      {"key without colon", "database: shop.db\nserverport\n"},
      {"password without colon behind an anchor", "database: shop.db\nuser: admin\n&p password\n"},
      {"password named twice, the last empty", "database: shop.db\npassword: s3cret\npassword:\n"},
      {"no password at all", "database: shop.db\nuser: admin\n"},
      {"no user at all", "database: shop.db\npassword: s3cret\n"},
  };
  for (const auto& c : cases) {
    writeFile("bad.yaml", c.yaml);
    // A server that does start serves until it is killed at the limit.
    RunResult run = runToExit({"-config", "bad.yaml"}, std::chrono::seconds{10});
    EXPECT_TRUE(run.exited) << c.name;
    EXPECT_EQ(run.status, 0) << c.name;
    EXPECT_EQ(messages(run.log), std::vector<std::string>{"Error in config.yaml"}) << c.name;
    EXPECT_FALSE(exists("unterminated ")) << c.name;
    EXPECT_FALSE(exists("shop.db")) << c.name;
  }
}

TEST_F(StartUp, BadCommandLineEndsWithStatus2AndTheUsage) {
  RunResult run = runToExit({"-port", "1"});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.log.find("flag provided but not defined: -port\nUsage of "), std::string::npos);
  EXPECT_NE(run.log.find(":\n  -config string\n    \tabsolute configuration yaml file path "
                         "(default \"./exampleconfig.yaml\")\n"),
            std::string::npos);
  RunResult help = runToExit({"-h"});
  EXPECT_EQ(help.status, 2);
  EXPECT_EQ(help.log.rfind("Usage of ", 0), 0u);
}

}  // namespace
}  // namespace possum::testing
