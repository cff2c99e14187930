#include "core/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <regex>
#include <thread>
#include <vector>

#include "support/log_capture.h"

namespace possum {
namespace {

TEST(LogNumber, ShortestRoundTripWithExponentOutsideTheUsualRange) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {7, "7"},          {2.5, "2.5"},         {-1.25, "-1.25"},     {97, "97"},
      {-2, "-2"},        {0, "0"},             {0.0001, "0.0001"},   {5e-05, "5e-05"},
      {999999, "999999"}, {1e6, "1e+06"},      {1.5e6, "1.5e+06"},   {0.1 + 0.2, "0.30000000000000004"},
      {1e100, "1e+100"}, {-123456.5, "-123456.5"}, {1.2345e-7, "1.2345e-07"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatLogNumber(c.value), c.text) << c.text;
}

// Captures what the process writes to standard error while `body` runs.
template <typename Body>
std::string captureStderr(Body body) {
  testing::LogCapture capture;
  body();
  return capture.text();
}

TEST(Log, LinesCarryTheLocalTimePrefixAndJoinValuesWithOneBlank) {
  std::string text = captureStderr([] {
    log("Use server port: ", 8080);
    log("Remaining quantity:", 97.0);
    log("Storing invoice: ", int64_t{7}, "T1", "Ann");
  });
  const std::regex line(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*))");
  std::vector<std::string> messages;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "unterminated line";
    std::smatch m;
    std::string one = text.substr(start, end - start);
    ASSERT_TRUE(std::regex_match(one, m, line)) << one;
    messages.push_back(m[1]);
    start = end + 1;
  }
  EXPECT_EQ(messages, (std::vector<std::string>{"Use server port:  8080", "Remaining quantity: 97",
                                                "Storing invoice:  7 T1 Ann"}));
}

TEST(Log, ConcurrentLinesNeverInterleave) {
  const std::string a(3000, 'a'), b(3000, 'b');
  std::string text = captureStderr([&] {
    std::thread t1([&] { for (int i = 0; i < 200; ++i) logLine(a); });
    std::thread t2([&] { for (int i = 0; i < 200; ++i) logLine(b); });
    t1.join();
    t2.join();
  });
  size_t lines = 0, start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    std::string body = text.substr(start + 20, end - start - 20);
    EXPECT_TRUE(body == a || body == b) << "a line was mixed";
    ++lines;
    start = end + 1;
  }
  EXPECT_EQ(lines, 400u);
}

}  // namespace
}  // namespace possum
