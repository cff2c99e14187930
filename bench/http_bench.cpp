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
#include "database/invoice_store.h"
#include "database/product_store.h"
#include "database/schema.h"
#include "database/sqlite.h"
#include "http/basic_auth.h"
#include "http/home_handler.h"
#include "http/invoice_handler.h"
#include "http/memory_stream.h"
#include "http/rate_handlers.h"
#include "http/router.h"
#include "http/stock_handler.h"

namespace {

using namespace possum;

constexpr uint64_t kMaxBody = 32 * 1024 * 1024;
constexpr int kProducts = 1000;
constexpr int kInvoices = 10'000;
constexpr int kInvoicesPerBatch = 1000;

Invoice saleOf(int64_t id) {
  Invoice invoice;
  invoice.ID = id;
  invoice.Date = "2024-05-01 12:00";
  invoice.CheckoutStatus = "paid";
  invoice.CheckoutType = "cash";
  invoice.CostPrice = 5.1;
  invoice.GivenCash = 20;
  invoice.ReturnedCash = 2.5;
  invoice.Total = 17.5;
  invoice.Tax = 2.79;
  invoice.Table = "T7";
  invoice.Customer = {"Customer " + std::to_string(id % 97), "Main Street 1", "c@example.org"};
  invoice.Positions.emplace();
  for (int k = 0; k < 3; ++k) {
    Position& p = invoice.Positions->emplace_back();
    p.ProductID = std::to_string(4000000000000 + (id * 7 + k * 331) % kProducts);
    p.ProductName = p.PosTitle = "Bench product";
    p.Qty = 1;
    p.Subtotal = 5.1;
    p.Total = 5.83;
  }
  return invoice;
}

// A database of 1000 products and 10,000 invoices of three positions beside the example rows,
// in a folder removed at exit.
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
  for (int first = 1; first <= kInvoices; first += kInvoicesPerBatch) {
    Invoices batch;
    batch.Invoices.emplace();
    for (int id = first; id < first + kInvoicesPerBatch; ++id) batch.Invoices->push_back(saleOf(id));
    if (!insertInvoices(db, batch)) std::abort();
  }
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
    made->add("/invoice", guarded(http::handleInvoice));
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

void BM_Request_InvoicePage(benchmark::State& state) {
  serveRequests(state, "/invoice?pageSize=100", true);
}

BENCHMARK(BM_Request_Home)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Request_Taxes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Request_StockPage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Request_InvoicePage)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The seeding logs every sale; the shop is made after the log is sent away.
  int null = ::open("/dev/null", O_WRONLY);
  if (null >= 0) ::dup2(null, STDERR_FILENO);
  routes();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
