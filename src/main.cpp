// Start-up: parses the command line, loads the configuration, prepares the database on a first
// start, registers the routes and serves. The only file that knows every layer.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "access/authenticator.h"
#include "access/password_hash.h"
#include "core/command_line.h"
#include "core/config.h"
#include "core/files.h"
#include "core/log.h"
#include "core/metrics.h"
#include "core/shop_clock.h"
#include "core/stop_signals.h"
#include "database/database_metrics.h"
#include "database/first_start.h"
#include "database/invoice_store.h"
#include "database/journal.h"
#include "database/journal_sealer.h"
#include "database/kept_counts.h"
#include "database/libpq.h"
#include "database/postgres.h"
#include "database/postgres_database.h"
#include "database/shop_api_tables.h"
#include "database/sqlite.h"
#include "database/sqlite_database.h"
#include "http/router.h"
#include "http/server.h"
#include "http/serving_metrics.h"
#include "http/tls.h"
#include "shop/routes.h"
#include "shop/upload_handler.h"

using namespace possum;

namespace {

// For the end-to-end tests: POSSUM_STOP_PATIENCE_MS, a count of milliseconds, shortens how long
// a stop waits for the requests in progress, so that a stop giving up on them takes a moment.
std::optional<std::chrono::milliseconds> stopPatienceForTesting() {
  const char* text = std::getenv("POSSUM_STOP_PATIENCE_MS");
  if (text == nullptr || *text == '\0') return std::nullopt;
  char* end = nullptr;
  const long long ms = std::strtoll(text, &end, 10);
  if (*end != '\0' || ms <= 0) return std::nullopt;
  return std::chrono::milliseconds(ms);
}

// Registers the figures of the process on the registry that /metrics exposes, in the order it
// lists them; the router adds its own once the routes are in. Only /metrics reads them, so
// `database` need only outlive the serving.
void registerMetrics(double startedAt, Database& database) {
  metrics::Registry& registry = metrics::global();
  registry.gauge("process_start_time_seconds",
                 "Start time of the process since the Unix epoch, in seconds.",
                 [startedAt] { return startedAt; });
  registry.gauge("possum_build_info", "The version of possum that runs; always 1.",
                 [] { return 1.0; },
                 "version=\"" + metrics::escapeLabelValue(POSSUM_VERSION) + '"');
  (void)http::servingMetrics();
  (void)databaseMetrics();
  registry.gauge(
      "possum_journal_entries",
      "Entries in the shop's journal chain: the place of the last sealed entry.", [&database] {
        Session session = database.read();
        const int64_t length = journalLength(session);
        return length < 0 ? std::numeric_limits<double>::quiet_NaN() : static_cast<double>(length);
      });
}

}  // namespace

