// The shop's clock: a zone taken by its IANA name and nothing else, and dates made in it
// whatever zone the machine runs in.
#include "core/shop_clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace possum {
namespace {

// Puts the process's TZ and the clock back as they were when a test ends.
class ShopClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) savedTz_ = tz;
  }
  void TearDown() override {
    setShopClockSource(nullptr);
    if (savedTz_) {
      setenv("TZ", savedTz_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    std::string error;
    (void)useShopTimeZone("", error);
  }
  std::optional<std::string> savedTz_;
};

TEST_F(ShopClockTest, TakesZoneNamesAndNoPaths) {
  const struct {
    const char* name;
    bool taken;
  } cases[] = {
      {"Europe/Berlin", true},
      {"UTC", true},
      {"America/Argentina/Buenos_Aires", true},
      {"Etc/GMT+5", true},
      {"", true},  // the system's own
      {"Mars/Olympus_Mons", false},
      {"Europe/Berlin ", false},
      {"europe/berlin_x", false},
      {"../../../etc/passwd", false},
      {"Europe/../Europe/Berlin", false},
      {"./UTC", false},
      {"/usr/share/zoneinfo/UTC", false},
      {"/etc/localtime", false},
      {"Europe//Berlin", false},
      {"Europe", false},    // a folder
      {"zone.tab", false},  // a file of the folder that is no zone
      {"CET-1CEST", false},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(useShopTimeZone(c.name, error), c.taken) << "zone: " << c.name;
    EXPECT_EQ(error.empty(), c.taken) << "zone: " << c.name << ": " << error;
  }
}

TEST_F(ShopClockTest, DatesOnTheShopsDayWhileTheMachineRunsUtc) {
  setenv("TZ", "UTC", 1);
  std::string error;
  ASSERT_TRUE(useShopTimeZone("", error));
  EXPECT_EQ(shopTimeZone(), "UTC");
  // 2026-03-01 23:30:00 UTC.
  setShopClockSource([]() -> std::time_t { return 1772407800; });
  EXPECT_EQ(shopNow(), "2026-03-01 23:30:00");
  ASSERT_TRUE(useShopTimeZone("Europe/Berlin", error)) << error;
  EXPECT_EQ(shopTimeZone(), "Europe/Berlin");
  EXPECT_EQ(shopNow(), "2026-03-02 00:30:00");
  EXPECT_EQ(shopToday(), "2026-03-02");
  // Summer time: 2026-07-01 22:30:00 UTC is half past midnight in Berlin.
  setShopClockSource([]() -> std::time_t { return 1782945000; });
  EXPECT_EQ(shopNow(), "2026-07-02 00:30:00");
}

}  // namespace
}  // namespace possum
