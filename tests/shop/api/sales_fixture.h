// A shop on either engine for the tests of the shop API: the till's tables, the kept counts
// and the API's own tables, in a new SQLite file or a new PostgreSQL database, behind the
// Database the handlers use.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "database/engine.h"
#include "database/kept_counts.h"
#include "database/postgres_database.h"
#include "database/schema.h"
#include "database/shop_api_tables.h"
#include "database/sqlite_database.h"
#include "shop/shop.h"
#include "support/api_call.h"
#include "support/log_capture.h"
#include "support/postgres.h"
#include "support/temp_dir.h"

namespace possum::testing {

enum class Engine { kSqlite, kPostgres };

inline std::string engineName(const ::testing::TestParamInfo<Engine>& info) {
  return info.param == Engine::kSqlite ? "Sqlite" : "Postgres";
}

class ShopOnEngine : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    LogCapture quiet;
    if (GetParam() == Engine::kPostgres) {
      SKIP_WITHOUT_POSTGRES();
      scratch_ = std::make_unique<ScratchPostgres>();
      database_ = std::make_unique<PostgresDatabase>(scratch_->conninfo());
      Session session = database_->write();
      ASSERT_TRUE(session.postgres()->begin().ok);
      ASSERT_TRUE(createTables(session));
      ASSERT_NE(keepCounts(session), KeptCounts::kFailed);
      ASSERT_TRUE(prepareShopApiTables(session));
      ASSERT_TRUE(session.postgres()->commit().ok);
    } else {
      const std::string path = dir_.file("shop.db");
      {
        Session session(std::make_unique<Db>(path));
        ASSERT_TRUE(createTables(session));
        ASSERT_NE(keepCounts(session), KeptCounts::kFailed);
        ASSERT_TRUE(prepareShopApiTables(session));
      }
      database_ = std::make_unique<SqliteDatabase>(path);
    }
    shop_ = std::make_unique<shop::Shop>(shop::Shop{*database_, dir_.file("uploads"), "www"});
  }

  // Runs SQL that sets a test's stage; a failure ends the test.
  void sql(const std::string& text) {
    Session session = database_->write();
    const Status status = onEngine(session, [&](auto& db) { return db.exec(text); });
    ASSERT_TRUE(status.ok) << text << ": " << status.error;
  }

  // The first column of every row, as text.
  std::vector<std::string> column(const std::string& query) {
    Session session = database_->read();
    std::vector<std::string> values;
    const Status status = onEngine(session, [&](auto& db) {
      return db.forEachRow(query, [&](auto& row) {
        std::string value = "<null>";
        row.text(value);
        values.push_back(value);
      });
    });
    EXPECT_TRUE(status.ok) << query << ": " << status.error;
    return values;
  }
  std::string value(const std::string& query) {
    std::vector<std::string> values = column(query);
    return values.empty() ? "<no row>" : values.front();
  }

  ApiAnswer call(const std::string& method, const std::string& target,
                 std::optional<std::string> body = std::nullopt) {
    LogCapture quiet;
    return callApi(*shop_, method, target, std::move(body));
  }

  TempDir dir_{"api"};
  std::unique_ptr<ScratchPostgres> scratch_;
  std::unique_ptr<Database> database_;
  std::unique_ptr<shop::Shop> shop_;
};

}  // namespace possum::testing
