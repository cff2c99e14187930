// A fixture for suites whose every case runs on both engines: a fresh shop database with the
// till's tables and the shop API's, behind the Database interface, on SQLite or PostgreSQL.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/engine_database.h"

namespace possum::testing {

class EngineDatabaseTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    LogCapture quiet;
    if (GetParam() == Engine::kPostgres) {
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
        Session session(std::make_unique<Db>(path));
        ASSERT_TRUE(createTables(session));
        ASSERT_TRUE(prepareShopApiTables(session));
      }
      database_ = std::make_unique<SqliteDatabase>(path);
    }
  }

  Database& database() { return *database_; }

  TempDir dir_{"engine"};
  std::unique_ptr<ScratchPostgres> scratch_;
  std::unique_ptr<Database> database_;
};

}  // namespace possum::testing
