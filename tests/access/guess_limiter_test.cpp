#include "access/guess_limiter.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace possum::access {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = GuessLimiter::Clock;

const Clock::time_point kStart = Clock::time_point() + std::chrono::hours(1);

TEST(GuessLimiter, HostIsTheAddressWithoutItsPort) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"127.0.0.1:5123", "127.0.0.1"}, {"[::1]:8080", "[::1]"},
      {"[::ffff:10.0.0.1]:1", "[::ffff:10.0.0.1]"}, {"10.0.0.1", "10.0.0.1"},
      {"::1", "::1"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(GuessLimiter::hostOf(c.in), c.out) << c.in;
}

// Fails `n` attempts from `address` for `name`, each admitted and released as a check would be.
void failTimes(GuessLimiter& limiter, int n, const std::string& address, const std::string& name,
               Clock::time_point when) {
  for (int i = 0; i < n; ++i) {
    GuessLimiter::Admission admission = limiter.admit(address, name, when);
    ASSERT_FALSE(admission.refused) << i;
    limiter.finish(address, name, admission, true, true, when);
  }
}

TEST(GuessLimiter, PastTheAllowedFailuresEachAttemptWaitsTwiceAsLongUpToTheCap) {
  testing::LogCapture log;
  GuessLimiter limiter(3);
  failTimes(limiter, 3, "10.0.0.9:1000", "", kStart);
  const milliseconds expected[] = {milliseconds(250),  milliseconds(500),  milliseconds(1000),
                                   milliseconds(2000), milliseconds(4000), milliseconds(4000),
                                   milliseconds(4000)};
  for (milliseconds delay : expected) {
    // Another port of the same host counts as the same client.
    GuessLimiter::Admission admission = limiter.admit("10.0.0.9:2000", "", kStart);
    EXPECT_FALSE(admission.refused);
    EXPECT_EQ(admission.delay, delay);
    limiter.finish("10.0.0.9:2000", "", admission, true, false, kStart);
  }
  // Another address is not slowed.
  EXPECT_EQ(limiter.admit("10.0.0.8:1", "", kStart).delay, milliseconds(0));
  // A new minute starts afresh.
  EXPECT_EQ(limiter.admit("10.0.0.9:1", "", kStart + seconds(60)).delay, milliseconds(0));
  // One line for the run of failures in that minute, however many there were.
  const std::string text = log.text();
  EXPECT_NE(text.find("Slowing down sign-ins from 10.0.0.9: 4 failed within a minute"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("Slowing", text.find("Slowing") + 1), std::string::npos) << text;
}

TEST(GuessLimiter, AUserNameIsSlowedFromEveryAddress) {
  testing::LogCapture quiet;
  GuessLimiter limiter(2);
  failTimes(limiter, 1, "10.0.0.1:1", "anna", kStart);
  failTimes(limiter, 1, "10.0.0.2:1", "anna", kStart);
  EXPECT_EQ(limiter.admit("10.0.0.3:1", "anna", kStart).delay, milliseconds(250));
  EXPECT_EQ(limiter.admit("10.0.0.3:1", "ben", kStart).delay, milliseconds(0));
}

TEST(GuessLimiter, OneSlowedAttemptAtATimePerAddressAndPerName) {
  testing::LogCapture quiet;
  GuessLimiter limiter(1);
  failTimes(limiter, 1, "10.0.0.1:1", "anna", kStart);
  const GuessLimiter::Admission first = limiter.admit("10.0.0.1:1", "anna", kStart);
  ASSERT_FALSE(first.refused);
  EXPECT_TRUE(first.addressSeat && first.nameSeat);
  // While it waits, another connection of the same guesser is refused unchecked, for that name
  // from elsewhere too.
  EXPECT_TRUE(limiter.admit("10.0.0.1:2", "other", kStart).refused);
  EXPECT_TRUE(limiter.admit("10.0.0.7:2", "anna", kStart).refused);
  const GuessLimiter::Admission elsewhere = limiter.admit("10.0.0.7:2", "other", kStart);
  EXPECT_FALSE(elsewhere.refused);
  EXPECT_EQ(elsewhere.delay, milliseconds(0));
  limiter.finish("10.0.0.7:2", "other", elsewhere, false, true, kStart);
  limiter.finish("10.0.0.1:1", "anna", first, true, true, kStart);
  EXPECT_FALSE(limiter.admit("10.0.0.1:2", "other", kStart).refused);
}

TEST(GuessLimiter, AttemptsBeingCheckedCountSoABurstGetsNoMoreTries) {
  testing::LogCapture quiet;
  GuessLimiter limiter(3);
  std::vector<GuessLimiter::Admission> burst;
  for (int i = 0; i < 6; ++i) burst.push_back(limiter.admit("10.0.0.1:" + std::to_string(i), "", kStart));
  // Three go at once, the fourth waits, the others are refused: as if they came in turn.
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(burst[i].refused) << i;
    EXPECT_EQ(burst[i].delay, milliseconds(0)) << i;
    EXPECT_FALSE(burst[i].suspect) << i;
  }
  EXPECT_FALSE(burst[3].refused);
  EXPECT_EQ(burst[3].delay, milliseconds(250));
  EXPECT_TRUE(burst[4].refused);
  EXPECT_TRUE(burst[5].refused);
  for (int i = 0; i < 4; ++i) {
    limiter.finish("10.0.0.1:" + std::to_string(i), "", burst[i], true, false, kStart);
  }
  // Four failures: the next waits twice as long, and its check is a suspect's.
  const GuessLimiter::Admission next = limiter.admit("10.0.0.1:9", "", kStart);
  EXPECT_EQ(next.delay, milliseconds(500));
  EXPECT_TRUE(next.suspect);
  // Right credentials are no failure: they end without a count.
  limiter.finish("10.0.0.1:9", "", next, false, false, kStart);
  EXPECT_EQ(limiter.admit("10.0.0.1:11", "", kStart).delay, milliseconds(500));
}

TEST(GuessLimiter, NoMoreThanItsSeatsWaitAtOnce) {
  testing::LogCapture quiet;
  GuessLimiter limiter(1);
  std::vector<GuessLimiter::Admission> waiting;
  for (std::size_t i = 0; i <= GuessLimiter::kMaxSeats; ++i) {
    const std::string address = "10.1.0." + std::to_string(i) + ":1";
    failTimes(limiter, 1, address, "", kStart);
    waiting.push_back(limiter.admit(address, "", kStart));
  }
  for (std::size_t i = 0; i < GuessLimiter::kMaxSeats; ++i) EXPECT_FALSE(waiting[i].refused) << i;
  EXPECT_TRUE(waiting.back().refused);
}

TEST(GuessLimiter, ZeroAllowedTurnsItOff) {
  GuessLimiter limiter(0);
  failTimes(limiter, 100, "10.0.0.1:1", "anna", kStart);
  const GuessLimiter::Admission admission = limiter.admit("10.0.0.1:1", "anna", kStart);
  EXPECT_FALSE(admission.refused);
  EXPECT_EQ(admission.delay, milliseconds(0));
}

}  // namespace
}  // namespace possum::access