int main(int argc, char** argv) {
  const double startedAt = std::chrono::duration<double>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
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

  if (!config.PasswordHash.empty() && !access::isPasswordHash(config.PasswordHash)) {
    log("Error in config.yaml: passwordhash is no Argon2id hash (make one with possum-passwd)");
    return 2;
  }
  log("Use server port: ", config.ServerPort);
  const bool onPostgres = !config.Postgres.empty();
  if (onPostgres) {
    // libpq is loaded here, and only here: a shop on SQLite never maps it.
    if (const std::string& error = pq::load(); !error.empty()) {
      log(error);
      return 1;
    }
    // Never the password, nor any other option libpq counts as secret: the log shows ***.
    log("Use database: ", "PostgreSQL " + describeConnectionString(config.Postgres));
  } else {
    log("Use database: ", config.Database);
  }
  log("Use upload folder: ", config.UploadPath);
  // Named only when moved, so that a start with the usual folder logs what it always has.
  if (config.WebPath != kDefaultWebPath) log("Use web folder: ", config.WebPath);

  // Every date the server writes is on the shop's clock; a zone that does not exist would
  // date the books in UTC without a word, so it stops the start.
  if (std::string error; !useShopTimeZone(config.TimeZone, error)) {
    log("Error in config.yaml: timezone: " + error + "; stopping with status 2");
    return 2;
  }
  if (!config.TimeZone.empty()) log("Use time zone: ", config.TimeZone);
  setServerNumbersStart(config.ServerNumbers);

  // HTTPS needs both files; a half-made or unusable TLS setting stops the start before
  // anything is touched, rather than serving the shop's passwords in the clear.
  std::shared_ptr<const http::TlsContext> tls;
  if (config.TlsCert.empty() != config.TlsKey.empty()) {
    log("Cannot serve HTTPS: tlscert and tlskey must be set together; stopping with status 2");
    return 2;
  }
  if (!config.TlsCert.empty()) {
    std::string error;
    tls = http::TlsContext::load(config.TlsCert, config.TlsKey, error);
    if (!tls) {
      log("Cannot serve HTTPS: " + error + "; stopping with status 2");
      return 2;
    }
    log("Use TLS certificate: ", config.TlsCert);
  }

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
    // Once per file: what lets listings and statistics cost the same at any size. A file that
    // cannot take it is served as before. On a handle of its own: the database's first session
    // starts its threads, which must come after the stop signals are taken from them.
    {
      Session session(std::make_unique<Db>(config.Database));
      (void)keepCounts(session);
      (void)prepareShopApiTables(session);
    }
    database = std::make_unique<SqliteDatabase>(config.Database);
  }

  shop::removeUnfinishedUploads(config.UploadPath);

  auto authenticator = std::make_shared<access::Authenticator>(
      *database, access::AccessSettings{
                     .ownerName = config.User,
                     .ownerPassword = config.Password,
                     .ownerPasswordHash = config.PasswordHash,
                     .failuresPerMinute = config.FailuresPerMinute,
                     .sessionIdle = std::chrono::seconds(config.SessionIdle),
                 });
  const shop::Shop shop{*database, config.UploadPath, config.WebPath, nullptr, authenticator.get(),
                        config.ShopCurrency};
  registerMetrics(startedAt, *database);
  http::Router router;
  if (!shop::registerRoutes(router, shop, authenticator)) return 1;
  router.countRequestsIn(metrics::global());

  http::ServerSettings settings;
  settings.port = config.ServerPort;
  settings.maxBodySize = config.MaxBodySize;
  settings.requestTimeout = std::chrono::seconds(config.RequestTimeout);
  settings.idleTimeout = std::chrono::seconds(config.IdleTimeout);
  settings.stallTimeout = std::chrono::seconds(config.StallTimeout);
  http::Server server;
  server.useTls(tls);
  if (std::optional<std::chrono::milliseconds> patience = stopPatienceForTesting())
    server.setStopPatience(*patience);
  if (std::string error = server.listen(settings.port); !error.empty()) {
    log(error);
    return 2;
  }
  // A stop asked for by SIGTERM or SIGINT is the one way serving ends well: it returns once the
  // requests in progress are answered and every connection is closed.
  std::atomic<bool> stopAsked{false};
  if (!handleStopSignals([&] {
        stopAsked.store(true);
        server.stop();
      }))
    return 2;
  // On PostgreSQL several servers write the journal at once and its entries are sealed after
  // their commit, by every server's sealer in turn; on SQLite each entry is sealed as it is
  // written. Started after the stop signals were taken, as every thread.
  std::optional<JournalSealer> sealer;
  if (onPostgres) sealer.emplace(*database);
  std::string error = server.serve(router.handler(),
                                   http::ConnectionLimits{.maxBodySize = settings.maxBodySize,
                                                          .requestTimeout = settings.requestTimeout,
                                                          .idleTimeout = settings.idleTimeout,
                                                          .stallTimeout = settings.stallTimeout});
  if (server.leftBusyWorkers()) {
    // Those requests still use the database, the shop and the routes: none of them may be
    // destroyed, so the process ends here. A transaction they left open is rolled back by the
    // database, as after a second stop signal.
    log("Stopped with requests still running; ending without them, status",
        kStopGaveUpStatus);
    ::_exit(kStopGaveUpStatus);
  }
  firstStart.reset();
  if (stopAsked.load()) {
    log("Stopped");
    return 0;
  }
  log(error);
  return 2;
}
