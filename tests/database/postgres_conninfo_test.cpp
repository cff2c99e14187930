// Connection strings as the log shows them: where, never the password, and a malformed string's
// reason without the pieces of the string that could be a password. No server is needed.
#include <gtest/gtest.h>

#include "database/postgres.h"

namespace possum {
namespace {

TEST(PostgresConnectionString, DescribedWithThePasswordAsStars) {
  const struct {
    const char* conninfo;
    const char* described;
  } cases[] = {
      {"host=127.0.0.1 port=5432 dbname=shop user=possum password=s3cret",
       "host=127.0.0.1 port=5432 dbname=shop user=possum password=***"},
      {"password='a b\\'c' user=possum dbname=shop host=db",
       "host=db dbname=shop user=possum password=***"},
      {"postgresql://possum:s3cret@db.lan:6432/shop?sslmode=require",
       "host=db.lan port=6432 dbname=shop user=possum password=*** sslmode=require"},
      {"postgresql://possum@db/shop?password=s3cret",
       "host=db dbname=shop user=possum password=***"},
      {"postgresql:///shop?host=/run/pg", "host=/run/pg dbname=shop"},
      {"dbname='my shop' application_name=it's", "dbname='my shop' application_name='it\\'s'"},
      {"dbname='my shop password=s3cret", "(malformed)"},
      {"host=db sslpassword=s3cret sslkey=/etc/possum/key.pem",
       "host=db sslkey=/etc/possum/key.pem sslpassword=***"},
      {"postgresql://possum@db/shop?sslpassword=s3cret",
       "host=db dbname=shop user=possum sslpassword=***"},
      {"postgresql://possum:pass@s3cret@db/shop", "(malformed)"},
      {"postgresql://possum:pass%40s3cret@db/shop", "host=db dbname=shop user=possum password=***"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describeConnectionString(c.conninfo), c.described) << c.conninfo;
  }
}

TEST(PostgresConnectionString, ReadableStringsHaveNoErrorAndMalformedOnesHideTheirPieces) {
  const struct {
    const char* conninfo;
    const char* error;  // nullptr: readable
  } cases[] = {
      {"host=127.0.0.1 dbname=shop password=s3cret", nullptr},
      {"postgresql://possum:s3cret@db/shop", nullptr},
      {"host=127.0.0.1 password=two s3cret-words",
       "missing \"=\" after \"***\" in connection info string"},
      {"host=127.0.0.1 password='s3cret", "unterminated quoted string in connection info string"},
      {"host=127.0.0.1 passwrd=s3cret", "invalid connection option \"***\""},
      {"postgresql://possum:s3cret@[::1/shop",
       "end of string reached when looking for matching \"]\" in IPv6 host address in URI: "
       "\"***\""},
      {"postgresql://possum:pass@s3cret@db/shop",
       "the URI's user or password holds an \"@\" that is not written as %40"},
      {"postgres://possum:pass@s3cret@db:5432,db2/shop?sslmode=require",
       "the URI's user or password holds an \"@\" that is not written as %40"},
      {"postgresql://possum:pass%40s3cret@db/shop", nullptr},
      {"postgresql://possum@db/shop?application_name=a@b", nullptr},
      {"host=db password=pass@s3cret@x", nullptr},
      {"postgresql://db/shop?port=5432&password",
       "missing key/value separator \"=\" in URI query parameter: \"password\""},
  };
  for (const auto& c : cases) {
    std::optional<std::string> error = connectionStringError(c.conninfo);
    if (c.error == nullptr) {
      EXPECT_FALSE(error) << c.conninfo << ": " << *error;
    } else {
      ASSERT_TRUE(error) << c.conninfo;
      EXPECT_EQ(*error, c.error) << c.conninfo;
      EXPECT_EQ(error->find("s3cret"), std::string::npos) << *error;
    }
  }
}

TEST(PostgresConnectionString, AsksForAWritableServerOnlyWithTargetSessionAttrs) {
  const struct {
    const char* conninfo;
    bool writable;
  } cases[] = {
      {"host=a,b port=5432,5433 dbname=shop target_session_attrs=read-write", true},
      {"host=db1.shop.lan,db2.shop.lan port=5432,5432 dbname=shop user=possum "
       "target_session_attrs=read-write connect_timeout=2 tcp_user_timeout=5000",
       true},
      {"host=a,b dbname=shop target_session_attrs=primary", true},
      {"postgresql://possum@a:5432,b:5433/shop?target_session_attrs=read-write", true},
      {"host=a,b dbname=shop", false},
      {"host=a,b dbname=shop target_session_attrs=any", false},
      {"host=a,b dbname=shop target_session_attrs=standby", false},
      {"host=a dbname=shop target_session_attrs=read-write target_session_attrs=any", false},
      {"host=a dbname='shop target_session_attrs=read-write", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(asksForWritableServer(c.conninfo), c.writable) << c.conninfo;
  }
}

}  // namespace
}  // namespace possum
