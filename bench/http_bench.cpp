// What one request costs the server in its own code, without sockets or a kernel in between:
// the request bytes a load generator sends go through the connection loop, the route table,
// Basic authentication, the handler (with its database handle) and the response writer, and
// the answer comes back as bytes. The log goes to /dev/null; its formatting stays measured.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "core/metrics.h"
#include "access/authenticator.h"
#include "access/password_hash.h"
#include "access/user_store.h"
#include "database/demo_data.h"
#include "database/shop_api_tables.h"
#include "database/invoice_store.h"
#include "database/product_store.h"
#include "database/schema.h"
#include "database/session.h"
#include "database/sqlite.h"
#include "database/sqlite_database.h"
#include "http/memory_stream.h"
#include "http/router.h"
#include "shop/routes.h"
#include "support/samples.h"
#include "support/temp_dir.h"

namespace {

using namespace possum;

constexpr uint64_t kMaxBody = 32 * 1024 * 1024;
constexpr int kProducts = 1000;
constexpr int kInvoices = 10'000;
constexpr int kInvoicesPerBatch = 1000;
constexpr int64_t kFirstProduct = 4000000000000;

// Three positions of products spread over the shop.
Invoice saleOf(int64_t id) {
  std::vector<std::string> products;
  for (int k = 0; k < 3; ++k) {
    products.push_back(std::to_string(kFirstProduct + (id * 7 + k * 331) % kProducts));
  }
  return testing::sampleSale(id, products);
}

// A database of 1000 products and 10,000 invoices of three positions beside the example rows,
// in a folder removed at exit.
void fillShop(const std::string& path) {
  Session session(std::make_unique<Db>(path));
  Db& db = session.sqlite();
  if (!createTables(session) || !createDemoData(session) || !db.begin().ok) std::abort();
  for (const Product& p : testing::sampleProducts(kProducts, kFirstProduct)) {
    if (!insertProduct(session, p.ID, p.Title, p.Description, "9.990000", "4.500000", p.Tax,
                       p.Discount, "1000000.000000", p.Category, p.Attribute, p.Image)) {
      std::abort();
    }
  }
  if (!db.commit().ok) std::abort();
  for (int first = 1; first <= kInvoices; first += kInvoicesPerBatch) {
    Invoices batch;
    batch.Invoices.emplace();
    for (int id = first; id < first + kInvoicesPerBatch; ++id) batch.Invoices->push_back(saleOf(id));
    if (!insertInvoices(session, batch)) std::abort();
  }
}

// The shop's database, filled once.
SqliteDatabase& shopDatabase() {
  static testing::TempDir dir("http-bench");  // below $POSSUM_TEST_TMPDIR when set
  static SqliteDatabase database(dir.file("shop.db"));
  static const bool filled = [] {
    if (dir.path().empty()) std::abort();
    fillShop(database.path());
    // A stored user till:till-pass, whose password is checked against its Argon2id hash.
    Session session(std::make_unique<Db>(database.path()));
    if (!prepareShopApiTables(session) ||
        access::storeUser(session,
                          access::User{"till", Role::kTill, *access::hashPassword("till-pass"), false},
                          true, false, Actor{"bench", "bench", "owner"},
                          "{}") != access::UserWrite::kStored)
      std::abort();
    return true;
  }();
  (void)filled;
  return database;
}

// The route table with the configured owner bench:secret and the stored users; `remember`
// false checks every request's password against its hash again.
const http::Handler& routesOf(bool remember) {
  static const shop::Shop shop{shopDatabase(), "/nonexistent/uploads", "/nonexistent/www"};
  auto make = [](bool remembering) {
    access::AccessSettings settings;
    settings.ownerName = "bench";
    settings.ownerPassword = "secret";
    if (!remembering) settings.rememberChecked = std::chrono::seconds(0);
    auto* router = new http::Router;
    if (!shop::registerRoutes(
            *router, shop, std::make_shared<access::Authenticator>(shopDatabase(), settings)))
      std::abort();
    return new http::Handler(router->handler());
  };
  static const http::Handler* remembering = make(true);
  static const http::Handler* checking = make(false);
  return remember ? *remembering : *checking;
}

// The shop's own route table over that database, credentials bench:secret; `counted` as the
// server runs it, counting every request for /metrics.
const http::Handler& routes(bool counted = false) {
  static testing::TempDir dir("http-bench-owner");
  static SqliteDatabase& database = shopDatabase();
  static const shop::Shop shop{database, dir.file("uploads"), dir.file("www")};
  if (dir.path().empty()) std::abort();
  auto make = [](bool count) {
    auto* made = new http::Router;
    if (!shop::registerRoutes(*made, shop, {"bench", "secret"})) std::abort();
    if (count) made->countRequestsIn(metrics::global());
    return made;
  };
  static const http::Handler plain = make(false)->handler();
  static const http::Handler withCounts = make(true)->handler();
  return counted ? withCounts : plain;
}

// The request as a load generator sends it on a kept connection.
std::string requestFor(const std::string& target, bool withCredentials) {
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n";
  if (withCredentials) request += "Authorization: Basic YmVuY2g6c2VjcmV0\r\n";  // bench:secret
  return request + "\r\n";
}

void serveRequests(benchmark::State& state, const std::string& target, bool withCredentials,
                   bool counted = false) {
  const http::Handler& handler = routes(counted);
  const std::string request = requestFor(target, withCredentials);
  size_t bytes = 0;
  for (auto _ : state) {
    std::string answer = http::serveBytes(request, handler, kMaxBody);
    if (answer.compare(0, 15, "HTTP/1.1 200 OK") != 0) state.SkipWithError("not 200 OK");
    bytes = answer.size();
    benchmark::DoNotOptimize(answer);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// GET /tax with a stored user's credentials: remembered once checked, or checked against the
// Argon2id hash on every request.
void serveAsStoredUser(benchmark::State& state, bool remember) {
  const http::Handler& handler = routesOf(remember);
  const std::string request =
      "GET /tax HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nAuthorization: Basic dGlsbDp0aWxsLXBhc3M=\r\n\r\n";
  for (auto _ : state) {
    std::string answer = http::serveBytes(request, handler, kMaxBody);
    if (answer.compare(0, 15, "HTTP/1.1 200 OK") != 0) state.SkipWithError("not 200 OK");
    benchmark::DoNotOptimize(answer);
  }
}

void BM_Request_TaxesStoredUserRemembered(benchmark::State& state) { serveAsStoredUser(state, true); }
void BM_Request_TaxesStoredUserCheckedEachTime(benchmark::State& state) {
  serveAsStoredUser(state, false);
}

void BM_Request_Home(benchmark::State& state) { serveRequests(state, "/home", false); }
void BM_Request_Home_Counted(benchmark::State& state) {
  serveRequests(state, "/home", false, true);
}
void BM_Request_Taxes(benchmark::State& state) { serveRequests(state, "/tax", true); }
void BM_Request_Taxes_Counted(benchmark::State& state) {
  serveRequests(state, "/tax", true, true);
}
void BM_Request_StockPage(benchmark::State& state) {
  serveRequests(state, "/stock?pageSize=100", true);
}

void BM_Request_InvoicePage(benchmark::State& state) {
  serveRequests(state, "/invoice?pageSize=100", true);
}

BENCHMARK(BM_Request_Home)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Request_Home_Counted)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Request_Taxes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Request_Taxes_Counted)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Request_StockPage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Request_InvoicePage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Request_TaxesStoredUserRemembered)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Request_TaxesStoredUserCheckedEachTime)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The seeding logs every sale; the shop is made after the log is sent away.
  int null = ::open("/dev/null", O_WRONLY);
  if (null >= 0) ::dup2(null, STDERR_FILENO);
  routes();
  routesOf(true);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
