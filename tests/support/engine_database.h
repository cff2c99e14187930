// A fresh shop database with the till's tables and the shop API's, behind the Database
// interface, on SQLite or on PostgreSQL: for suites that run one body on both engines.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "database/postgres.h"
#include "database/postgres_database.h"
#include "database/schema.h"
#include "database/shop_api_tables.h"
#include "database/sqlite.h"
#include "database/sqlite_database.h"
#include "support/log_capture.h"
#include "support/postgres.h"
#include "support/temp_dir.h"

namespace possum::testing {

// The Engine parameter picks the branch of SetUp, which prepares the tables through a Session and
// leaves database_ ready, so a test body that goes through database() needs no branch of its own.
enum class Engine { kSqlite, kPostgres };

// GoogleTest wants these names unique; any value other than kSqlite reads as "PostgreSQL", so a
// third engine needs its own case.
inline std::string engineName(const ::testing::TestParamInfo<Engine>& info) {
  return info.param == Engine::kSqlite ? "SQLite" : "PostgreSQL";
}

class EngineDatabase : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    LogCapture quiet;
    if (GetParam() == Engine::kPostgres) {
      // Returns from SetUp when no server is named: database_ stays null and the test body does
      // not run.
      SKIP_WITHOUT_POSTGRES();
      scratch_ = std::make_unique<ScratchPostgres>();
      database_ = std::make_unique<PostgresDatabase>(scratch_->conninfo(), 8);
      Session session = database_->write();
      ASSERT_TRUE(session.postgres()->begin().ok);
      ASSERT_TRUE(createTables(session));
      ASSERT_TRUE(prepareShopApiTables(session));
      ASSERT_TRUE(session.postgres()->commit().ok);
    } else {
      const std::string path = dir_.file("shop.db");
      {
        // The inner block ends this session before SqliteDatabase opens the same file.
        Session session(std::make_unique<Db>(path));
        ASSERT_TRUE(createTables(session));
        ASSERT_TRUE(prepareShopApiTables(session));
      }
      database_ = std::make_unique<SqliteDatabase>(path);
    }
  }

  Database& database() { return *database_; }

  // Destruction runs in reverse order, so database_ must stay declared last: it goes before
  // scratch_ drops its database.
  TempDir dir_{"engine"};
  std::unique_ptr<ScratchPostgres> scratch_;
  std::unique_ptr<Database> database_;
};

}  // namespace possum::testing
