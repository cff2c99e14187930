// The database layer beside the same work done with bare SQLite calls (the floor), so that
// the layer's own cost shows as the difference. Each pair runs the same SQL on the same file:
//   open + pragmas + close of a handle;
//   one page of 100 products read into Product records, on a kept handle;
//   one recorded sale (one invoice, three positions, stock booked) in one transaction.
// Beside them, a page of products and the list of taxes each on a session of their own, as a
// request gets one from the access interface.
// The log goes to /dev/null while the benchmarks run; its writes stay in the measured work.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/records.h"
#include "database/demo_data.h"
#include "database/invoice_store.h"
#include "database/product_store.h"
#include "database/rate_store.h"
#include "database/schema.h"
#include "database/session.h"
#include "database/sqlite.h"
#include "database/sqlite_database.h"
#include "support/samples.h"
#include "support/temp_dir.h"

namespace {

using namespace possum;

constexpr int kProducts = 1000;

struct Shop {
  testing::TempDir dir{"bench"};  // below $POSSUM_TEST_TMPDIR when set
  std::string path = dir.file("shop.db");
};

constexpr int64_t kFirstProduct = 4000000000000;

// One database file per process: the tables, 1000 products and the example rows. Opening our
// own handle first also makes the library start with memory statistics off for both sides.
// Removed with its folder at exit.
const Shop& shop() {
  static Shop instance;
  static const bool seeded = [] {
    Shop& s = instance;
    if (s.dir.path().empty()) std::abort();
    Session session(std::make_unique<Db>(s.path));
    Db& db = session.sqlite();
    if (!createTables(session) || !createDemoData(session) || !db.begin().ok) std::abort();
    for (const Product& p : testing::sampleProducts(kProducts, kFirstProduct)) {
      if (!insertProduct(session, p.ID, p.Title, p.Description, "19.990000", "9.500000", p.Tax,
                         p.Discount, "1000000.000000", p.Category, p.Attribute, p.Image)) {
        std::abort();
      }
    }
    return db.commit().ok;
  }();
  if (!seeded) std::abort();
  return instance;
}

// ---- open + pragmas + close ----

void BM_Open_Possum(benchmark::State& state) {
  const std::string& path = shop().path;
  for (auto _ : state) {
    Db db(path);
    benchmark::DoNotOptimize(db.isOpen());
  }
}

void BM_Open_Bare(benchmark::State& state) {
  const std::string& path = shop().path;
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db,
                    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_exec(db, "PRAGMA locking_mode=NORMAL;PRAGMA synchronous=NORMAL", nullptr, nullptr,
                 nullptr);
    sqlite3_close_v2(db);
  }
}

// ---- one page of 100 products, with the count ----

void BM_ProductPage_Possum(benchmark::State& state) {
  Session session(std::make_unique<Db>(shop().path));
  for (auto _ : state) {
    Stock stock;
    stock.Products.emplace();
    if (!loadProducts(session, stock, 100, 200)) state.SkipWithError("page failed");
    benchmark::DoNotOptimize(stock);
  }
}

std::string textOf(sqlite3_stmt* stmt, int column) {
  const unsigned char* text = sqlite3_column_text(stmt, column);
  if (text == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<size_t>(sqlite3_column_bytes(stmt, column)));
}

// The floor converts numbers with the fastest standard calls, so the difference left is the
// layer's own: its row reader, its checks on each text and its handling of errors.
double numberOf(sqlite3_stmt* stmt, int column) {
  const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  double value = 0;
  if (text != nullptr) {
    std::from_chars(text, text + sqlite3_column_bytes(stmt, column), value);
  }
  return value;
}

