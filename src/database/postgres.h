// A thin layer over libpq in the shape of the SQLite layer (sqlite.h): a connection, prepared
// statements with positional parameters ($1, $2, ...) bound as text, and a row reader that
// fills fields column by column. Failures are values carrying PostgreSQL's own message, so a
// store can run the same code on either engine. libpq itself is loaded on first use
// (database/libpq.h); a connection made without it keeps the loader's reason as its error.
//
// A connection and its statements belong to one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "database/decimal_text.h"
#include "database/libpq.h"
#include "database/status.h"

namespace possum {

struct PgResultFree {
  void operator()(PGresult* result) const { pq::PQclear(result); }
};
using PgResult = std::unique_ptr<PGresult, PgResultFree>;

// Reads one row of a result into fields, one column after the other, with the rules of the
// SQLite reader: the first column that holds NULL, or that cannot be read as an integer where
// one is asked for, stops the reading, and that field and every later one keep their values.
class PgRowReader {
 public:
  PgRowReader(const PGresult* result, int row)
      : result_(result), row_(row), columnCount_(pq::PQnfields(result)) {}

  PgRowReader& text(std::string& out) {
    if (const char* value = nextValue()) out.assign(value, lastBytes());
    return *this;
  }
  PgRowReader& integer(int64_t& out);
  // A text column converted by parseDecimal: a text that is no number gives 0.
  PgRowReader& decimal(double& out) {
    if (const char* value = nextValue()) out = parseDecimal({value, lastBytes()});
    return *this;
  }

  bool complete() const { return stop_ == Stop::kNone; }
  std::string error() const;

 private:
  using Stop = RowStop;

  const char* nextValue();
  std::size_t lastBytes() const {
    return static_cast<std::size_t>(pq::PQgetlength(result_, row_, column_ - 1));
  }

  const PGresult* result_;
  int row_;
  int column_ = 0;
  int columnCount_;
  Stop stop_ = Stop::kNone;
};

class PgDb;

// A statement prepared on one connection. Parameters are copied when bound, so unlike the
// SQLite statement nothing bound needs to outlive the call.
class PgStatement {
 public:
  PgStatement() = default;

  bool prepared() const { return db_ != nullptr; }

  // Binds the value to the parameter at `position` (1 for $1), as text. PostgreSQL's text
  // cannot hold the character NUL: a text with one fails the next run, where SQLite would
  // store it, rather than being stored cut short.
  PgStatement& bind(int position, std::string_view text);
  PgStatement& bind(int position, int64_t value);
  // Binds NULL to the parameter at `position`.
  PgStatement& bindNull(int position);

  // Runs the statement, passing over any rows.
  Status run();

  // Runs the statement and lets `read` take the columns of its first row; fails with
  // kNoRowsError when there is none, and with the reader's text when the row is not whole.
  template <typename Read>
  Status queryRow(Read&& read) {
    PgResult result = execute();
    Status status = check(result.get());
    if (!status.ok) return status;
    if (pq::PQntuples(result.get()) == 0) return Status::failure(std::string(kNoRowsError));
    PgRowReader row(result.get(), 0);
    read(row);
    if (!row.complete()) return Status::failure(row.error());
    return status;
  }

  // Runs the statement and hands every row to `read`, in the order the server sent them.
  template <typename Read>
  Status forEachRow(Read&& read) {
    PgResult result = execute();
    Status status = check(result.get());
    if (!status.ok) return status;
    const int rows = pq::PQntuples(result.get());
    for (int i = 0; i < rows; ++i) {
      PgRowReader row(result.get(), i);
      read(row);
    }
    return status;
  }

 private:
  friend class PgDb;
  PgResult execute();
  Status check(const PGresult* result);

