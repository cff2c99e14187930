// The "postgres" key: a connection string taken as written, which when set moves the storage
// to PostgreSQL.
#include <gtest/gtest.h>

#include "core/config.h"

namespace possum {
namespace {

// Each case gets its own Config, so a text left by one row cannot pass for the next. A missing
// key, an empty value and ~ give "", and 5432 stays text.
TEST(ParseConfig, PostgresConnectionString) {
  // Lists and maps are refused. "Postgres:" is accepted but leaves the field empty, since the
  // key's case counts.
  const struct {
    const char* yaml;
    bool ok;
    const char* postgres;
  } cases[] = {
      {"database: shop.db", true, ""},
      {"postgres: \"host=127.0.0.1 port=5432 dbname=shop user=possum password=a b'c\"", true,
       "host=127.0.0.1 port=5432 dbname=shop user=possum password=a b'c"},
      {"postgres: postgresql://possum:pw@db:5432/shop?sslmode=require", true,
       "postgresql://possum:pw@db:5432/shop?sslmode=require"},
      {"postgres:", true, ""},
      {"postgres: ~", true, ""},
      {"postgres: 5432", true, "5432"},
      {"postgres: [host=a]", false, ""},
      {"postgres: {host: a}", false, ""},
      {"Postgres: host=a", true, ""},
  };
  for (const auto& c : cases) {
    Config config;
    EXPECT_EQ(parseConfig(c.yaml, config), c.ok) << c.yaml;
    // After a refusal the field is not compared.
    if (c.ok) {
      EXPECT_EQ(config.Postgres, c.postgres) << c.yaml;
    }
  }
}

}  // namespace
}  // namespace possum
