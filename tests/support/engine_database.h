// A shop's database on either engine, as a server's start leaves it (the five tables, the shop
// API's own, the journal among them), for the suites that run one case on both engines: a
// SQLite file in a temporary folder, or an empty database of its own on the test run's
// PostgreSQL server (with the demo data a first start there stores).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "database/first_start.h"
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

enum class Engine { kSqlite, kPostgres };

inline std::string engineName(const ::testing::TestParamInfo<Engine>& info) {
  return info.param == Engine::kSqlite ? "SQLite" : "PostgreSQL";
}

class EngineDatabase {
 public:
  // Makes the database; a failure fails the calling test (check with ASSERT_NO_FATAL_FAILURE).
  void open(Engine engine) {
    engine_ = engine;
    LogCapture quiet;
    if (engine == Engine::kPostgres) {
      postgres_ = std::make_unique<ScratchPostgres>();
      auto database = std::make_unique<PostgresDatabase>(postgres_->conninfo());
      ASSERT_TRUE(preparePostgresDatabase(*database));
      database_ = std::move(database);
    } else {
      {
        Session session(std::make_unique<Db>(path_));
        ASSERT_TRUE(createTables(session));
        ASSERT_TRUE(prepareShopApiTables(session));
      }
      database_ = std::make_unique<SqliteDatabase>(path_);
    }
  }

  // Another way into the same database, as a second server has: its own pool on PostgreSQL.
  std::unique_ptr<Database> openAnother() const {
    if (engine_ == Engine::kPostgres) return std::make_unique<PostgresDatabase>(conninfo());
    return std::make_unique<SqliteDatabase>(path_);
  }

  Database& database() { return *database_; }
  Engine engine() const { return engine_; }
  const std::string& path() const { return path_; }
  std::string conninfo() const { return postgres_ ? postgres_->conninfo() : std::string(); }
  // What the possum-journal command takes: the file, or the connection string.
  std::string name() const { return engine_ == Engine::kPostgres ? conninfo() : path_; }

  // Runs `sql` (one or more statements) on a connection of its own; a failure fails the test.
  void sql(const std::string& text) {
    if (engine_ == Engine::kPostgres) {
      (void)postgres_->query(text);
      return;
    }
    Db db(path_);
    Status status = db.exec(text);
    ASSERT_TRUE(status.ok) << text << ": " << status.error;
  }

  // The first column of every row of `query`, as text.
  std::vector<std::string> column(const std::string& query) {
    if (engine_ == Engine::kPostgres) return postgres_->query(query);
    std::vector<std::string> values;
    Db db(path_);
    Status status = db.forEachRow(query, [&](RowReader& row) {
      std::string value = "<null>";
      row.text(value);
      values.push_back(value);
    });
    EXPECT_TRUE(status.ok) << query << ": " << status.error;
    return values;
  }
  std::string value(const std::string& query) {
    std::vector<std::string> values = column(query);
    return values.empty() ? "<no row>" : values.front();
  }

  // Refuses, with an error, every insert into `table` (or, with `when`, each row for which
  // the condition on NEW holds): a write that fails inside the database.
  void refuseInserts(const std::string& table, const std::string& when = "") {
    if (engine_ == Engine::kPostgres) {
      sql("CREATE OR REPLACE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS "
          "$$BEGIN RAISE EXCEPTION 'refused'; END$$;"
          "CREATE TRIGGER refuse_" +
          table + " BEFORE INSERT ON " + table + " FOR EACH ROW " +
          (when.empty() ? "" : "WHEN (" + when + ") ") + "EXECUTE FUNCTION refuse()");
    } else {
      sql("CREATE TRIGGER refuse_" + table + " BEFORE INSERT ON " + table +
          (when.empty() ? "" : " WHEN " + when) + " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
  }

 private:
  Engine engine_ = Engine::kSqlite;
  TempDir dir_{"journal"};
  std::string path_ = dir_.file("shop.db");
  std::unique_ptr<ScratchPostgres> postgres_;
  std::unique_ptr<Database> database_;
};

}  // namespace possum::testing
