// A fixture for the tests of the stores: a new database file with the shop's tables in a
// temporary folder, opened on a session.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "database/schema.h"
#include "database/session.h"
#include "database/shop_api_tables.h"
#include "database/sqlite.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace possum::testing {

// A session on a fresh handle of the file at `path`, as the shop's reads get one.
inline Session openSession(const std::string& path) {
  return Session(std::make_unique<Db>(path));
}

// A new database file with the five tables and the shop API's own (the journal among them), as a
// server's start leaves it, opened on `session_`; `db_` is its handle, for the SQL that sets a
// test's stage.
class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    ASSERT_TRUE(db_.isOpen()) << db_.openError();
    LogCapture quiet;
    ASSERT_TRUE(createTables(session_));
    if (withShopApiTables_) {
      ASSERT_TRUE(prepareShopApiTables(session_));
    }
  }

  // Whether the stage includes the shop API's tables and triggers; the suites of the till's
  // stores on their own, which break the five tables on purpose, leave them out.
  bool withShopApiTables_ = true;

  // Runs plain SQL that a test needs to set the stage; any failure ends the test.
  void sql(const std::string& text) {
    Status status = db_.exec(text);
    ASSERT_TRUE(status.ok) << text << ": " << status.error;
  }

  // The first column of every row, as text; NULL reads as "<null>".
  std::vector<std::string> column(const std::string& query) {
    std::vector<std::string> values;
    Status status = db_.forEachRow(query, [&](RowReader& row) {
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

  TempDir dir_{"db"};
  std::string path_ = dir_.file("shop.db");
  Session session_{std::make_unique<Db>(path_)};
  Db& db_ = session_.sqlite();
};

}  // namespace possum::testing
