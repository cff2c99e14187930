// Figures about the running server, in the Prometheus text exposition format (version 0.0.4).
//
// Counting costs no lock: every thread counts into cells of its own, which only it writes
// (relaxed atomic loads and stores, no read-modify-write), and a scrape sums the cells of every
// thread under the store's mutex. A thread registers its cells the first time it counts; when
// it ends, its figures are added to those of the threads that ended before, so no count is
// ever lost or taken back. A metric is registered once, before or while serving, and lives as
// long as the process: its cells are never reused.
//
// Each metric is a family of series: one per combination of its labels' values, every value
// known when the family is registered, so that what a client sends can never add a series.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace possum::metrics {

namespace detail {

constexpr std::size_t kPageSlots = 1024;
constexpr std::size_t kMaxPages = 1024;

// The cells of one thread, allocated a page at a time as the thread first touches one.
struct ThreadCells {
  std::atomic<std::atomic<uint64_t>*> pages[kMaxPages] = {};
};

extern constinit thread_local ThreadCells* tlsCells;

ThreadCells* registerThread();
std::atomic<uint64_t>* newPage(ThreadCells& cells, std::size_t page);

// Adds `n` to cell `slot` of the calling thread; unsigned, so that a negative step wraps and
// the sum over the threads comes out right.
inline void add(uint32_t slot, uint64_t n) {
  ThreadCells* cells = tlsCells;
  if (cells == nullptr) cells = registerThread();
  const std::size_t pageIndex = slot / kPageSlots;
  std::atomic<uint64_t>* page = cells->pages[pageIndex].load(std::memory_order_acquire);
  if (page == nullptr) page = newPage(*cells, pageIndex);
  std::atomic<uint64_t>& cell = page[slot % kPageSlots];
  cell.store(cell.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}

// Reserves `count` consecutive cells for a new family; returns the first.
uint32_t reserve(std::size_t count);
// The sums over every thread, living and ended, of the cells [first, first + count).
std::vector<uint64_t> totals(uint32_t first, std::size_t count);

}  // namespace detail

// A label and every value it may take.
struct Label {
  std::string name;
  std::vector<std::string> values;
};

// The figures of a family of series, each series named by its position in the product of the
// labels' values: the first label's value varies slowest.
class Family {
 public:
  Family(std::string name, std::string help, std::vector<Label> labels);
  virtual ~Family() = default;
  Family(const Family&) = delete;
  Family& operator=(const Family&) = delete;

  // The series of one value index per label, in the labels' order.
  std::size_t series(std::initializer_list<std::size_t> valueIndexes) const;
  std::size_t seriesCount() const { return seriesCount_; }
  const std::string& name() const { return name_; }

  // Appends the HELP and TYPE lines and every sample.
  virtual void render(std::string& out) const = 0;

 protected:
  // `{name="value",...}` of a series, with `extra` (such as `le="0.5"`) last; "" when there is
  // neither a label nor an extra.
  std::string labelText(std::size_t series, std::string_view extra = {}) const;
  void renderHead(std::string& out, std::string_view type) const;

  std::string name_;
  std::string help_;
  std::vector<Label> labels_;
  std::size_t seriesCount_ = 1;
};

// A count that only goes up. A family with labels lists only the series counted at least once,
// unless it was registered to list all of them.
class Counter : public Family {
 public:
  Counter(std::string name, std::string help, std::vector<Label> labels, bool listAll);

  void add(std::size_t series = 0, uint64_t n = 1) const {
    detail::add(first_ + static_cast<uint32_t>(series), n);
  }

  void render(std::string& out) const override;

 private:
  uint32_t first_;
  bool listAll_;
};

// A level that goes up and down, such as the connections open: each thread adds its steps and a
// scrape sums them.
class Level : public Family {
 public:
  Level(std::string name, std::string help);

  void add(int64_t step) const { detail::add(first_, static_cast<uint64_t>(step)); }

  void render(std::string& out) const override;

 private:
  uint32_t first_;
};

// Observations sorted into buckets with upper bounds. Values are whole units (microseconds, a
// count of sales); `unit` is how many of them make one of the exposed unit (1e6 for seconds
// from microseconds, 1 for a count), for the bounds and the sum. Each series takes one cell per
// bound, one for +Inf and one for the sum; the count is the sum of the buckets, so that
// `_count` always equals the +Inf bucket. A family with labels lists only the series observed
// at least once.
class Histogram : public Family {
 public:
  Histogram(std::string name, std::string help, std::vector<Label> labels,
            std::vector<uint64_t> bounds, double unit);

  void observe(std::size_t series, uint64_t value) const {
    std::size_t bucket = 0;
    while (bucket < bounds_.size() && value > bounds_[bucket]) ++bucket;
    const uint32_t base = first_ + static_cast<uint32_t>(series * stride());
    detail::add(base + static_cast<uint32_t>(bucket), 1);
    detail::add(base + static_cast<uint32_t>(bounds_.size() + 1), value);
  }
  void observe(uint64_t value) const { observe(0, value); }

  void render(std::string& out) const override;

 private:
  std::size_t stride() const { return bounds_.size() + 2; }

  std::vector<uint64_t> bounds_;
  double unit_;
  uint32_t first_;
};

// A value read when scraped, from a function that start-up gives, such as the rows of a table.
// `constantLabels` is either empty or a text of the form `name="value",...`, escaped already.
class Gauge : public Family {
 public:
  Gauge(std::string name, std::string help, std::string constantLabels,
        std::function<double()> read);

  void render(std::string& out) const override;

 private:
  std::string constantLabels_;
  std::function<double()> read_;
};

// The metrics of one exposition, in the order they were registered.
class Registry {
 public:
  // Each returns the new family, which lives as long as the registry. A name must be new, made
  // of [a-zA-Z_:][a-zA-Z0-9_:]*, and so must every label name (without the colon): a
  // programming error otherwise, caught by an assert.
  const Counter& counter(std::string name, std::string help, std::vector<Label> labels = {},
                         bool listAll = false);
  const Level& level(std::string name, std::string help);
  const Histogram& histogram(std::string name, std::string help, std::vector<Label> labels,
                             std::vector<uint64_t> bounds, double unit);
  void gauge(std::string name, std::string help, std::function<double()> read,
             std::string constantLabels = {});

  // The whole exposition: every family's HELP, TYPE and samples, each line ending in "\n".
  // Gauges are read on the calling thread, outside the registry's mutex.
  std::string render() const;

 private:
  template <typename T>
  const T& keep(std::unique_ptr<T> family);

  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Family>> families_;
};

// The registry of the process, which /metrics exposes.
Registry& global();

// The Content-Type of the exposition.
inline constexpr std::string_view kContentType = "text/plain; version=0.0.4; charset=utf-8";

// A label value or a HELP text as the exposition writes it: backslash and line feed escaped,
// and in a label value the double quote too.
std::string escapeLabelValue(std::string_view value);
std::string escapeHelp(std::string_view help);
// A number as the exposition writes it: the shortest text that reads back to the same value,
// without an exponent from 1e-6 up to 1e15 ("0.0001"), or "+Inf", "-Inf", "NaN".
std::string formatValue(double value);

}  // namespace possum::metrics
