// /metrics over real HTTP: scraped while several clients send known numbers of requests, its
// figures must never go down, and once the load is over they must match what was sent,
// exactly. Runs on both engines: a SQLite file, and an empty database of its own on the test
// run's PostgreSQL server.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/server_fixture.h"
#include "support/eventually.h"
#include "support/postgres.h"

namespace possum::testing {
namespace {

enum class Engine { kSqlite, kPostgres };

// Every sample of an exposition: the series (name and labels) and its value.
using Samples = std::map<std::string, double>;

Samples parseSamples(const std::string& text) {
  Samples samples;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.empty() || line.front() == '#') continue;
    const size_t blank = line.rfind(' ');
    if (blank == std::string::npos) continue;
    samples[line.substr(0, blank)] = std::stod(line.substr(blank + 1));
  }
  return samples;
}

double valueOf(const Samples& samples, const std::string& series) {
  auto found = samples.find(series);
  return found == samples.end() ? 0 : found->second;
}

std::string requestsOf(const std::string& route, const std::string& method, int status) {
  return "possum_http_requests_total{route=\"" + route + "\",method=\"" + method + "\",status=\"" +
         std::to_string(status) + "\"}";
}

// Series that may only go up: counters and the parts of histograms.
bool onlyGoesUp(const std::string& series) {
  const std::string name = series.substr(0, series.find('{'));
  return name.ends_with("_total") || name.ends_with("_bucket") || name.ends_with("_count") ||
         name.ends_with("_sum");
}

class Metrics : public ServerFixture, public ::testing::WithParamInterface<Engine> {
 protected:
  void SetUp() override {
    if (GetParam() == Engine::kPostgres) {
      SKIP_WITHOUT_POSTGRES();
      postgres_ = std::make_unique<ScratchPostgres>();
    }
    ServerFixture::SetUp();
    makeFolder("uploads");
    if (postgres_) settings.extraYaml = "postgres: " + yamlQuoted(postgres_->conninfo()) + "\n";
    startedAfter_ = secondsSinceEpoch();
    ASSERT_NO_FATAL_FAILURE(startServer());
  }

  void TearDown() override {
    ServerFixture::TearDown();
    postgres_.reset();  // after the server has gone
  }

