// What the database itself costs per request: the SQL work of the benchmark's database
// workloads done with bare SQLite calls, as fast as it can, on a copy of the server's file,
// in two ways:
//   - open per operation: each operation opens its own handle with the server's settings,
//     prepares its statements and closes it again, as a server without kept handles does;
//   - kept handle ("-kept"): each thread opens one handle with the same settings and prepares
//     each statement once, then only binds, steps and resets, the floor that a server keeping
//     its handles and statements can approach.
//
//   sqlite_floor <database file> [seconds per case] [workload ...]
//
// Workloads: stock (a page of 100 products with their count), invoices (a page of 100 invoices,
// newest first, with their count), sale (one invoice with three positions, stock booked, in one
// transaction), sale-groups (the same sales, eight to a transaction, each inside a savepoint of
// its own; an operation is one sale), statistics (four counts), taxes (every tax); each also as
// "<name>-kept". Without
// workloads named, every one runs, both ways. Each runs on 1 and on 2 threads; one line per case:
//   "<workload> <threads> <operations> <seconds> <operations per second> <CPU seconds>"
// where the CPU seconds are the process's own, user and system, spent in the case.
#include <sqlite3.h>
#include <sys/resource.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "database/sqlite.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPageSize = 100;
// Above every id the seeding or the server's own runs give out.
constexpr int64_t kFirstSaleId = 3'000'000'000;
constexpr int64_t kSaleIdsPerThread = 100'000'000;
constexpr int kPositionsPerSale = 3;

// Keeps the bytes read from being optimised away.
std::atomic<uint64_t> gSink{0};

// A handle with the server's settings. Opened per operation, it prepares every statement anew
// and finalizes it after use; kept, it prepares each SQL text once and resets it after use.
struct Handle {
  sqlite3* db = nullptr;
  bool keep = false;
  std::vector<std::pair<std::string, sqlite3_stmt*>> kept;

  Handle(const std::string& path, bool keepStatements) : keep(keepStatements) {
    if (sqlite3_open_v2(path.c_str(), &db, possum::Db::kOpenFlags, nullptr) != SQLITE_OK) fail();
    sqlite3_busy_timeout(db, possum::Db::kBusyTimeoutMs);
    if (sqlite3_exec(db, std::string(possum::Db::kPragmas).c_str(), nullptr, nullptr, nullptr) !=
        SQLITE_OK)
      fail();
  }
  ~Handle() {
    for (auto& [sql, stmt] : kept) sqlite3_finalize(stmt);
    sqlite3_close_v2(db);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  [[noreturn]] void fail() const {
    std::fprintf(stderr, "sqlite_floor: %s\n", db ? sqlite3_errmsg(db) : "cannot open");
    std::exit(1);
  }

  // One statement without rows, such as BEGIN or COMMIT.
  void exec(const char* sql) {
    if (!keep) {
      if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail();
      return;
    }
    sqlite3_stmt* stmt = prepare(sql);
    if (sqlite3_step(stmt) != SQLITE_DONE) fail();
    done(stmt);
  }

  sqlite3_stmt* prepare(std::string_view sql) {
    if (keep) {
      for (auto& [text, stmt] : kept) {
        if (text == sql) return stmt;
      }
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()),
                           keep ? SQLITE_PREPARE_PERSISTENT : 0, &stmt, nullptr) != SQLITE_OK)
      fail();
    if (keep) kept.emplace_back(std::string(sql), stmt);
    return stmt;
  }

  // A statement is done with: reset for its next use when kept, else finalized.
  void done(sqlite3_stmt* stmt) const {
    if (keep) {
      sqlite3_reset(stmt);
      sqlite3_clear_bindings(stmt);
    } else {
      sqlite3_finalize(stmt);
    }
  }

  int64_t count(std::string_view sql) {
    sqlite3_stmt* stmt = prepare(sql);
    int64_t n = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : 0;
    done(stmt);
    return n;
  }

  // Steps through every row, reading each column as the server's stores read it: integers as
  // integers, everything else as text.
  void readAll(sqlite3_stmt* stmt, std::string_view columnKinds) const {
    uint64_t bytes = 0;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      for (int i = 0; i < static_cast<int>(columnKinds.size()); ++i) {
        if (columnKinds[i] == 'i') {
          bytes += static_cast<uint64_t>(sqlite3_column_int64(stmt, i));
        } else {
          const unsigned char* text = sqlite3_column_text(stmt, i);
          if (text != nullptr) bytes += static_cast<uint64_t>(sqlite3_column_bytes(stmt, i));
        }
      }
    }
    if (rc != SQLITE_DONE) fail();
    done(stmt);
    gSink += bytes;
  }

  // A page of 100 rows from the start: opened per operation with the window in the text, kept
  // with the window bound as the server binds it.
  void readPage(std::string_view upToLimit, std::string_view columnKinds) {
    if (!keep) {
      readAll(prepare(std::string(upToLimit) + "0," + std::to_string(kPageSize)), columnKinds);
      return;
    }
    sqlite3_stmt* stmt = prepare(std::string(upToLimit) + "?,?");
    sqlite3_bind_int64(stmt, 1, 0);
    sqlite3_bind_int64(stmt, 2, kPageSize);
    readAll(stmt, columnKinds);
  }
};