void BM_ProductPage_Bare(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(shop().path.c_str(), &db,
                  SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3_busy_timeout(db, 5000);
  sqlite3_exec(db, "PRAGMA locking_mode=NORMAL;PRAGMA synchronous=NORMAL", nullptr, nullptr,
               nullptr);
  for (auto _ : state) {
    Stock stock;
    stock.Products.emplace();
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM products", -1, &count, nullptr);
    if (sqlite3_step(count) == SQLITE_ROW) stock.TotalNrProducts = sqlite3_column_int64(count, 0);
    sqlite3_finalize(count);
    std::string sql =
        "SELECT id,title, description, price, costprice, tax, discount, stockqty, category, "
        "attr, image FROM products LIMIT " + std::to_string(200) + "," + std::to_string(100);
    sqlite3_stmt* page = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &page, nullptr);
    stock.Products->reserve(100);
    while (sqlite3_step(page) == SQLITE_ROW) {
      Product& p = stock.Products->emplace_back();
      p.ID = textOf(page, 0);
      p.Title = textOf(page, 1);
      p.Description = textOf(page, 2);
      p.Price = numberOf(page, 3);
      p.Costprice = numberOf(page, 4);
      p.Tax = sqlite3_column_int64(page, 5);
      p.Discount = sqlite3_column_int64(page, 6);
      p.StockQty = numberOf(page, 7);
      p.Category = textOf(page, 8);
      p.Attribute = sqlite3_column_int64(page, 9);
      p.Image = textOf(page, 10);
    }
    sqlite3_finalize(page);
    benchmark::DoNotOptimize(stock);
  }
  sqlite3_close_v2(db);
}

// ---- one recorded sale: one invoice, three positions ----

// One invoice of three positions of products spread over the shop.
Invoice saleOf(int64_t id) {
  return testing::sampleSale(id, {std::to_string(kFirstProduct), std::to_string(kFirstProduct + 7),
                                  std::to_string(kFirstProduct + 14)});
}

// Both sides number their invoices apart so that every sale adds a row.
int64_t gNextInvoice = 1;

void BM_RecordSale_Possum(benchmark::State& state) {
  Session session(std::make_unique<Db>(shop().path));
  for (auto _ : state) {
    state.PauseTiming();
    Invoices invoices;
    invoices.Invoices = std::vector<Invoice>{saleOf(gNextInvoice++)};
    state.ResumeTiming();
    if (!insertInvoices(session, invoices)) state.SkipWithError("sale failed");
  }
}

