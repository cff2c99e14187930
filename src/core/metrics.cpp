/*
 * Counts events in per-thread cells and renders the sums as text in the Prometheus exposition
 * format. A metric family reserves a contiguous run of slot numbers when it is constructed; a slot
 * number picks a page and a cell within it, the same in each thread's ThreadCells. A scrape goes
 * from Registry::render() through the families' render() to detail::totals(), which adds the cells
 * of live threads to the sums left by ended ones. Gauges hold no cells and call their read
 * function at scrape time. The store's mutex guards the thread list and the ended sums, while the
 * cells themselves are atomics read without stopping the threads that count.
 */
#include "core/metrics.h"

#include <cassert>
#include <charconv>
#include <cmath>
#include <utility>

namespace possum::metrics {
namespace detail {
namespace {

// Every thread's cells, and the sums of the threads that ended.
struct Store {
  std::mutex mutex;
  std::vector<ThreadCells*> threads;  // guarded by the mutex
  std::vector<uint64_t> ended;        // guarded by the mutex
  std::atomic<uint32_t> reserved{0};
};

// Never destroyed: threads may count and end while the process exits.
Store& store() {
  static Store* s = new Store;
  return *s;
}

// Pages that were never allocated are null, which delete[] accepts.
void freePages(ThreadCells& cells) {
  for (auto& page : cells.pages) delete[] page.load(std::memory_order_relaxed);
}

// Adds the cells of an ending thread to the sums of the threads that ended before.
struct ThreadEnd {
  ThreadCells* cells = nullptr;
  ~ThreadEnd() {
    if (cells == nullptr) return;
    Store& s = store();
    {
      // Folding the cells into `ended` and leaving `threads` happen under one lock, so a
      // concurrent totals() finds this thread's counts in exactly one of the two places, neither
      // twice nor missing.
      std::lock_guard lock(s.mutex);
      const uint32_t reserved = s.reserved.load(std::memory_order_relaxed);
      // `ended` grows only here, to cover the slots reserved so far; it can therefore be shorter
      // than a later family's range, which totals() allows for.
      if (s.ended.size() < reserved) s.ended.resize(reserved, 0);
      for (std::size_t p = 0; p < kMaxPages; ++p) {
        std::atomic<uint64_t>* page = cells->pages[p].load(std::memory_order_acquire);
        if (page == nullptr) continue;
        for (std::size_t i = 0; i < kPageSlots && p * kPageSlots + i < s.ended.size(); ++i)
          s.ended[p * kPageSlots + i] += page[i].load(std::memory_order_relaxed);
      }
      std::erase(s.threads, cells);
    }
    tlsCells = nullptr;
    // Freed only after the cells have left the list: totals() walks the list under the mutex, so
    // it can no longer reach these pages.
    freePages(*cells);
    delete cells;
  }
};

thread_local ThreadEnd threadEnd;

}  // namespace

// Constant initialization and a trivial destructor let the pointer be read without a guard, even
// while the thread's other thread-local objects are being destroyed.
constinit thread_local ThreadCells* tlsCells = nullptr;

// The cells are listed before their pointer is published to the thread, so whatever it counts
// through tlsCells is already visible to a scrape.
ThreadCells* registerThread() {
  auto* cells = new ThreadCells;
  Store& s = store();
  {
    std::lock_guard lock(s.mutex);
    s.threads.push_back(cells);
  }
  // This first use also constructs the thread's ThreadEnd, which is what arranges for its
  // destructor to run when the thread ends.
  threadEnd.cells = cells;
  tlsCells = cells;
  return cells;
}

// The release store pairs with the acquire loads in totals() and ~ThreadEnd(): whoever sees the
// pointer also sees the zeros.
std::atomic<uint64_t>* newPage(ThreadCells& cells, std::size_t page) {
  assert(page < kMaxPages);
  auto* fresh = new std::atomic<uint64_t>[kPageSlots];
  for (std::size_t i = 0; i < kPageSlots; ++i) fresh[i].store(0, std::memory_order_relaxed);
  // Published after its zeros, for a scrape that finds it.
  cells.pages[page].store(fresh, std::memory_order_release);
  return fresh;
}

// Hands out consecutive slots and never takes them back. With 10 reserved, a call for 4 returns 10
// and the next call returns 14. Relaxed order is enough because only the uniqueness of the ranges
// matters.
uint32_t reserve(std::size_t count) {
  const uint32_t first =
      store().reserved.fetch_add(static_cast<uint32_t>(count), std::memory_order_relaxed);
  assert(first + count <= kPageSlots * kMaxPages);
  return first;
}

// Holding the mutex throughout keeps threads from ending and freeing their pages midway. Counting
// goes on meanwhile, so the sums are not a snapshot of one instant.
std::vector<uint64_t> totals(uint32_t first, std::size_t count) {
  std::vector<uint64_t> sums(count, 0);
  Store& s = store();
  std::lock_guard lock(s.mutex);
  for (std::size_t i = 0; i < count && first + i < s.ended.size(); ++i)
    sums[i] = s.ended[first + i];
  for (ThreadCells* cells : s.threads) {
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t slot = first + i;
      std::atomic<uint64_t>* page = cells->pages[slot / kPageSlots].load(std::memory_order_acquire);
      if (page == nullptr) {
        // The loop's own ++i adds the last step. With pages of 8 slots and first = 0, slot 10 adds
        // 5 to i, and ++i then makes it 16, the start of the next page.
        i += kPageSlots - 1 - slot % kPageSlots;  // to the first cell of the next page
        continue;
      }
      sums[i] += page[slot % kPageSlots].load(std::memory_order_relaxed);
    }
  }
  return sums;
}

}  // namespace detail

