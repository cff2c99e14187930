#include "core/config.h"

#include <gtest/gtest.h>

namespace possum {
namespace {

TEST(ParseConfig, ReadsTheFiveKeys) {
  Config c;
  ASSERT_TRUE(parseConfig("database: shop.db\nuploadpath: pics\nuser: admin\npassword: s3cret\n"
                          "serverport: 8080\n",
                          c));
  EXPECT_EQ(c.Database, "shop.db");
  EXPECT_EQ(c.UploadPath, "pics");
  EXPECT_EQ(c.User, "admin");
  EXPECT_EQ(c.Password, "s3cret");
  EXPECT_EQ(c.ServerPort, 8080);
  EXPECT_EQ(c.MaxBodySize, kDefaultMaxBodySize);
}

TEST(ParseConfig, TextFieldsKeepScalarsAsWritten) {
  const struct {
    const char* yaml;
    const char* user;
  } cases[] = {
      {"user: 007", "007"},     {"user: true", "true"},   {"user: 1.50", "1.50"},
      {"user: '007'", "007"},   {"user: \"a b\"", "a b"}, {"user:", ""},
      {"user: ~", ""},          {"user: null", ""},       {"user: 'null'", "null"},
      {"user: 0x1F", "0x1F"},
  };
  for (const auto& c : cases) {
    Config config;
    config.User = "before";
    ASSERT_TRUE(parseConfig(c.yaml, config)) << c.yaml;
    EXPECT_EQ(config.User, c.user) << c.yaml;
  }
}

TEST(ParseConfig, ServerPortTakesOnlyPlainDecimalIntegers) {
  const struct {
    const char* yaml;
    bool ok;
    int64_t port;
  } cases[] = {
      {"serverport: 8080", true, 8080},
      {"serverport: -1", true, -1},
      {"serverport: +80", true, 80},
      {"serverport: 0", true, 0},
      {"serverport:", true, 0},
      {"serverport: ~", true, 0},
      {"serverport: \"8080\"", false, 0},
      {"serverport: '8080'", false, 0},
      {"serverport: eighty", false, 0},
      {"serverport: 80.5", false, 0},
      {"serverport: [80]", false, 0},
      {"serverport: {a: 1}", false, 0},
      {"serverport: 99999999999999999999", false, 0},
      {"serverport: !!str 80", false, 0},
  };
  for (const auto& c : cases) {
    Config config;
    EXPECT_EQ(parseConfig(c.yaml, config), c.ok) << c.yaml;
    if (c.ok) {
      EXPECT_EQ(config.ServerPort, c.port) << c.yaml;
    }
  }
}

TEST(ParseConfig, DocumentShapes) {
  const struct {
    const char* yaml;
    bool ok;
  } cases[] = {
      {"", true},
      {"# only a comment\n", true},
      {"ServerPort: '80'\nDATABASE: [1]\ncolour: {a: b}\n", true},  // other keys are ignored
      {"just a scalar", false},
      {"- a\n- b\n", false},
      {"user: [a, b]", false},
      {"user: {a: b}", false},
      {"database: [unclosed", false},
      {"a: b\n c: : d\n  - e", false},
  };
  for (const auto& c : cases) {
    Config config;
    EXPECT_EQ(parseConfig(c.yaml, config), c.ok) << c.yaml;
  }
}

TEST(ParseConfig, OtherKeysLeaveFieldsAtZero) {
  Config c;
  ASSERT_TRUE(parseConfig("database: only.db\nServerPort: 9\n", c));
  EXPECT_EQ(c.Database, "only.db");
  EXPECT_EQ(c.User, "");
  EXPECT_EQ(c.Password, "");
  EXPECT_EQ(c.ServerPort, 0);
}

TEST(ParseConfig, MaxBodySize) {
  Config c;
  ASSERT_TRUE(parseConfig("maxbodysize: 1024", c));
  EXPECT_EQ(c.MaxBodySize, 1024u);
  Config zero;
  ASSERT_TRUE(parseConfig("maxbodysize: 0", zero));
  EXPECT_EQ(zero.MaxBodySize, kDefaultMaxBodySize);
  Config negative;
  EXPECT_FALSE(parseConfig("maxbodysize: -1", negative));
}

TEST(ParseConfig, TimeOutsAreWholeSecondsFromZeroToAYear) {
  const struct {
    const char* yaml;
    bool ok;
    int64_t request, idle;
  } cases[] = {
      {"serverport: 1", true, 0, 0},
      {"requesttimeout: 30\nidletimeout: 120", true, 30, 120},
      {"requesttimeout: 0\nidletimeout: 0", true, 0, 0},
      {"idletimeout: 31536000", true, 0, 31536000},
      {"idletimeout: 31536001", false, 0, 0},
      {"requesttimeout: -1", false, 0, 0},
      {"requesttimeout: 1.5", false, 0, 0},
      {"requesttimeout: \"30\"", false, 0, 0},
  };
  for (const auto& c : cases) {
    Config config;
    EXPECT_EQ(parseConfig(c.yaml, config), c.ok) << c.yaml;
    if (c.ok) {
      EXPECT_EQ(config.RequestTimeout, c.request) << c.yaml;
      EXPECT_EQ(config.IdleTimeout, c.idle) << c.yaml;
    }
  }
}

}  // namespace
}  // namespace possum
