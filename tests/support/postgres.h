// The PostgreSQL server of a test run: ./test starts a private one (scripts/test-postgres) and
// names it in POSSUM_TEST_POSTGRES. Each test makes an empty database of its own on it, so
// tests running side by side never meet.
//
// Under ./test (POSSUM_TEST_POSTGRES_REQUIRED=1) a missing server fails the test; a test binary
// run by hand without the variable skips the PostgreSQL cases with a message saying why.
#pragma once

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

namespace possum::testing {

// The connection string of the test server, or empty when none is named.
inline std::string testPostgres() {
  const char* conninfo = std::getenv("POSSUM_TEST_POSTGRES");
  return conninfo != nullptr ? conninfo : "";
}

inline bool testPostgresRequired() {
  const char* required = std::getenv("POSSUM_TEST_POSTGRES_REQUIRED");
  return required != nullptr && std::string(required) == "1";
}

// Skips (by hand) or fails (under ./test) the calling test when no server is named. Use as
// SKIP_WITHOUT_POSTGRES(); at the start of a test or of SetUp.
#define SKIP_WITHOUT_POSTGRES()                                                           \
  do {                                                                                    \
    if (::possum::testing::testPostgres().empty()) {                                      \
      if (::possum::testing::testPostgresRequired()) {                                    \
        FAIL() << "POSSUM_TEST_POSTGRES is not set, but this run requires PostgreSQL";    \
      }                                                                                   \
      GTEST_SKIP() << "POSSUM_TEST_POSTGRES is not set: no PostgreSQL server to test on " \
                      "(./test starts one)";                                              \
    }                                                                                     \
  } while (false)

// Runs SQL on the database named by `conninfo`; returns the first column of every row, or
// fails the test with the server's message.
inline std::vector<std::string> postgresQuery(const std::string& conninfo, const std::string& sql) {
  std::vector<std::string> values;
  PGconn* conn = PQconnectdb(conninfo.c_str());
  if (PQstatus(conn) != CONNECTION_OK) {
    ADD_FAILURE() << "connect: " << PQerrorMessage(conn);
    PQfinish(conn);
    return values;
  }
  // The server's notices ("... does not exist, skipping") are no part of a test's output.
  PQsetNoticeProcessor(
      conn, [](void*, const char*) {}, nullptr);
  PGresult* result = PQexec(conn, sql.c_str());
  ExecStatusType status = PQresultStatus(result);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    ADD_FAILURE() << sql << ": " << PQresultErrorMessage(result);
  } else {
    for (int row = 0; row < PQntuples(result); ++row) {
      values.push_back(PQgetisnull(result, row, 0) ? "<null>" : PQgetvalue(result, row, 0));
    }
  }
  PQclear(result);
  PQfinish(conn);
  return values;
}

// An empty database on the test server, dropped again with the object.
class ScratchPostgres {
 public:
  ScratchPostgres() {
    static std::atomic<int> counter{0};
    name_ = "possum_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    const std::string admin = testPostgres();
    if (admin.empty()) return;
    postgresQuery(admin, "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    postgresQuery(admin, "CREATE DATABASE " + name_);
    // Keyword form: a later keyword overrides an earlier one.
    conninfo_ = admin + " dbname=" + name_;
  }
  ~ScratchPostgres() {
    if (kept_ != nullptr) PQfinish(kept_);
    if (!conninfo_.empty())
      postgresQuery(testPostgres(), "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  }
  ScratchPostgres(const ScratchPostgres&) = delete;
  ScratchPostgres& operator=(const ScratchPostgres&) = delete;

  // The connection string of this database; empty when there is no test server.
  const std::string& conninfo() const { return conninfo_; }
  const std::string& name() const { return name_; }

  std::vector<std::string> query(const std::string& sql) const {
    return postgresQuery(conninfo_, sql);
  }
  // The rows of a query, on a connection kept open for the next one (a test that reads after
  // every step of a long sequence would spend its time connecting).
  std::vector<std::vector<std::string>> rows(const std::string& sql) {
    std::vector<std::vector<std::string>> out;
    if (kept_ == nullptr) kept_ = PQconnectdb(conninfo_.c_str());
    if (PQstatus(kept_) != CONNECTION_OK) {
      ADD_FAILURE() << "connect: " << PQerrorMessage(kept_);
      PQfinish(kept_);
      kept_ = nullptr;
      return out;
    }
    PGresult* result = PQexec(kept_, sql.c_str());
    if (PQresultStatus(result) != PGRES_TUPLES_OK) {
      ADD_FAILURE() << sql << ": " << PQresultErrorMessage(result);
    } else {
      for (int row = 0; row < PQntuples(result); ++row) {
        std::vector<std::string>& values = out.emplace_back();
        for (int column = 0; column < PQnfields(result); ++column)
          values.emplace_back(PQgetisnull(result, row, column) ? ""
                                                               : PQgetvalue(result, row, column));
      }
    }
    PQclear(result);
    return out;
  }

 private:
  std::string name_;
  std::string conninfo_;
  PGconn* kept_ = nullptr;
};

// A loopback port where nothing listens now: for a server to start on, or one that no
// PostgreSQL answers at.
inline int unusedLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// `text` as a single-quoted YAML scalar.
inline std::string yamlQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

}  // namespace possum::testing