namespace {

[[maybe_unused]] bool validName(std::string_view name, bool colonAllowed) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool letter =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (colonAllowed && c == ':');
    // A digit is accepted anywhere but in first place.
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

std::string formatCount(uint64_t value) { return std::to_string(value); }

}  // namespace

// One pass over the input, so a backslash added for a quote or line feed is not escaped again.
std::string escapeLabelValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '"')
      out += "\\\"";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

// Unlike in label values, a double quote stays as it is, since help text is not quoted.
std::string escapeHelp(std::string_view help) {
  std::string out;
  out.reserve(help.size());
  for (char c : help) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

std::string formatValue(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // Plain decimals where they stay short ("0.0001", not "1e-04"), exponents beyond.
  const double size = std::fabs(value);
  const auto format = value == 0 || (size >= 1e-6 && size < 1e15) ? std::chars_format::fixed
                                                                  : std::chars_format::general;
  char text[64];
  auto [end, error] = std::to_chars(text, text + sizeof text, value, format);
  return error == std::errc() ? std::string(text, end) : "NaN";
}

// ---- Family ----

Family::Family(std::string name, std::string help, std::vector<Label> labels)
    : name_(std::move(name)), help_(std::move(help)), labels_(std::move(labels)) {
  assert(validName(name_, true));
  for (const Label& label : labels_) {
    assert(validName(label.name, false) && !label.values.empty());
    // The series count is the product of the labels' value counts: labels with 3 and 4 values make
    // 12 series.
    seriesCount_ *= label.values.size();
  }
}

// Reads the indexes as digits of a mixed-radix number, the last label varying fastest. With 3 and
// 4 values, indexes {2, 1} give 2 * 4 + 1 = 9. labelText() undoes this, so both must keep the same
// label order.
std::size_t Family::series(std::initializer_list<std::size_t> valueIndexes) const {
  assert(valueIndexes.size() == labels_.size());
  std::size_t series = 0;
  std::size_t label = 0;
  for (std::size_t index : valueIndexes) {
    assert(index < labels_[label].values.size());
    series = series * labels_[label].values.size() + index;
    ++label;
  }
  return series;
}

std::string Family::labelText(std::size_t series, std::string_view extra) const {
  if (labels_.empty() && extra.empty()) return {};
  // The value indexes, last label first.
  std::vector<std::size_t> indexes(labels_.size());
  // Peels the digits off from the end: for sizes 3 and 4, series 9 gives 9 % 4 = 1 for the last
  // label, then 9 / 4 = 2 for the first.
  for (std::size_t l = labels_.size(); l-- > 0;) {
    indexes[l] = series % labels_[l].values.size();
    series /= labels_[l].values.size();
  }
  std::string text = "{";
  for (std::size_t l = 0; l < labels_.size(); ++l) {
    if (l > 0) text += ',';
    text += labels_[l].name + "=\"" + escapeLabelValue(labels_[l].values[indexes[l]]) + '"';
  }
  if (!extra.empty()) {
    if (!labels_.empty()) text += ',';
    text += extra;
  }
  return text + '}';
}

void Family::renderHead(std::string& out, std::string_view type) const {
  out += "# HELP " + name_ + ' ' + escapeHelp(help_) + '\n';
  out += "# TYPE " + name_ + ' ';
  out += type;
  out += '\n';
}

// ---- Counter ----

Counter::Counter(std::string name, std::string help, std::vector<Label> labels, bool listAll)
    : Family(std::move(name), std::move(help), std::move(labels)),
      first_(detail::reserve(seriesCount_)),
      listAll_(listAll || labels_.empty()) {}

void Counter::render(std::string& out) const {
  renderHead(out, "counter");
  const std::vector<uint64_t> sums = detail::totals(first_, seriesCount_);
  for (std::size_t s = 0; s < seriesCount_; ++s) {
    // A labelled series still at zero is left out unless listAll was asked for; a counter without
    // labels is always written.
    if (sums[s] == 0 && !listAll_) continue;
    out += name_ + labelText(s) + ' ' + formatCount(sums[s]) + '\n';
  }
}

// ---- Level ----

Level::Level(std::string name, std::string help)
    : Family(std::move(name), std::move(help), {}), first_(detail::reserve(1)) {}

void Level::render(std::string& out) const {
  renderHead(out, "gauge");
  // The unsigned sum wraps modulo 2^64 and is then read as signed, so single cells may stand for
  // negative amounts: 3 in one thread and 2^64 - 1 in another add up to 2.
  const auto sum = static_cast<int64_t>(detail::totals(first_, 1)[0]);
  out += name_ + ' ' + std::to_string(sum) + '\n';
}

// ---- Histogram ----

Histogram::Histogram(std::string name, std::string help, std::vector<Label> labels,
                     std::vector<uint64_t> bounds, double unit)
    : Family(std::move(name), std::move(help), std::move(labels)),
      bounds_(std::move(bounds)),
      unit_(unit),
      first_(detail::reserve(seriesCount_ * stride())) {
  for (std::size_t b = 1; b < bounds_.size(); ++b) assert(bounds_[b - 1] < bounds_[b]);
}

// Each series takes stride() cells: one per bound, one for values beyond the last bound, then the
// sum. Cells hold separate bucket counts, while the output needs running totals: 2, 1, 4 is
// written as 2, 3, 7.
void Histogram::render(std::string& out) const {
  renderHead(out, "histogram");
  const std::vector<uint64_t> cells = detail::totals(first_, seriesCount_ * stride());
  for (std::size_t s = 0; s < seriesCount_; ++s) {
    const uint64_t* series = cells.data() + s * stride();
    uint64_t count = 0;
    for (std::size_t b = 0; b <= bounds_.size(); ++b) count += series[b];
    if (count == 0 && !labels_.empty()) continue;
    uint64_t cumulative = 0;
    for (std::size_t b = 0; b <= bounds_.size(); ++b) {
      cumulative += series[b];
      // Bounds and sum are kept as integers and divided by the unit only here: a bound of 5000
      // with unit 1e6 is written as "0.005".
      const std::string le =
          b < bounds_.size() ? formatValue(static_cast<double>(bounds_[b]) / unit_) : "+Inf";
      out += name_ + "_bucket" + labelText(s, "le=\"" + le + '"') + ' ' + formatCount(cumulative) +
             '\n';
    }
    const uint64_t sum = series[bounds_.size() + 1];
    out +=
        name_ + "_sum" + labelText(s) + ' ' + formatValue(static_cast<double>(sum) / unit_) + '\n';
    // Taken from the same cells as the buckets, so it equals the "+Inf" bucket even when counting
    // continues during the scrape.
    out += name_ + "_count" + labelText(s) + ' ' + formatCount(cumulative) + '\n';
  }
}

// ---- Gauge ----

Gauge::Gauge(std::string name, std::string help, std::string constantLabels,
             std::function<double()> read)
    : Family(std::move(name), std::move(help), {}),
      constantLabels_(std::move(constantLabels)),
      read_(std::move(read)) {}

void Gauge::render(std::string& out) const {
  renderHead(out, "gauge");
  out += name_;
  // Inserted verbatim, so the caller supplies finished label text with its values already escaped.
  if (!constantLabels_.empty()) out += '{' + constantLabels_ + '}';
  out += ' ' + formatValue(read_()) + '\n';
}

// ---- Registry ----

template <typename T>
const T& Registry::keep(std::unique_ptr<T> family) {
  // Taken before the pointer is moved. The family itself stays where it is on the heap when the
  // vector grows, so the reference remains valid.
  const T& kept = *family;
  std::lock_guard lock(mutex_);
  for ([[maybe_unused]] const auto& other : families_) assert(other->name() != kept.name());
  families_.push_back(std::move(family));
  return kept;
}

const Counter& Registry::counter(std::string name, std::string help, std::vector<Label> labels,
                                 bool listAll) {
  return keep(
      std::make_unique<Counter>(std::move(name), std::move(help), std::move(labels), listAll));
}

const Level& Registry::level(std::string name, std::string help) {
  return keep(std::make_unique<Level>(std::move(name), std::move(help)));
}

const Histogram& Registry::histogram(std::string name, std::string help, std::vector<Label> labels,
                                     std::vector<uint64_t> bounds, double unit) {
  return keep(std::make_unique<Histogram>(std::move(name), std::move(help), std::move(labels),
                                          std::move(bounds), unit));
}

void Registry::gauge(std::string name, std::string help, std::function<double()> read,
                     std::string constantLabels) {
  keep(std::make_unique<Gauge>(std::move(name), std::move(help), std::move(constantLabels),
                               std::move(read)));
}

std::string Registry::render() const {
  // Rendered outside the mutex: a gauge's read may take locks of its own (a database session),
  // and families, once registered, stay.
  std::vector<const Family*> families;
  {
    std::lock_guard lock(mutex_);
    for (const auto& family : families_) families.push_back(family.get());
  }
  std::string out;
  for (const Family* family : families) family->render(out);
  return out;
}

Registry& global() {
  // Never destroyed, so references to its families stay usable while the process exits.
  static Registry* registry = new Registry;
  return *registry;
}

}  // namespace possum::metrics
