/*
 * Checks that nested marks run a thread's begin and end hooks once, by letting the hooks append to
 * a string that is compared after each step.
 */
#include "core/waiting.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace possum {
namespace {

struct Record {
  std::string calls;
};

void began(void* context) { static_cast<Record*>(context)->calls += "begin;"; }
void ended(void* context) { static_cast<Record*>(context)->calls += "end;"; }

TEST(WaitingForOthers, OnlyTheOutermostMarkCallsTheHooksOfItsOwnThread) {
  Record record;
  const WaitHooks hooks{began, ended, &record};
  setWaitHooks(&hooks);
  {
    WaitingForOthers outer;
    EXPECT_EQ(record.calls, "begin;");
    {
      // Neither the start nor the end of this nested mark may add to the record.
      WaitingForOthers inner;
      // Another thread's marks reach none of this thread's hooks.
      std::thread([] { WaitingForOthers elsewhere; }).join();
    }
    EXPECT_EQ(record.calls, "begin;");
  }
  EXPECT_EQ(record.calls, "begin;end;");
  // Without hooks a mark adds nothing.
  setWaitHooks(nullptr);
  { WaitingForOthers unhooked; }
  EXPECT_EQ(record.calls, "begin;end;");
}

}  // namespace
}  // namespace possum