  static double secondsSinceEpoch() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  // One scrape with the configured credentials; fails the test unless it is a 200 exposition.
  Samples scrape() const {
    HttpResponse response = call("GET", "/metrics");
    EXPECT_EQ(response.status, 200) << response.body;
    EXPECT_EQ(response.value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    return parseSamples(response.body);
  }

  std::unique_ptr<ScratchPostgres> postgres_;
  double startedAfter_ = 0;
};

TEST_P(Metrics, WithoutCredentialsTheAnswerIs401) {
  for (const std::string& headers :
       {std::string(), "Authorization: " + basicAuth(settings.user, "wrong") + "\r\n"}) {
    HttpResponse response = get("/metrics", headers);
    EXPECT_EQ(response.status, 401) << headers;
    EXPECT_TRUE(response.has("WWW-Authenticate"));
    EXPECT_EQ(response.body.find("possum_"), std::string::npos);
  }
}

TEST_P(Metrics, FiguresMatchTheRequestsSentAndNeverGoDownWhileTheyRun) {
  const Samples before = scrape();
  EXPECT_GE(valueOf(before, "process_start_time_seconds"), startedAfter_ - 1);
  EXPECT_LE(valueOf(before, "process_start_time_seconds"), secondsSinceEpoch());
  EXPECT_EQ(valueOf(before, "possum_build_info{version=\"1.0.0\"}"), 1);

  // Each client sends, per round: a listing (200), a sale (200), a request without
  // credentials (401), a path that no file answers (404, a new path every time), a delete
  // below a subtree (200), a method HTTP does not define (200 from /statistics), and to the
  // shop API: the sale just made (200), a method its route does not take (405) and a path no
  // route of it matches (404).
  constexpr int kClients = 4;
  constexpr int kRounds = 15;
  std::atomic<int> failures{0};
  std::atomic<bool> loadDone{false};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int r = 0; r < kRounds; ++r) {
        const int id = 100'000 + c * 1'000 + r;
        const std::string sale = R"({"invoices":[{"id":)" + std::to_string(id) +
                                 R"(,"date":"2026-12-15 10:30","total":2.5,"positions":[]}]})";
        const struct {
          HttpResponse response;
          int expected;
        } sent[] = {
            {call("GET", "/statistics"), 200},
            {call("POST", "/invoice", sale), 200},
            {get("/stock"), 401},
            {call("GET", "/missing-" + std::to_string(id) + ".txt"), 404},
            {call("DELETE", "/tax/" + std::to_string(id)), 200},
            {call("BREW", "/statistics"), 200},
            {call("GET", "/api/v1/sales/" + std::to_string(id)), 200},
            {call("PUT", "/api/v1/sales", "{}"), 405},
            {call("GET", "/api/v1/nothing-" + std::to_string(id)), 404},
        };
        for (const auto& s : sent)
          if (s.response.status != s.expected) ++failures;
      }
    });
  }

  // Scrapes while the load runs: no figure that only goes up may ever be lower than before.
  int scrapesDuringLoad = 0;
  Samples last = before;
  std::thread scraper([&] {
    while (!loadDone.load()) {
      const Samples now = scrape();
      ++scrapesDuringLoad;
      for (const auto& [series, value] : last) {
        if (onlyGoesUp(series)) {
          EXPECT_GE(valueOf(now, series), value) << series;
        }
      }
      // Sealed entries stay sealed: the journal only grows.
      EXPECT_GE(valueOf(now, "possum_journal_entries"), valueOf(last, "possum_journal_entries"));
      EXPECT_GE(valueOf(now, "possum_http_connections_open"), 1);
      EXPECT_GE(valueOf(now, "possum_http_worker_threads"), 1);
      last = now;
    }
  });
  for (std::thread& client : clients) client.join();
  loadDone.store(true);
  scraper.join();
  ASSERT_EQ(failures.load(), 0);
  EXPECT_GT(scrapesDuringLoad, 0);

  const Samples after = scrape();
  const double perKind = kClients * kRounds;
  auto grew = [&](const std::string& series) {
    return valueOf(after, series) - valueOf(before, series);
  };
  const struct {
    std::string series;
    double sent;
  } expected[] = {
      {requestsOf("/statistics", "GET", 200), perKind},
      {requestsOf("/invoice", "POST", 200), perKind},
      {requestsOf("/stock", "GET", 401), perKind},
      {requestsOf("/", "GET", 404), perKind},
      {requestsOf("/tax/", "DELETE", 200), perKind},
      {requestsOf("/statistics", "other", 200), perKind},
      // The shop API's requests by its own patterns; only a path none matches stays with the
      // subtree.
      {requestsOf("/api/v1/sales/{number}", "GET", 200), perKind},
      {requestsOf("/api/v1/sales", "PUT", 405), perKind},
      {requestsOf("/api/v1/", "GET", 404), perKind},
      {"possum_http_request_duration_seconds_count{route=\"/api/v1/sales/{number}\"}", perKind},
      // Every scrape before this one: the first, and those during the load.
      {requestsOf("/metrics", "GET", 200), 1.0 + scrapesDuringLoad},
      {"possum_http_request_duration_seconds_count{route=\"/statistics\"}", 2 * perKind},
      {"possum_http_request_duration_seconds_bucket{route=\"/statistics\",le=\"+Inf\"}",
       2 * perKind},
      {"possum_http_request_duration_seconds_count{route=\"/\"}", perKind},
      {"possum_db_errors_total{kind=\"busy\"}", 0},
      {"possum_db_errors_total{kind=\"constraint\"}", 0},
      {"possum_db_errors_total{kind=\"connection\"}", 0},
      {"possum_db_errors_total{kind=\"pool\"}", 0},
      {"possum_db_errors_total{kind=\"other\"}", 0},
  };
  for (const auto& e : expected) EXPECT_EQ(grew(e.series), e.sent) << e.series;

  // The paths asked for are never labels: only the patterns and the fixed words are.
  for (const auto& [series, value] : after) {
    EXPECT_EQ(series.find("missing-"), std::string::npos) << series;
    EXPECT_EQ(series.find("BREW"), std::string::npos) << series;
    EXPECT_EQ(series.find("nothing-"), std::string::npos) << series;
    EXPECT_EQ(series.find("/api/v1/sales/1"), std::string::npos) << series;
  }

  // Each sale added one entry to the journal; on PostgreSQL the sealer seals them a moment
  // after their commits.
  const double journalBefore = valueOf(before, "possum_journal_entries");
  EXPECT_TRUE(eventually([&] {
    return valueOf(scrape(), "possum_journal_entries") == journalBefore + perKind;
  })) << valueOf(scrape(), "possum_journal_entries")
      << " after " << journalBefore;

  if (GetParam() == Engine::kSqlite) {
    // Every sale went through a commit group, and every sale's group waited for the turn.
    EXPECT_EQ(grew("possum_db_commit_group_sales_sum"), perKind);
    EXPECT_GE(grew("possum_db_write_turn_wait_seconds_count"),
              grew("possum_db_commit_group_sales_count"));
    EXPECT_GE(grew("possum_db_commit_group_sales_count"), 1);
    EXPECT_LE(grew("possum_db_commit_group_sales_count"), perKind);
  } else {
    // Each listing, sale, delete and statistics took a session from the pool.
    EXPECT_GE(grew("possum_db_pool_wait_seconds_count"), 4 * perKind);
  }

  // Once the clients have closed, only the scraping connection is open.
  EXPECT_TRUE(eventually([&] { return valueOf(scrape(), "possum_http_connections_open") == 1; }));
}

INSTANTIATE_TEST_SUITE_P(BothEngines, Metrics,
                         ::testing::Values(Engine::kSqlite, Engine::kPostgres),
                         [](const ::testing::TestParamInfo<Engine>& info) {
                           return std::string(info.param == Engine::kSqlite ? "Sqlite"
                                                                            : "Postgres");
                         });

}  // namespace
}  // namespace possum::testing
