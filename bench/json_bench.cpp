// What the JSON layer costs per page: encoding a page of products or invoices as the listing
// endpoints do, and decoding an upload body of the same size.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "core/json_reader.h"
#include "core/json_writer.h"
#include "support/samples.h"

namespace possum {
namespace {

Stock makeStock(int count) {
  return Stock{testing::sampleProducts(count), count};
}

Invoices makeInvoices(int count, int positionsEach) {
  std::vector<std::string> products;
  for (int p = 0; p < positionsEach; ++p) products.push_back(std::to_string(p));
  Invoices invoices{std::vector<Invoice>{}, count};
  for (int i = 0; i < count; ++i) invoices.Invoices->push_back(testing::sampleSale(i, products));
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
