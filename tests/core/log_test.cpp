/*
 * Checks what log lines look like and how many writes carry them to standard error. One capture
 * collects the text written while a function runs; the other puts a packet socket in place of
 * standard error so that single writes can be counted. Outside a LogRound a line goes out at once.
 * Inside one, lines are kept until the outermost round ends, the thread flushes or begins to wait,
 * or another thread flushes old rounds. Both captures act on the whole process, so the tests rely
 * on nothing else logging meanwhile.
 */
#include "core/log.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/waiting.h"
#include "support/log_capture.h"

namespace possum {
namespace {

TEST(LogNumber, ShortestRoundTripWithExponentOutsideTheUsualRange) {
  // Plain form runs from 0.0001 up to 999999; 5e-05 and 1e+06 are already exponents, written with
  // at least two digits. This range is narrower than the one for JSON numbers.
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
    // The literal ends in a blank and the join adds another, which is why the expected text has
    // two blanks before 8080.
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
  // Each thread writes one letter only, so a line containing the other letter or having another
  // length shows that two writes were mixed.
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
    // The prefix is 20 characters: ten for the date, a blank, eight for the time and a blank.
    std::string body = text.substr(start + 20, end - start - 20);
    EXPECT_TRUE(body == a || body == b) << "a line was mixed";
    ++lines;
    start = end + 1;
  }
  EXPECT_EQ(lines, 400u);
}


// Sends standard error into a packet socket while it lives, so that every write(2) to it
// arrives as one message of its own: what shows how many writes the log made.
class WriteCapture {
 public:
  WriteCapture() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends) != 0) return;
    reader_ = ends[0];
    // Keeps the real standard error open under another number, so that the destructor can put it
    // back.
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(ends[1], STDERR_FILENO);
    ::close(ends[1]);
  }
  ~WriteCapture() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    ::close(reader_);
  }
  // A copy would restore and close the same descriptors a second time.
  WriteCapture(const WriteCapture&) = delete;
  WriteCapture& operator=(const WriteCapture&) = delete;

  // The writes made since the last call, each with its date and time prefixes taken off.
  std::vector<std::string> writes() {
    std::vector<std::string> out;
    static char buffer[1 << 16];
    ssize_t n;
    // Without MSG_DONTWAIT the call would block once the socket is empty. So only writes already
    // made are returned, and a test must make sure they have happened before it asks.
    while ((n = ::recv(reader_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
      out.push_back(withoutTimes(std::string(buffer, static_cast<size_t>(n))));
    }
    return out;
  }

 private:
  static std::string withoutTimes(const std::string& text) {
    std::string out;
    for (size_t start = 0; start < text.size();) {
      size_t end = text.find('\n', start);
      // A write without a final line break ends at its last character. It stays without one in the
      // result, so the comparison shows the split line.
      if (end == std::string::npos) end = text.size() - 1;
      // For a line with the message "one", the line break is at 23 and 23 + 1 - 20 = 4 characters
      // are copied: "one" and the break.
      out += text.substr(start + 20, end + 1 - start - 20);
      start = end + 1;
    }
    return out;
  }

  int reader_ = -1;
  int saved_ = -1;
};

TEST(LogRound, LinesOfARoundGoOutTogetherAtItsEndAndOthersAtOnce) {
  WriteCapture capture;
  log("before");
  EXPECT_EQ(capture.writes(), (std::vector<std::string>{"before\n"}));
  {
    LogRound round;
    log("Received a call to /home");
    logLine("Received a call to /tax");
    {
      LogRound inner;  // nested: ends nothing
      log("third", 3);
    }
    EXPECT_EQ(capture.writes(), std::vector<std::string>{}) << "a line left before the round ended";
  }
  // One element holding three lines means a single write; three elements would mean the lines went
  // out separately.
  EXPECT_EQ(
      capture.writes(),
      (std::vector<std::string>{"Received a call to /home\nReceived a call to /tax\nthird 3\n"}));
  log("after");
  EXPECT_EQ(capture.writes(), (std::vector<std::string>{"after\n"}));
}

TEST(LogRound, KeptLinesGoOutBeforeTheThreadWaits) {
  WriteCapture capture;
  LogRound round;
  log("one");
  flushLog();
  EXPECT_EQ(capture.writes(), (std::vector<std::string>{"one\n"}));
  log("two");
  {
    // Constructing this object must write out the kept lines, or they would stay unseen for as
    // long as the thread waits.
    WaitingForOthers waiting;
    EXPECT_EQ(capture.writes(), (std::vector<std::string>{"two\n"}));
  }
  flushLog();
  EXPECT_EQ(capture.writes(), std::vector<std::string>{});
}

TEST(LogRound, AWriteNeverPassesPipeBufAndLinesStayWholeAndInOrder) {
  WriteCapture capture;
  // With prefix and line break this is longer than PIPE_BUF, the size up to which POSIX keeps a
  // write to a pipe in one piece.
  const std::string longLine(PIPE_BUF, 'x');
  std::string expected;
  {
    LogRound round;
    for (int i = 0; i < 200; ++i) {
      log("line", i, std::string(20, 'y'));
      expected += "line " + std::to_string(i) + " " + std::string(20, 'y') + "\n";
    }
    logLine(longLine);  // too long to keep: goes out alone, after the kept ones
    expected += longLine + "\n";
    log("last");
    expected += "last\n";
  }
  std::string all;
  std::vector<std::string> writes = capture.writes();
  // At 48 to 50 bytes each, the 200 lines come to 9890 bytes, so a PIPE_BUF of 4096 needs at least
  // three writes; the long line and the last one add two. The lower bound also keeps the index
  // size() - 2 below valid.
  ASSERT_GE(writes.size(), 4u);
  EXPECT_LE(writes.size(), 10u) << "kept lines went out one by one";
  for (size_t i = 0; i < writes.size(); ++i) {
    EXPECT_EQ(writes[i].back(), '\n') << "write " << i << " split a line";
    all += writes[i];
  }
  EXPECT_EQ(all, expected);
  EXPECT_EQ(writes[writes.size() - 2], longLine + "\n");
  EXPECT_EQ(writes.back(), "last\n");
}

TEST(LogRound, AnotherThreadWritesTheLinesOfAThreadHeldUp) {
  WriteCapture capture;
  // The first promise tells the test that the line is kept, the second holds the thread inside its
  // round while the test flushes from outside.
  std::promise<void> logged, release;
  std::thread held([&] {
    LogRound round;
    log("Storing invoice: ", 4712);
    logged.set_value();
    release.get_future().wait();  // held up inside its round
    log("after the hold-up");
  });
  logged.get_future().wait();
  flushLogRounds(std::chrono::hours(1));  // not kept that long yet
  EXPECT_EQ(capture.writes(), std::vector<std::string>{});
  flushLogRounds(std::chrono::milliseconds(0));
  EXPECT_EQ(capture.writes(), (std::vector<std::string>{"Storing invoice:  4712\n"}));
  release.set_value();
  // Joining first makes sure the round has ended and written. The earlier line must not appear
  // again, since the other thread already took it.
  held.join();
  EXPECT_EQ(capture.writes(), (std::vector<std::string>{"after the hold-up\n"}));
}

}  // namespace
}  // namespace possum
