#include "http/accept_backoff.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

namespace possum::http {
namespace {

using std::chrono::milliseconds;

TEST(AcceptBackoff, DoublesFromFiveMillisecondsUpToOneSecond) {
  AcceptBackoff backoff;
  std::vector<std::string> pauses;
  for (int i = 0; i < 11; ++i) pauses.push_back(formatPause(backoff.next()));
  EXPECT_EQ(pauses, (std::vector<std::string>{"5ms", "10ms", "20ms", "40ms", "80ms", "160ms",
                                               "320ms", "640ms", "1s", "1s", "1s"}));
}

TEST(AcceptBackoff, StartsAgainAfterReset) {
  AcceptBackoff backoff;
  backoff.next();
  backoff.next();
  backoff.next();
  backoff.reset();
  EXPECT_EQ(backoff.next(), milliseconds{5});
  EXPECT_EQ(backoff.next(), milliseconds{10});
}

TEST(AcceptBackoff, FormatsPausesInTheirNaturalUnit) {
  EXPECT_EQ(formatPause(milliseconds{999}), "999ms");
  EXPECT_EQ(formatPause(milliseconds{1500}), "1.5s");
  EXPECT_EQ(formatPause(milliseconds{2000}), "2s");
}

TEST(AcceptBackoff, OnlyResourceShortagesAndPeerFailuresArePassing) {
  const struct {
    int error;
    bool temporary;
  } cases[] = {
      {EMFILE, true},  {ENFILE, true},       {ENOBUFS, true},      {ENOMEM, true},
      {ECONNABORTED, true}, {EPROTO, true},  {ENETUNREACH, true},  {EBADF, false},
      {EINVAL, false}, {ENOTSOCK, false},    {EFAULT, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(isTemporaryAcceptError(c.error), c.temporary) << "errno " << c.error;
}

}  // namespace
}  // namespace possum::http
