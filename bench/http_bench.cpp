// What one request costs the server in its own code, without sockets or a kernel in between:
// the request bytes a load generator sends go through the connection loop, the route table,
// Basic authentication, the handler (with its database handle) and the response writer, and
// the answer comes back as bytes. The log goes to /dev/null; its formatting stays measured.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/config.h"
#include "database/demo_data.h"
#include "database/product_store.h"
#include "database/schema.h"
#include "database/sqlite.h"
#include "http/basic_auth.h"
#include "http/home_handler.h"
#include "http/memory_stream.h"
#include "http/rate_handlers.h"
#include "http/router.h"
#include "http/stock_handler.h"

namespace {

using namespace possum;

constexpr uint64_t kMaxBody = 32 * 1024 * 1024;
constexpr int kProducts = 1000;

// A database of 1000 products beside the example rows, in a folder removed at exit.
std::string makeShop() {
  const char* base = std::getenv("POSSUM_BENCH_DIR");
  std::string dir = std::string(base ? base : "/tmp") + "/possum-http-bench-XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) std::abort();
  static std::string removeAtExit;
  removeAtExit = dir;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(removeAtExit, ignored);
  });
  const std::string path = dir + "/shop.db";
  Db db(path);
  if (!createTables(db) || !createDemoData(db) || !db.begin().ok) std::abort();
  for (int i = 0; i < kProducts; ++i) {
    const std::string id = std::to_string(4000000000000 + i);
    if (!insertProduct(db, id, "Bench product " + std::to_string(i),
                       "A product of the benchmark & its <b>description</b>", "9.990000",
                       "4.500000", 1, 0, "1000000.000000", "/Bench", 0, "p.png")) {
      std::abort();
    }
  }
  if (!db.commit().ok) std::abort();
  return path;
}

const http::Handler& routes() {
  static const http::Router* router = [] {
    config.Database = makeShop();
    auto* made = new http::Router;
    auto guarded = [](http::Handler handler) {
      return http::BasicAuth(std::move(handler), "bench", "secret", "Bench");
    };
    made->add("/home", http::handleHome);
    made->add("/stock", guarded(http::handleStock));
    made->add("/tax", guarded(http::handleTaxes));
    return made;
  }();
  static const http::Handler handler = router->handler();
  return handler;
}

// The request as a load generator sends it on a kept connection.
std::string requestFor(const std::string& target, bool withCredentials) {
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n";
  if (withCredentials) request += "Authorization: Basic YmVuY2g6c2VjcmV0\r\n";  // bench:secret
  return request + "\r\n";
}

void serveRequests(benchmark::State& state, const std::string& target, bool withCredentials) {
  const http::Handler& handler = routes();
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

void BM_Request_Home(benchmark::State& state) { serveRequests(state, "/home", false); }
void BM_Request_Taxes(benchmark::State& state) { serveRequests(state, "/tax", true); }
void BM_Request_StockPage(benchmark::State& state) {
  serveRequests(state, "/stock?pageSize=100", true);
}

BENCHMARK(BM_Request_Home)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Request_Taxes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Request_StockPage)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  routes();
  int null = ::open("/dev/null", O_WRONLY);
  if (null >= 0) ::dup2(null, STDERR_FILENO);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