void stockPage(Handle& h, int64_t) {
  h.count("SELECT COUNT(*) FROM products");
  h.readPage("SELECT id,title, description, price, costprice, tax, discount, stockqty, category, "
             "attr, image FROM products LIMIT ",
             "tttttiittit");
}

void invoicePage(Handle& h, int64_t) {
  h.count("SELECT COUNT(*) FROM invoices");
  h.readPage("SELECT * FROM invoices ORDER BY id DESC LIMIT ", "ittttttttttttt");
}

void statistics(Handle& h, int64_t) {
  h.count("SELECT COUNT(*) FROM products");
  h.count("SELECT COUNT(*) FROM invoices");
  h.count("SELECT COUNT(*) FROM taxes");
  h.count("SELECT COUNT(*) FROM discounts");
}

void taxes(Handle& h, int64_t) {
  h.readAll(h.prepare("SELECT id,name,percentage FROM taxes ORDER BY id"), "itt");
}

void bindText(sqlite3_stmt* stmt, int position, std::string_view text) {
  sqlite3_bind_text64(stmt, position, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
}

// The server stores amounts as decimal text with six decimals.
struct Decimal {
  char text[64];
  std::string_view view;
  explicit Decimal(double value) {
    auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6).ptr;
    view = {text, static_cast<size_t>(end - text)};
  }
};

// The statements of the sale the benchmark posts: one invoice, three positions of seeded
// products, each booked off its product's stock.
void saleStatements(Handle& h, int64_t id) {
  sqlite3_stmt* invoice = h.prepare(
      "REPLACE INTO invoices(id, date, checkoutStatus, checkoutType, costPrice, discount, "
      "givenCash, returnedCash, totalCash, tax, tableName, customerName, customerAddress, "
      "customerEmail) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  sqlite3_stmt* position = h.prepare(
      "REPLACE INTO invoicePositions(invoiceId, productId, productName, posTitle, discount, qty, "
      "tax, subtotal, total, orderComment, taxIdent, productAttrs) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  sqlite3_stmt* stockRead = h.prepare("SELECT stockqty FROM products WHERE id = ?");
  sqlite3_stmt* stockWrite = h.prepare("UPDATE products SET stockqty = ? WHERE id = ?");

  const Decimal costPrice(5.1), discount(0), givenCash(20), returnedCash(2.5), total(17.5),
      tax(2.79);
  sqlite3_bind_int64(invoice, 1, id);
  bindText(invoice, 2, "2024-05-01 12:00");
  bindText(invoice, 3, "paid");
  bindText(invoice, 4, "cash");
  bindText(invoice, 5, costPrice.view);
  bindText(invoice, 6, discount.view);
  bindText(invoice, 7, givenCash.view);
  bindText(invoice, 8, returnedCash.view);
  bindText(invoice, 9, total.view);
  bindText(invoice, 10, tax.view);
  bindText(invoice, 11, "T7");
  bindText(invoice, 12, "Walk-in");
  bindText(invoice, 13, "");
  bindText(invoice, 14, "");
  if (sqlite3_step(invoice) != SQLITE_DONE) h.fail();

  for (int i = 0; i < kPositionsPerSale; ++i) {
    const std::string productId = std::to_string(4000000000000 + (id * 7 + i * 331) % 1000);
    const Decimal zero(0), qty(1), subtotal(5.1), lineTotal(5.83);
    sqlite3_bind_int64(position, 1, id);
    bindText(position, 2, productId);
    bindText(position, 3, "Bench product");
    bindText(position, 4, "Bench product");
    bindText(position, 5, zero.view);
    bindText(position, 6, qty.view);
    bindText(position, 7, zero.view);
    bindText(position, 8, subtotal.view);
    bindText(position, 9, lineTotal.view);
    bindText(position, 10, "");
    bindText(position, 11, "1");
    sqlite3_bind_int64(position, 12, 0);
    if (sqlite3_step(position) != SQLITE_DONE) h.fail();
    sqlite3_reset(position);

    bindText(stockRead, 1, productId);
    if (sqlite3_step(stockRead) == SQLITE_ROW) {
      double stock = 0;
      const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stockRead, 0));
      if (text != nullptr) std::from_chars(text, text + sqlite3_column_bytes(stockRead, 0), stock);
      sqlite3_reset(stockRead);
      const Decimal remaining(stock - 1);
      bindText(stockWrite, 1, remaining.view);
      bindText(stockWrite, 2, productId);
      if (sqlite3_step(stockWrite) != SQLITE_DONE) h.fail();
      sqlite3_reset(stockWrite);
    } else {
      sqlite3_reset(stockRead);
    }
  }
  h.done(invoice);
  h.done(position);
  h.done(stockRead);
  h.done(stockWrite);
}

