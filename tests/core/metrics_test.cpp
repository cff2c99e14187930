/*
 * Checks the Prometheus text that a metrics registry renders and the counting behind it. Each test
 * makes its own Registry, registers families, counts through the references it gets back and
 * compares what render() returns. A series is addressed by an index, which series() derives from
 * one position per label. The exact texts fix the order, the escaping and which zero series
 * appear. The threaded tests check that sums hold while threads run and after they end.
 */
#include "core/metrics.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace possum::metrics {
namespace {

// The first line of `text` that begins with `prefix`, or "".
std::string lineStartingWith(const std::string& text, const std::string& prefix) {
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    // On a last line without a break, end is npos and the length is far too large, which substr
    // cuts to the rest of the text; the check below then ends the loop.
    const std::string line = text.substr(at, end - at);
    if (line.starts_with(prefix)) return line;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return {};
}

TEST(MetricsExposition, SmallRegistryRendersExactly) {
  Registry registry;
  const Counter& requests = registry.counter("t_requests_total", "Requests answered.",
                                             {{"route", {"/a", "/b"}}, {"status", {"200", "404"}}});
  const Counter& plain = registry.counter("t_plain_total", "Never counted.");
  const Level& open = registry.level("t_open", "Open now.");
  // Bounds and observations are whole raw units, and the last argument divides them for output:
  // 250'000 becomes 0.25 and the sum 3'001'500 becomes 3.0015.
  const Histogram& waits =
      registry.histogram("t_wait_seconds", "Waits.", {}, {1'000, 250'000}, 1e6);
  const Histogram& sizes =
      registry.histogram("t_size", "Sizes.", {{"kind", {"x", "y"}}}, {1, 4}, 1);
  // A gauge stores no number but a function that supplies it; the optional last argument is label
  // text already in its final form.
  registry.gauge(
      "t_build_info", "Build.", [] { return 1.0; }, R"(version="1.2.3")");
  registry.gauge("t_ratio", "A ratio.", [] { return 0.25; });

  // Positions count from 0 within each label, so {1, 1} is /b with 404. It is counted before /a on
  // purpose: the output follows the order of registration, not of counting.
  requests.add(requests.series({1, 1}), 3);  // /b 404
  requests.add(requests.series({0, 0}));     // /a 200
  open.add(5);
  open.add(-2);
  waits.observe(500);        // 0.0005 s: first bucket
  waits.observe(1'000);      // on the bound: still the first
  waits.observe(3'000'000);  // above every bound
  sizes.observe(sizes.series({1}), 3);
  (void)plain;

  // Series with labels appear only once counted, so two of the four route and status pairs and
  // kind "x" are absent. The counter without labels is written even at 0.
  EXPECT_EQ(registry.render(),
            "# HELP t_requests_total Requests answered.\n"
            "# TYPE t_requests_total counter\n"
            "t_requests_total{route=\"/a\",status=\"200\"} 1\n"
            "t_requests_total{route=\"/b\",status=\"404\"} 3\n"
            "# HELP t_plain_total Never counted.\n"
            "# TYPE t_plain_total counter\n"
            "t_plain_total 0\n"
            "# HELP t_open Open now.\n"
            "# TYPE t_open gauge\n"
            "t_open 3\n"
            "# HELP t_wait_seconds Waits.\n"
            "# TYPE t_wait_seconds histogram\n"
            "t_wait_seconds_bucket{le=\"0.001\"} 2\n"
            "t_wait_seconds_bucket{le=\"0.25\"} 2\n"
            "t_wait_seconds_bucket{le=\"+Inf\"} 3\n"
            "t_wait_seconds_sum 3.0015\n"
            "t_wait_seconds_count 3\n"
            "# HELP t_size Sizes.\n"
            "# TYPE t_size histogram\n"
            "t_size_bucket{kind=\"y\",le=\"1\"} 0\n"
            "t_size_bucket{kind=\"y\",le=\"4\"} 1\n"
            "t_size_bucket{kind=\"y\",le=\"+Inf\"} 1\n"
            "t_size_sum{kind=\"y\"} 3\n"
            "t_size_count{kind=\"y\"} 1\n"
            "# HELP t_build_info Build.\n"
            "# TYPE t_build_info gauge\n"
            "t_build_info{version=\"1.2.3\"} 1\n"
            "# HELP t_ratio A ratio.\n"
            "# TYPE t_ratio gauge\n"
            "t_ratio 0.25\n");
}

TEST(MetricsExposition, HistogramBucketsAreCumulativeAndCountEqualsInf) {
  Registry registry;
  const Histogram& h = registry.histogram("t_h", "H.", {}, {10, 20, 30}, 1);
  // Three values are at most 10 (0, 10, 5); 11 and 20 raise the count to 5, 25 to 6, and 31 and
  // 1000 reach only +Inf, giving 8. A value equal to a bound belongs to that bound's bucket. The
  // sum is 1102.
  const uint64_t values[] = {0, 10, 11, 20, 25, 31, 1000, 5};
  for (uint64_t v : values) h.observe(v);
  const std::string text = registry.render();
  const struct {
    const char* line;
  } cases[] = {
      {"t_h_bucket{le=\"10\"} 3"},
      {"t_h_bucket{le=\"20\"} 5"},
      {"t_h_bucket{le=\"30\"} 6"},
      {"t_h_bucket{le=\"+Inf\"} 8"},
      {"t_h_sum 1102"},
      {"t_h_count 8"},
  };
  for (const auto& c : cases) {
    // Takes the line up to its last blank, so that the search finds the series by name and labels
    // and the comparison then checks the number.
    const std::string name(c.line, std::string(c.line).rfind(' '));
    EXPECT_EQ(lineStartingWith(text, name + ' '), c.line) << text;
  }
}

TEST(MetricsExposition, EscapesLabelValuesHelpAndFormatsNumbers) {
  EXPECT_EQ(escapeLabelValue("a\"b\\c\nd"), "a\\\"b\\\\c\\nd");
  // Help text keeps its quotes, as it isn't quoted itself; only backslash and line break are
  // escaped.
  EXPECT_EQ(escapeHelp("a\"b\\c\nd"), "a\"b\\\\c\\nd");
  const struct {
    double in;
    const char* out;
  } numbers[] = {
      {0, "0"},
      {1, "1"},
      {0.0001, "0.0001"},
      {2.5, "2.5"},
      {1e20, "1e+20"},
      {1797544527.25, "1797544527.25"},
      {-3, "-3"},
      {1.0 / 0.0, "+Inf"},
      {-1.0 / 0.0, "-Inf"},
  };
  for (const auto& c : numbers) EXPECT_EQ(formatValue(c.in), c.out) << "value: " << c.in;

  Registry registry;
  const Counter& c =
      registry.counter("t_c", "Line one\nline two \\ done", {{"path", {"/a\"b", "/c\\d"}}});
  // With a single label the index is simply the position of its value. The amount is 1 when left
  // out.
  c.add(0);
  c.add(1, 2);
  EXPECT_EQ(registry.render(),
            "# HELP t_c Line one\\nline two \\\\ done\n"
            "# TYPE t_c counter\n"
            "t_c{path=\"/a\\\"b\"} 1\n"
            "t_c{path=\"/c\\\\d\"} 2\n");
}

TEST(MetricsExposition, SmallFamilyRegisteredToListAllShowsZeros) {
  Registry registry;
  // The final true makes the family list its uncounted series as well, which are otherwise left
  // out.
  const Counter& errors =
      registry.counter("t_errors_total", "E.", {{"kind", {"busy", "other"}}}, true);
  errors.add(1);
  EXPECT_EQ(registry.render(),
            "# HELP t_errors_total E.\n"
            "# TYPE t_errors_total counter\n"
            "t_errors_total{kind=\"busy\"} 0\n"
            "t_errors_total{kind=\"other\"} 1\n");
}

// Threads that count and end, and threads still counting while the figures are read: every
// count is in the sum once the threads are done, none is lost when a thread ends, and a read
// in between never sees a count go down.
TEST(MetricsCounting, SumsOverLivingAndEndedThreadsAndNeverGoesDown) {
  Registry registry;
  const Counter& counter = registry.counter("t_n_total", "N.", {{"k", {"a", "b"}}});
  const Level& level = registry.level("t_level", "L.");
  constexpr int kThreads = 8;
  constexpr int kEach = 20'000;
  // Holds the threads back until all have been started, so that they count at the same time and
  // overlap with the reads.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kEach; ++i) {
        counter.add(static_cast<size_t>(t % 2));
        level.add(1);
      }
      // Each thread leaves 20000 - 10000 = 10000, so the eight together end at 80000.
      level.add(-kEach / 2);
    });
  }
  go.store(true);
  uint64_t last = 0;
  bool fell = false;
  for (int read = 0; read < 200; ++read) {
    const std::string line = lineStartingWith(registry.render(), "t_n_total{k=\"a\"} ");
    // The series is missing from the text until its first count, which is taken as 0 here.
    const uint64_t value = line.empty() ? 0 : std::stoull(line.substr(line.rfind(' ') + 1));
    if (value < last) fell = true;
    last = value;
  }
  // Only after the join are the totals final. The threads are gone by then, so their counts must
  // have outlived them.
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(fell);
  const std::string text = registry.render();
  // Four of the eight threads count each series: 4 * 20000 = 80000.
  const uint64_t half = uint64_t{kThreads / 2} * kEach;
  EXPECT_EQ(lineStartingWith(text, "t_n_total{k=\"a\"} "),
            "t_n_total{k=\"a\"} " + std::to_string(half));
  EXPECT_EQ(lineStartingWith(text, "t_n_total{k=\"b\"} "),
            "t_n_total{k=\"b\"} " + std::to_string(half));
  EXPECT_EQ(lineStartingWith(text, "t_level "), "t_level " + std::to_string(kThreads * kEach / 2));
}

TEST(MetricsCounting, LevelGoesBelowZeroAcrossThreads) {
  Registry registry;
  const Level& level = registry.level("t_down", "D.");
  // The thread has ended before the next line runs, so -3 and 1 come from different threads. One
  // thread's share may be negative on its own, and the sum must be treated as signed.
  std::thread([&] { level.add(-3); }).join();
  level.add(1);
  EXPECT_EQ(lineStartingWith(registry.render(), "t_down "), "t_down -2");
}

}  // namespace
}  // namespace possum::metrics
