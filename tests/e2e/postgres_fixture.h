// An end-to-end fixture for the PostgreSQL engine: the real binary, as ServerFixture runs it,
// with an empty database of its own on the test run's PostgreSQL server.
#pragma once

#include <memory>
#include <string>

#include "e2e/server_fixture.h"
#include "support/postgres.h"

namespace possum::testing {

class PostgresServerFixture : public ServerFixture {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_POSTGRES();
    database_ = std::make_unique<ScratchPostgres>();
    ServerFixture::SetUp();
    makeFolder("uploads");
  }
  void TearDown() override {
    ServerFixture::TearDown();
    database_.reset();  // after the server has gone
  }

  // The server that startServer() starts next stores everything in `conninfo`.
  void usePostgres(const std::string& conninfo) {
    settings.extraYaml = "postgres: " + yamlQuoted(conninfo) + "\n";
  }

  // One request with the configured credentials on a new connection.

  std::unique_ptr<ScratchPostgres> database_;
};

}  // namespace possum::testing
