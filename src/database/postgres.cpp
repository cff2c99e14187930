/*
 * Runs SQL on one PostgreSQL connection through libpq and turns every outcome into a Status. A
 * connection that cannot be opened leaves conn_ null and its reason in openError_, which later
 * calls return through fail(). prepare() ties a statement to the connection and a server-side
 * name, the binds collect parameters as text, and running it sends and then drops them. A row
 * reader takes columns from left to right and stays at the first one it cannot read. The functions
 * at the end check and describe connection strings without connecting.
 */
#include "database/postgres.h"

#include <poll.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <set>

#include "database/database_metrics.h"

namespace possum {
namespace {

// libpq's messages run over several lines ("...failed: FATAL:  ...\n\tThis probably
// means..."); a log line holds one.
std::string oneLine(std::string_view text) {
  // A run of blanks becomes one space, written only when another character follows, so none is
  // left at either end: "a:  b\n\tc\n" gives "a: b c".
  std::string out;
  bool blank = false;
  for (char c : text) {
    if (c == '\n' || c == '\t' || c == '\r' || c == ' ') {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

// libpq takes a URI's user and password up to its first "@" and the host from there on, so a
// password holding an "@" of its own, unescaped (postgresql://user:p@ss@host/db), is cut
// there and its tail is read as the host, which the log and every connection error show.
bool uriPasswordHoldsAt(std::string_view conninfo) {
  for (std::string_view scheme : {"postgresql://", "postgres://"}) {
    if (!conninfo.starts_with(scheme)) continue;
    std::string_view rest = conninfo.substr(scheme.size());
    // For user:p@ss@host/db the first "@" ends the user part, "ss@host" is left before the slash,
    // and its "@" gives true. A slash found first means the URI has no user part.
    const std::size_t userEnd = rest.find_first_of("@/");
    if (userEnd == std::string_view::npos || rest[userEnd] != '@') return false;
    std::string_view hosts = rest.substr(userEnd + 1);
    hosts = hosts.substr(0, hosts.find_first_of("/?"));
    return hosts.find('@') != std::string_view::npos;
  }
  return false;
}

constexpr const char* kAtInUriPassword =
    "the URI's user or password holds an \"@\" that is not written as %40";

bool parseInteger(const char* text, std::size_t size, int64_t& out) {
  // std::from_chars takes a minus sign but no plus, so a plus is stepped over here.
  if (size > 0 && text[0] == '+') {
    ++text;
    --size;
  }
  auto [end, ec] = std::from_chars(text, text + size, out);
  // The whole text must be the number: "12.5", an empty text and a value beyond 64 bits are
  // refused.
  return ec == std::errc() && end == text + size && size > 0;
}

// The connection's defaults, added in front of the caller's string so that the string's own
// values win: a server that does not answer ends the start-up (and a request) within seconds
// instead of hanging on the system's TCP time-out.
constexpr const char* kDefaultKeywords[] = {"connect_timeout", "application_name", "dbname",
                                            nullptr};

}  // namespace

// ---- PgRowReader ----

const char* PgRowReader::nextValue() {
  // The first stop holds for the rest of the row: later reads return null and leave column_ where
  // it was, so that error() names the column that failed.
  if (stop_ != Stop::kNone) return nullptr;
  if (column_ >= columnCount_) {
    stop_ = Stop::kNoColumn;
    return nullptr;
  }
  if (pq::PQgetisnull(result_, row_, column_)) {
    stop_ = Stop::kNull;
    return nullptr;
  }
  // Only a value that was there moves the reader on. The pointer belongs to the result and ends
  // with it.
  return pq::PQgetvalue(result_, row_, column_++);
}

PgRowReader& PgRowReader::integer(int64_t& out) {
  const char* value = nextValue();
  if (value == nullptr) return *this;
  // Parsed into a local, because "12x" would store 12 before being refused; `out` changes only on
  // success.
  int64_t parsed = 0;
  if (parseInteger(value, lastBytes(), parsed)) {
    out = parsed;
  } else {
    // nextValue() has already moved on, so step back to the column that error() must name.
    --column_;
    stop_ = Stop::kNotInteger;
  }
  return *this;
}

std::string PgRowReader::error() const {
  std::string name =
      column_ < columnCount_ ? pq::PQfname(result_, column_) : std::to_string(column_ + 1);
  return rowStopError(stop_, name, column_);
}

// ---- PgStatement ----

PgStatement& PgStatement::bind(int position, std::string_view text) {
  if (position < 1) return *this;
  // Positions count from 1 and may be bound in any order; binding $3 first makes room for $1 and
  // $2 as empty texts.
  if (values_.size() < static_cast<std::size_t>(position)) {
    values_.resize(position);
    nulls_.resize(position);
  }
  // A view without data becomes an empty text, not NULL; bindNull() sets the mark for NULL
  // afterwards.
  values_[position - 1].assign(text.data() != nullptr ? text.data() : "", text.size());
  nulls_[position - 1] = false;
  // Parameters go out as NUL-terminated text, so a NUL inside would cut the value short. The first
  // such error is kept and stops the execution.
  if (text.find('\0') != std::string_view::npos && bindError_.empty()) {
    bindError_ = "sql: PostgreSQL text cannot hold the character NUL (parameter $" +
                 std::to_string(position) + ")";
  }
  return *this;
}

PgStatement& PgStatement::bindNull(int position) {
  bind(position, std::string_view());
  if (position >= 1) nulls_[position - 1] = true;
  return *this;
}

PgStatement& PgStatement::bind(int position, int64_t value) {
  // The longest 64-bit value, -9223372036854775808, takes 20 characters, so to_chars cannot run
  // out of room.
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)ec;
  return bind(position, std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
}

PgResult PgStatement::execute() {
  // Nothing is sent for an unprepared statement, a closed connection or a refused parameter. The
  // empty result leads check() to the reason, and the parameters are dropped as after a real run.
  if (db_ == nullptr || db_->conn_ == nullptr || !bindError_.empty()) {
    values_.clear();
    nulls_.clear();
    return PgResult();
  }
  std::vector<const char*> values(values_.size());
  std::vector<int> lengths(values_.size());
  for (std::size_t i = 0; i < values_.size(); ++i) {
    // A null pointer is how libpq is told of SQL NULL. The pointers lead into values_, which must
    // stay unchanged until the call returns.
    values[i] = nulls_[i] ? nullptr : values_[i].c_str();
    lengths[i] = static_cast<int>(values_[i].size());
  }
  PgResult result(pq::PQexecPrepared(db_->conn_, name_->c_str(), static_cast<int>(values.size()),
                                 values.data(), lengths.data(), nullptr, 0));
  values_.clear();
  nulls_.clear();
  return result;
}

Status PgStatement::check(const PGresult* result) {
  // These failures never reached the server, so they are reported before the connection is asked.
  // Taking bindError_ out leaves the statement ready for new parameters.
  if (db_ == nullptr || !bindError_.empty()) {
    countDatabaseError(DatabaseErrorKind::kOther);
    if (db_ == nullptr) return Status::failure("sql: statement not prepared");
    return Status::failure(std::exchange(bindError_, {}));
  }
  return db_->fail(result);
}

Status PgStatement::run() {
  PgResult result = execute();
  return check(result.get());
}

// ---- PgDb ----

PgDb::PgDb(const std::string& conninfo) {
  if (const std::string& error = pq::load(); !error.empty()) {
    openError_ = error;
    return;
  }
  // The values pair up with kDefaultKeywords. With expand_dbname set, libpq unfolds the string
  // given as dbname, and its keywords replace those before it: a connect_timeout=20 in the string
  // wins over the 5 seconds here.
  const char* values[] = {"5", "possum", conninfo.c_str(), nullptr};
  conn_ = pq::PQconnectdbParams(kDefaultKeywords, values, /*expand_dbname=*/1);
  if (conn_ == nullptr) {
    openError_ = "out of memory connecting to PostgreSQL";
  } else if (pq::PQstatus(conn_) != CONNECTION_OK) {
    // The message belongs to the connection and must be copied before PQfinish frees it.
    openError_ = oneLine(pq::PQerrorMessage(conn_));
    pq::PQfinish(conn_);
    conn_ = nullptr;
  }
}

PgDb::~PgDb() {
  if (conn_ != nullptr) pq::PQfinish(conn_);
}

// OK for a result that succeeded; otherwise the server's primary message, or the connection's
// own text when there is no result (the connection broke, or was never made).
Status PgDb::fail(const PGresult* result) const {
  if (conn_ == nullptr) {
    countDatabaseError(neverCounted_ ? DatabaseErrorKind::kPool : DatabaseErrorKind::kConnection);
    return Status::failure(openError_);
  }
  if (result != nullptr) {
    ExecStatusType status = pq::PQresultStatus(result);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return Status{};
    const char* sqlstate = pq::PQresultErrorField(result, PG_DIAG_SQLSTATE);
    countDatabaseError(sqlstateErrorKind(sqlstate == nullptr ? "" : sqlstate));
    if (const char* primary = pq::PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY)) {
      return Status::failure(oneLine(primary));
    }
  } else {
    countDatabaseError(DatabaseErrorKind::kConnection);
  }
  // Reached without a result, or with a failed one that carries no primary message.
  std::string message = oneLine(pq::PQerrorMessage(conn_));
  return Status::failure(message.empty() ? "PostgreSQL call failed" : message);
}

Status PgDb::prepare(std::string_view sql, PgStatement& out) {
  if (conn_ == nullptr) return fail(nullptr);
  // Each SQL text is prepared once per connection and found again by its exact text. A failed
  // preparation adds no entry, so its number serves the next text.
  auto found = prepared_.find(std::string(sql));
  if (found == prepared_.end()) {
    std::string name = "possum_" + std::to_string(prepared_.size() + 1);
    const std::string text(sql);
    PgResult result(pq::PQprepare(conn_, name.c_str(), text.c_str(), 0, nullptr));
    if (Status status = fail(result.get()); !status.ok) return status;
    found = prepared_.emplace(text, std::move(name)).first;
  }
  out.db_ = this;
  // The statement points to the name inside prepared_, so that entry must stay in place while the
  // statement is in use.
  out.name_ = &found->second;
  out.values_.clear();
  out.nulls_.clear();
  out.bindError_.clear();
  return Status{};
}

Status PgDb::exec(std::string_view sql) {
  if (conn_ == nullptr) return fail(nullptr);
  PgResult result(pq::PQexec(conn_, std::string(sql).c_str()));
  return fail(result.get());
}

bool PgDb::stillConnected() {
  if (!isOpen()) return false;
  // The server sends nothing to a connection at rest: anything to read (the notice of a
  // server that shuts down or ended the connection, or the end of the stream) means it is
  // going or gone.
  pollfd socket{pq::PQsocket(conn_), POLLIN, 0};
  // With a time-out of 0 poll only looks and does not wait; 0 means nothing is pending. Data, a
  // hang-up or an error of poll itself all count as not connected.
  return ::poll(&socket, 1, 0) == 0;
}

Status PgDb::begin() { return exec("BEGIN"); }

Status PgDb::commit() {
  if (conn_ == nullptr) return fail(nullptr);
  // Not sent through exec(), because the command tag is needed after the status has passed.
  PgResult result(pq::PQexec(conn_, "COMMIT"));
  if (Status status = fail(result.get()); !status.ok) return status;
  // A COMMIT of a transaction that met an error is answered with a rollback, not an error.
  if (std::string_view(pq::PQcmdStatus(result.get())) == "ROLLBACK") {
    return Status::failure("the transaction was rolled back");
  }
  return Status{};
}

Status PgDb::rollback() { return exec("ROLLBACK"); }

// ---- connection strings ----

std::optional<std::string> connectionStringError(const std::string& conninfo) {
  if (const std::string& error = pq::load(); !error.empty()) return error;
  if (uriPasswordHoldsAt(conninfo)) return kAtInUriPassword;
  char* error = nullptr;
  PQconninfoOption* options = pq::PQconninfoParse(conninfo.c_str(), &error);
  if (options != nullptr) {
    pq::PQconninfoFree(options);
    return std::nullopt;
  }
  std::string message = error != nullptr ? oneLine(error) : "out of memory";
  pq::PQfreemem(error);

  // The words that may stay readable between quotes: libpq's own option names and "=". Others
  // become "***", so missing "=" after "abc" keeps the "=" and hides abc.
  std::set<std::string> keywords{"="};
  if (PQconninfoOption* defaults = pq::PQconndefaults()) {
    for (PQconninfoOption* o = defaults; o->keyword != nullptr; ++o) keywords.insert(o->keyword);
    pq::PQconninfoFree(defaults);
  }
  std::string scrubbed;
  std::size_t at = 0;
  while (at < message.size()) {
    std::size_t open = message.find('"', at);
    std::size_t close = open == std::string::npos ? open : message.find('"', open + 1);
    if (close == std::string::npos) {
      scrubbed += message.substr(at);
      break;
    }
    const std::string piece = message.substr(open + 1, close - open - 1);
    // Copies up to and including the opening quote; the closing one is added after the piece.
    scrubbed += message.substr(at, open + 1 - at);
    // Option names and bare punctuation ("=", "]") tell what is wrong and cannot be a secret.
    const bool punctuation =
        std::none_of(piece.begin(), piece.end(), [](unsigned char c) { return std::isalnum(c); });
    scrubbed += keywords.count(piece) || (punctuation && piece.size() <= 2) ? piece : "***";
    scrubbed += '"';
    at = close + 1;
  }
  return scrubbed;
}

bool asksForWritableServer(const std::string& conninfo) {
  if (!pq::load().empty() || uriPasswordHoldsAt(conninfo)) return false;
  PQconninfoOption* options = pq::PQconninfoParse(conninfo.c_str(), nullptr);
  if (options == nullptr) return false;
  bool writable = false;
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    // An option the string does not set has a null value here, since parsing fills in no defaults.
    if (o->val != nullptr && std::string_view(o->keyword) == "target_session_attrs") {
      writable = std::string_view(o->val) == "read-write" || std::string_view(o->val) == "primary";
    }
  }
  pq::PQconninfoFree(options);
  return writable;
}

std::string describeConnectionString(const std::string& conninfo) {
  if (!pq::load().empty()) return std::string("(unread: ") + pq::kLibraryName + " is missing)";
  if (uriPasswordHoldsAt(conninfo)) return "(malformed)";
  PQconninfoOption* options = pq::PQconninfoParse(conninfo.c_str(), nullptr);
  if (options == nullptr) return "(malformed)";
  static constexpr std::string_view kFirst[] = {"host", "hostaddr", "port", "dbname", "user"};
  // host ranks 0 and user 4; other keywords all get 5 and, the sort being stable, follow in
  // libpq's own order.
  auto rank = [](std::string_view keyword) {
    auto found = std::find(std::begin(kFirst), std::end(kFirst), keyword);
    return static_cast<std::size_t>(found - std::begin(kFirst));
  };
  std::vector<PQconninfoOption*> set;
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (o->val != nullptr) set.push_back(o);
  }
  std::stable_sort(set.begin(), set.end(), [&](PQconninfoOption* a, PQconninfoOption* b) {
    return rank(a->keyword) < rank(b->keyword);
  });
  std::string out;
  for (PQconninfoOption* o : set) {
    std::string_view keyword = o->keyword;
    std::string value = o->val;
    // libpq marks its secret options (password, sslpassword) with "*" for display.
    if (o->dispchar != nullptr && o->dispchar[0] == '*') {
      value = "***";
    } else if (value.empty() || value.find_first_of(" '\\") != std::string::npos) {
      // Quoted as a connection string needs it: an empty value becomes '' and a quote or backslash
      // gets a backslash before it.
      std::string quoted = "'";
      for (char c : value) {
        if (c == '\'' || c == '\\') quoted += '\\';
        quoted += c;
      }
      value = quoted + "'";
    }
    if (!out.empty()) out += ' ';
    out += keyword;
    out += '=';
    out += value;
  }
  // Freed last, because `set` holds pointers into this list.
  pq::PQconninfoFree(options);
  return out;
}

}  // namespace possum