// One sale in a transaction of its own.
void sale(Handle& h, int64_t id) {
  h.exec("BEGIN");
  saleStatements(h, id);
  h.exec("COMMIT");
}

// Sales committed together, kSalesPerGroup to a transaction, each inside its own savepoint:
// what sales cost when one commit's disk syncs serve several.
constexpr int kSalesPerGroup = 8;
// Above the ids of the other sale cases.
constexpr int64_t kFirstGroupedSaleId = 6'000'000'000;

void groupedSales(Handle& h, int64_t sequence) {
  h.exec("BEGIN");
  for (int i = 0; i < kSalesPerGroup; ++i) {
    h.exec("SAVEPOINT sale");
    saleStatements(h, kFirstGroupedSaleId + (sequence - kFirstSaleId) * kSalesPerGroup + i);
    h.exec("RELEASE sale");
  }
  h.exec("COMMIT");
}

struct Workload {
  std::string_view name;
  void (*run)(Handle& handle, int64_t sequence);
  // The operations one run does, counted as such.
  int operations = 1;
};

constexpr Workload kWorkloads[] = {
    {"stock", stockPage},
    {"invoices", invoicePage},
    {"sale", sale},
    {"sale-groups", groupedSales, kSalesPerGroup},
    {"statistics", statistics},
    {"taxes", taxes},
};

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void runCase(const Workload& workload, bool keep, const std::string& path, int threads,
             double seconds) {
  static int64_t round = 0;
  const int64_t firstId = kFirstSaleId + (round++) * threads * kSaleIdsPerThread;
  std::atomic<bool> stop{false};
  std::vector<uint64_t> done(static_cast<size_t>(threads), 0);
  std::vector<std::thread> pool;
  const double cpuAtStart = cpuSeconds();
  const auto start = Clock::now();
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      int64_t sequence = firstId + t * kSaleIdsPerThread;
      uint64_t n = 0;
      std::optional<Handle> kept;
      if (keep) kept.emplace(path, true);
      while (!stop.load(std::memory_order_relaxed)) {
        if (kept) {
          workload.run(*kept, sequence++);
        } else {
          Handle h(path, false);
          workload.run(h, sequence++);
        }
        n += static_cast<uint64_t>(workload.operations);
      }
      done[static_cast<size_t>(t)] = n;
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (std::thread& thread : pool) thread.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = cpuSeconds() - cpuAtStart;
  uint64_t total = 0;
  for (uint64_t n : done) total += n;
  std::printf("%.*s%s %d %llu %.3f %.1f %.3f\n", static_cast<int>(workload.name.size()),
              workload.name.data(), keep ? "-kept" : "", threads, static_cast<unsigned long long>(total), elapsed,
              static_cast<double>(total) / elapsed, cpu);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: sqlite_floor <database file> [seconds per case] [workload ...]\n");
    return 2;
  }
  const std::string path = argv[1];
  const double seconds = argc > 2 ? std::atof(argv[2]) : 2.0;
  std::vector<std::string_view> wanted(argv + std::min(argc, 3), argv + argc);

  // The library and the allocator as the server sets them up before its first open.
  possum::prepareSqliteLibrary();
  for (const Workload& workload : kWorkloads) {
    for (bool keep : {false, true}) {
      const std::string name = std::string(workload.name) + (keep ? "-kept" : "");
      bool chosen = wanted.empty();
      for (std::string_view w : wanted) chosen = chosen || w == name;
      if (!chosen) continue;
      for (int threads : {1, 2}) runCase(workload, keep, path, threads, seconds);
    }
  }
  return 0;
}