void BM_RecordSale_Bare(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(shop().path.c_str(), &db,
                  SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3_busy_timeout(db, 5000);
  sqlite3_exec(db, "PRAGMA locking_mode=NORMAL;PRAGMA synchronous=NORMAL", nullptr, nullptr,
               nullptr);
  auto text = [](sqlite3_stmt* s, int i, const std::string& v) {
    sqlite3_bind_text(s, i, v.c_str(), static_cast<int>(v.size()), SQLITE_STATIC);
  };
  auto decimal = [](sqlite3_stmt* s, int i, double v, char* buffer) {
    char* end = std::to_chars(buffer, buffer + 64, v, std::chars_format::fixed, 6).ptr;
    sqlite3_bind_text(s, i, buffer, static_cast<int>(end - buffer), SQLITE_STATIC);
  };
  for (auto _ : state) {
    state.PauseTiming();
    Invoice inv = saleOf(gNextInvoice++);
    state.ResumeTiming();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *invoice = nullptr, *position = nullptr, *read = nullptr, *write = nullptr;
    sqlite3_prepare_v2(db,
                       "REPLACE INTO invoices(id, date, checkoutStatus, checkoutType, costPrice, "
                       "discount, givenCash, returnedCash, totalCash, tax, tableName, "
                       "customerName, customerAddress, customerEmail) VALUES (?, ?, ?, ?, ?, ?, "
                       "?, ?, ?, ?, ?, ?, ?, ?)",
                       -1, &invoice, nullptr);
    sqlite3_prepare_v2(db,
                       "REPLACE INTO invoicePositions(invoiceId, productId, productName, "
                       "posTitle, discount, qty, tax, subtotal, total, orderComment, taxIdent, "
                       "productAttrs) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                       -1, &position, nullptr);
    sqlite3_prepare_v2(db, "SELECT stockqty FROM products WHERE id = ?", -1, &read, nullptr);
    sqlite3_prepare_v2(db, "UPDATE products SET stockqty = ? WHERE id = ?", -1, &write, nullptr);
    char d[6][64];
    sqlite3_bind_int64(invoice, 1, inv.ID);
    text(invoice, 2, inv.Date);
    text(invoice, 3, inv.CheckoutStatus);
    text(invoice, 4, inv.CheckoutType);
    decimal(invoice, 5, inv.CostPrice, d[0]);
    decimal(invoice, 6, inv.Discount, d[1]);
    decimal(invoice, 7, inv.GivenCash, d[2]);
    decimal(invoice, 8, inv.ReturnedCash, d[3]);
    decimal(invoice, 9, inv.Total, d[4]);
    decimal(invoice, 10, inv.Tax, d[5]);
    text(invoice, 11, inv.Table);
    text(invoice, 12, inv.Customer.Name);
    text(invoice, 13, inv.Customer.Address);
    text(invoice, 14, inv.Customer.Email);
    bool ok = sqlite3_step(invoice) == SQLITE_DONE;
    sqlite3_reset(invoice);
    for (const Position& p : *inv.Positions) {
      sqlite3_bind_int64(position, 1, inv.ID);
      text(position, 2, p.ProductID);
      text(position, 3, p.ProductName);
      text(position, 4, p.PosTitle);
      decimal(position, 5, p.Discount, d[0]);
      decimal(position, 6, p.Qty, d[1]);
      decimal(position, 7, p.Tax, d[2]);
      decimal(position, 8, p.Subtotal, d[3]);
      decimal(position, 9, p.Total, d[4]);
      text(position, 10, p.OrderComment);
      text(position, 11, p.TaxIdent);
      sqlite3_bind_int64(position, 12, p.ProductAttrs);
      ok = sqlite3_step(position) == SQLITE_DONE && ok;
      sqlite3_reset(position);
      text(read, 1, p.ProductID);
      if (sqlite3_step(read) == SQLITE_ROW) {
        double remaining = numberOf(read, 0) - p.Qty;
        sqlite3_reset(read);
        decimal(write, 1, remaining, d[5]);
        text(write, 2, p.ProductID);
        sqlite3_step(write);
        sqlite3_reset(write);
      } else {
        sqlite3_reset(read);
      }
    }
    sqlite3_finalize(invoice);
    sqlite3_finalize(position);
    sqlite3_finalize(read);
    sqlite3_finalize(write);
    if (!ok || sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      state.SkipWithError("sale failed");
    }
  }
  sqlite3_close_v2(db);
}

// One session from the access interface per request, as the handlers take them.
SqliteDatabase& accessInterface() {
  static SqliteDatabase database(shop().path);
  return database;
}

void BM_ProductPage_SessionPerRequest(benchmark::State& state) {
  for (auto _ : state) {
    Session session = accessInterface().read();
    Stock stock;
    if (!loadProducts(session, stock, 100, 200)) state.SkipWithError("page failed");
    benchmark::DoNotOptimize(stock);
  }
}

void BM_Taxes_SessionPerRequest(benchmark::State& state) {
  for (auto _ : state) {
    Session session = accessInterface().read();
    Taxes taxes;
    if (!loadTaxes(session, taxes)) state.SkipWithError("taxes failed");
    benchmark::DoNotOptimize(taxes);
  }
}

// POSSUM_BENCH_ITERATIONS fixes the iteration count, so that an instruction count taken
// under callgrind divides cleanly: on a busy machine it is steadier than the clock.
void registerAll() {
  const char* fixed = std::getenv("POSSUM_BENCH_ITERATIONS");
  const struct {
    const char* name;
    void (*run)(benchmark::State&);
    benchmark::TimeUnit unit;
  } cases[] = {
      {"BM_Open_Possum", BM_Open_Possum, benchmark::kMicrosecond},
      {"BM_Open_Bare", BM_Open_Bare, benchmark::kMicrosecond},
      {"BM_ProductPage_Possum", BM_ProductPage_Possum, benchmark::kMicrosecond},
      {"BM_ProductPage_Bare", BM_ProductPage_Bare, benchmark::kMicrosecond},
      {"BM_RecordSale_Possum", BM_RecordSale_Possum, benchmark::kMicrosecond},
      {"BM_RecordSale_Bare", BM_RecordSale_Bare, benchmark::kMicrosecond},
      {"BM_ProductPage_SessionPerRequest", BM_ProductPage_SessionPerRequest,
       benchmark::kMicrosecond},
      {"BM_Taxes_SessionPerRequest", BM_Taxes_SessionPerRequest, benchmark::kMicrosecond},
  };
  for (const auto& c : cases) {
    auto* b = benchmark::RegisterBenchmark(c.name, c.run)->Unit(c.unit);
    if (fixed != nullptr) b->Iterations(std::atoll(fixed));
  }
}

}  // namespace

int main(int argc, char** argv) {
  registerAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  shop();
  // The log lines of the stores are written, to nowhere, so their cost is counted.
  int null = ::open("/dev/null", O_WRONLY);
  if (null >= 0) ::dup2(null, STDERR_FILENO);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
