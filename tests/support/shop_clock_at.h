// The shop's clock set by a test: a time zone and a fixed moment, put back (the process's TZ,
// the system's clock) when the test's scope ends. No waiting for midnight in Berlin.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "core/shop_clock.h"

namespace possum::testing {

class ShopClockAt {
 public:
  ShopClockAt(const std::string& zone, std::time_t moment) {
    if (const char* tz = std::getenv("TZ")) savedTz_ = tz;
    std::string error;
    EXPECT_TRUE(useShopTimeZone(zone, error)) << error;
    now_ = moment;
    setShopClockSource([] { return now_; });
  }
  ~ShopClockAt() {
    setShopClockSource(nullptr);
    if (savedTz_) {
      setenv("TZ", savedTz_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    std::string error;
    (void)useShopTimeZone("", error);
  }
  ShopClockAt(const ShopClockAt&) = delete;
  ShopClockAt& operator=(const ShopClockAt&) = delete;

 private:
  static inline std::time_t now_ = 0;
  std::optional<std::string> savedTz_;
};

// 2026-03-01 23:30:00 UTC: half past midnight on 2 March in Berlin.
constexpr std::time_t kHalfPastMidnightInBerlin = 1772407800;

}  // namespace possum::testing
