// What the JSON layer costs per page: encoding a page of products or invoices as the listing
// endpoints do, and decoding an upload body of the same size.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "core/json_reader.h"
#include "core/json_writer.h"

namespace possum {
namespace {

Stock makeStock(int count) {
  Stock stock{std::vector<Product>{}, count};
  for (int i = 0; i < count; ++i) {
    stock.Products->push_back(Product{std::to_string(4006381333931 + i), "Chocolate cake & cream",
                                      "Fresh every morning\nfrom the bakery next door", 2.99 + i,
                                      1.5, 1, 0, 100 - i * 0.5, "/Sweets", i % 4, "cake.png"});
  }
  return stock;
}

Invoices makeInvoices(int count, int positionsEach) {
  Invoices invoices{std::vector<Invoice>{}, count};
  for (int i = 0; i < count; ++i) {
    Invoice invoice;
    invoice.ID = i;
    invoice.Date = "2024-06-01T12:30:00Z";
    invoice.CheckoutStatus = "paid";
    invoice.CheckoutType = "cash";
    invoice.GivenCash = 20;
    invoice.ReturnedCash = 4.02;
    invoice.Total = 15.98;
    invoice.Tax = 2.66;
    invoice.Customer = {"Ann Example", "Main Street 1", "ann@example.org"};
    invoice.Positions.emplace();
    for (int p = 0; p < positionsEach; ++p) {
      invoice.Positions->push_back(Position{std::to_string(p), "Cake", 0.75, "Cake", 0, 2, 0.5,
                                            5.48, 5.98, "", "0", 0});
    }
    invoices.Invoices->push_back(std::move(invoice));
  }
  return invoices;
}

void BM_EncodeStock(benchmark::State& state) {
  const Stock stock = makeStock(static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    EncodedJson json = encodeJson(stock);
    bytes = json.text.size();
    benchmark::DoNotOptimize(json);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_EncodeStock)->Arg(10)->Arg(100)->Arg(1000)->Arg(50000);

void BM_DecodeStock(benchmark::State& state) {
  const std::string body = encodeJson(makeStock(static_cast<int>(state.range(0)))).text;
  for (auto _ : state) {
    Stock stock;
    if (!decodeJson(body, stock)) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(stock);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_DecodeStock)->Arg(10)->Arg(1000)->Arg(50000);

void BM_EncodeInvoices(benchmark::State& state) {
  const Invoices invoices = makeInvoices(static_cast<int>(state.range(0)), 5);
  std::size_t bytes = 0;
  for (auto _ : state) {
    EncodedJson json = encodeJson(invoices);
    bytes = json.text.size();
    benchmark::DoNotOptimize(json);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_EncodeInvoices)->Arg(10)->Arg(100)->Arg(1000);

void BM_DecodeInvoices(benchmark::State& state) {
  const std::string body = encodeJson(makeInvoices(static_cast<int>(state.range(0)), 5)).text;
  for (auto _ : state) {
    Invoices invoices;
    if (!decodeJson(body, invoices)) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(invoices);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_DecodeInvoices)->Arg(10)->Arg(1000);

}  // namespace
}  // namespace possum

BENCHMARK_MAIN();
