// Start-up: parses the command line, loads the configuration, prepares the database on a first
// start, registers the routes and serves. The only file that knows every layer.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/command_line.h"
#include "core/config.h"
#include "core/files.h"
#include "core/log.h"
#include "database/demo_data.h"
#include "database/schema.h"
#include "database/sqlite.h"
#include "http/basic_auth.h"
#include "http/home_handler.h"
#include "http/invoice_handler.h"
#include "http/rate_handlers.h"
#include "http/router.h"
#include "http/server.h"
#include "http/static_files.h"
#include "http/statistics_handler.h"
#include "http/stock_handler.h"
#include "http/upload_handler.h"

using namespace possum;

namespace {

constexpr const char* kRealm = "Please use basic authentication for this site";

// Creates the file, the tables and the example data of a new database. The database is built
// beside its final name and renamed into place once whole, so neither a failure nor a kill in
// the middle leaves a half-made database that the next start would take as existing. The
// returned handle stays open, idle, for the process's life.
std::optional<Db> prepareNewDatabase(const std::string& path) {
  log("No existing database found, create a new one");
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    log("open " + path + ": " + std::strerror(errno));
    return std::nullopt;
  }
  ::close(fd);
  log("Database successfully created");
  const std::string building = path + ".new";
  ::unlink(building.c_str());  // left over from a start that was killed
  ::unlink(path.c_str());
  {
    Db db(building);
    if (createTables(db) && createDemoData(db) && displayProducts(db)) {
      if (::rename(building.c_str(), path.c_str()) == 0) return db;
      log("rename " + building + " " + path + ": " + std::strerror(errno));
    }
  }  // closed before its file goes
  ::unlink(building.c_str());
  return std::nullopt;
}

void registerRoutes(http::Router& router) {
  auto guarded = [](http::Handler handler) {
    return http::BasicAuth(std::move(handler), config.User, config.Password, kRealm);
  };
  router.add("/home", http::handleHome);
  router.add("/stock/", guarded(http::handleStock));
  router.add("/stock", guarded(http::handleStock));
  router.add("/invoice", guarded(http::handleInvoice));
  router.add("/invoice/", guarded(http::handleInvoice));
  router.add("/tax/", guarded(http::handleTax));
  router.add("/tax", guarded(http::handleTaxes));
  router.add("/discount/", guarded(http::handleDiscount));
  router.add("/discount", guarded(http::handleDiscounts));
  router.add("/statistics", guarded(http::handleStatistics));
  router.add("/upload/", guarded(http::handleUpload));
  router.add("/", guarded(http::fileServer("./www")));
}

}  // namespace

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
  log("Use database: ", config.Database);
  log("Use upload folder: ", config.UploadPath);

  std::optional<Db> firstStartHandle;
  if (!fileExists(config.Database)) {
    firstStartHandle = prepareNewDatabase(config.Database);
    if (!firstStartHandle) return 1;
  }

  http::Router router;
  registerRoutes(router);

  http::ServerSettings settings;
  settings.port = config.ServerPort;
  settings.maxBodySize = config.maxBodySize();
  std::string error = http::listenAndServe(settings, router.handler());
  firstStartHandle.reset();
  log(error);
  return 2;
}