  PgDb* db_ = nullptr;
  const std::string* name_ = nullptr;  // the name of the prepared statement on the connection
  std::vector<std::string> values_;
  std::vector<bool> nulls_;
  std::string bindError_;
};

// One connection to a PostgreSQL server, with the statements prepared on it kept by their SQL
// text, so that a store preparing the same text again on the same connection costs nothing.
// Opening never fails outright: a connection that could not be made keeps the reason, and
// every statement on it fails with that text.
class PgDb {
 public:
  explicit PgDb(const std::string& conninfo);
  // A connection that was never made, for the reason given; it counts for no pool.
  struct Failed {
    std::string reason;
  };
  explicit PgDb(Failed failed) : openError_(std::move(failed.reason)), neverCounted_(true) {}
  PgDb(const PgDb&) = delete;
  PgDb& operator=(const PgDb&) = delete;
  ~PgDb();

  // Connected, and not found broken by the last call.
  bool isOpen() const { return conn_ != nullptr && pq::PQstatus(conn_) == CONNECTION_OK; }
  const std::string& openError() const { return openError_; }

  Status prepare(std::string_view sql, PgStatement& out);
  // Runs `sql`, which may hold several statements, without parameters.
  Status exec(std::string_view sql);

  // Runs `sql`, which may hold several statements, without parameters, in one round trip, and
  // lets `read` take the first row of the last statement's result; fails with kNoRowsError
  // when it has none, and with the message of the first statement that failed.
  template <typename Read>
  Status execQueryRow(std::string_view sql, Read&& read) {
    if (conn_ == nullptr) return fail(nullptr);
    PgResult result(pq::PQexec(conn_, std::string(sql).c_str()));
    if (Status status = fail(result.get()); !status.ok) return status;
    if (pq::PQntuples(result.get()) == 0) return Status::failure(std::string(kNoRowsError));
    PgRowReader row(result.get(), 0);
    read(row);
    if (!row.complete()) return Status::failure(row.error());
    return Status{};
  }

  template <typename Read>
  Status forEachRow(std::string_view sql, Read&& read) {
    PgStatement stmt;
    if (Status status = prepare(sql, stmt); !status.ok) return status;
    return stmt.forEachRow(std::forward<Read>(read));
  }

  Status begin();
  Status commit();
  Status rollback();
  // False outside BEGIN ... COMMIT, and also once a statement has failed inside one: the
  // server then refuses everything but the rollback, as SQLite's own ended transaction does.
  bool inTransaction() const {
    return conn_ != nullptr && pq::PQtransactionStatus(conn_) == PQTRANS_INTRANS;
  }
  // Neither in a transaction nor in the middle of a command: fit to be handed to the next user.
  bool idle() const { return isOpen() && pq::PQtransactionStatus(conn_) == PQTRANS_IDLE; }
  // Looks, without waiting, whether the server sent anything while the connection rested: a
  // server that restarted or ended the connection shows here, before a request meets it.
  // False for a connection that is going or gone.
  bool stillConnected();
  bool neverCounted() const { return neverCounted_; }

 private:
  friend class PgStatement;
  Status fail(const PGresult* result) const;

  PGconn* conn_ = nullptr;
  std::string openError_;
  bool neverCounted_ = false;
  std::unordered_map<std::string, std::string> prepared_;  // SQL text -> statement name
};

// The connection string checked without connecting: nullopt when libpq can read it, else
// the reason libpq could not be loaded, or libpq's reason, with every quoted piece of the
// string that is no option name replaced by ***, since a malformed string may break anywhere,
// in the password too. A URI whose password holds an unescaped "@" is refused with a reason
// that shows none of it: libpq would read the password's tail as the host.
std::optional<std::string> connectionStringError(const std::string& conninfo);

// The options of a readable connection string in keyword form, for the log: host, port,
// dbname and user first, every option libpq marks secret (password, sslpassword) as ***. A
// string libpq cannot read, or one that connectionStringError refuses, gives "(malformed)".
std::string describeConnectionString(const std::string& conninfo);

// Whether the connection string asks for a writable server (target_session_attrs=read-write
// or primary): then libpq passes over every host that is down or read-only, so that a
// standby promoted in the primary's place is found. False for a string libpq cannot read.
bool asksForWritableServer(const std::string& conninfo);

}  // namespace possum
