// Start-up: parses the command line, loads the configuration, prepares the database on a first
// start, registers the routes and serves. The only file that knows every layer.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/command_line.h"
#include "core/config.h"
#include "core/files.h"
#include "core/log.h"
#include "database/first_start.h"
#include "database/postgres.h"
#include "database/postgres_database.h"
#include "database/sqlite_database.h"
#include "http/router.h"
#include "http/server.h"
#include "shop/routes.h"
#include "shop/upload_handler.h"

using namespace possum;

int main(int argc, char** argv) {
  // A file that reaches the process's size limit must fail the one write, which its caller
  // reports (an upload answers 500, a sale rolls back), instead of ending the whole till.
  ::signal(SIGXFSZ, SIG_IGN);
  std::vector<std::string> args(argv, argv + argc);
  CommandLineResult commandLine = parseCommandLine(args);
  if (!commandLine.ok) {
    std::fputs(commandLine.message.c_str(), stderr);
    return 2;
  }
  configFilePath = commandLine.values.configPath;
  if (!readConfig()) return 0;

  log("Use server port: ", config.ServerPort);
  const bool onPostgres = !config.Postgres.empty();
  if (onPostgres) {
    // Never the password: the log shows it as ***.
    log("Use database: ", "PostgreSQL " + describeConnectionString(config.Postgres));
  } else {
    log("Use database: ", config.Database);
  }
  log("Use upload folder: ", config.UploadPath);

  // The session a first start built the database on stays open, idle, while serving.
  std::optional<Session> firstStart;
  std::unique_ptr<Database> database;
  if (onPostgres) {
    if (std::optional<std::string> error = connectionStringError(config.Postgres)) {
      log("Error in the postgres connection string: ", *error);
      return 1;
    }
    auto postgres = std::make_unique<PostgresDatabase>(config.Postgres);
    if (!preparePostgresDatabase(*postgres)) return 1;
    database = std::move(postgres);
  } else {
    if (!fileExists(config.Database)) {
      firstStart = createNewDatabase(config.Database);
      if (!firstStart) return 1;
    }
    database = std::make_unique<SqliteDatabase>(config.Database);
  }

  shop::removeUnfinishedUploads(config.UploadPath);

  const shop::Shop shop{*database, config.UploadPath, "./www"};
  http::Router router;
  if (!shop::registerRoutes(router, shop, {config.User, config.Password})) return 1;

  http::ServerSettings settings;
  settings.port = config.ServerPort;
  settings.maxBodySize = config.MaxBodySize;
  settings.requestTimeout = std::chrono::seconds(config.RequestTimeout);
  settings.idleTimeout = std::chrono::seconds(config.IdleTimeout);
  std::string error = http::listenAndServe(settings, router.handler());
  firstStart.reset();
  log(error);
  return 2;
}
