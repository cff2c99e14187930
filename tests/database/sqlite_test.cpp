/*
 * Pins down the SQLite layer from the connection to the single column. Db runs SQL text directly
 * or prepares it into a Statement, which takes bound values, steps through the result and passes
 * each row to a callback as a RowReader; that one reads columns from left to right and stops at
 * the first it cannot read. Failures travel back as a Status with SQLite's own message or one
 * beginning with "sql:". Db also holds state shared by its statements: a bounded store of prepared
 * ones, found by their text, and one deadline for waiting on locks.
 */
#include "database/sqlite.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cmath>
#include <fstream>
#include <string>

#include "database/engine.h"
#include "support/database_fixture.h"

namespace possum {
namespace {

using testing::TempDir;

// Returns the first column as text, so numbers are compared as strings such as "5000". "<no row>"
// stays when the query gives no row, and with several rows the last one wins. A failed query fails
// the test but still returns, so the caller goes on.
std::string firstText(Db& db, const std::string& query) {
  std::string value = "<no row>";
  Status status = db.forEachRow(query, [&](RowReader& row) { row.text(value); });
  EXPECT_TRUE(status.ok) << query << ": " << status.error;
  return value;
}

TEST(Db, OpensWithTheServersConnectionSettings) {
  TempDir dir;
  const std::string path = dir.file("new.db");
  Db db(path);
  ASSERT_TRUE(db.isOpen()) << db.openError();
  EXPECT_TRUE(db.openError().empty());
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(firstText(db, "PRAGMA busy_timeout"), "5000");
  // SQLite's usual default is 2 (FULL), so a 1 shows that opening the handle changed the setting.
  EXPECT_EQ(firstText(db, "PRAGMA synchronous"), "1");  // NORMAL
  EXPECT_EQ(firstText(db, "PRAGMA locking_mode"), "normal");
  EXPECT_EQ(firstText(db, "PRAGMA journal_mode"), "delete");
  // With this off, SQLite does not enforce foreign keys on the connection, so rows that refer to a
  // deleted row are neither refused nor removed.
  EXPECT_EQ(firstText(db, "PRAGMA foreign_keys"), "0");
}

// A handle that failed to open can still be called: prepare, exec and begin each return the
// message of the failed opening. A caller may therefore leave the check to the Status of its first
// statement.
TEST(Db, HandleThatCannotOpenFailsEveryStatementWithTheReason) {
  TempDir dir;
  Db db(dir.file("missing-folder/shop.db"));
  EXPECT_FALSE(db.isOpen());
  EXPECT_EQ(db.openError(), "unable to open database file");
  Statement stmt;
  Status prepared = db.prepare("SELECT 1", stmt);
  EXPECT_FALSE(prepared.ok);
  EXPECT_EQ(prepared.error, "unable to open database file");
  EXPECT_FALSE(stmt.prepared());
  EXPECT_EQ(db.exec("SELECT 1").error, "unable to open database file");
  EXPECT_EQ(db.begin().error, "unable to open database file");
  EXPECT_FALSE(db.inTransaction());
}

TEST(Db, FileThatIsNoDatabaseFailsOnFirstUse) {
  TempDir dir;
  const std::string path = dir.file("junk.db");
  // SQLite does not look at the content when it opens a file; the missing header shows only when
  // the first statement reads it. That is why the error is expected from exec and not from
  // openError().
  std::ofstream(path) << std::string(4096, 'x');
  Db db(path);
  Status status = db.exec("SELECT COUNT(*) FROM sqlite_master");
  EXPECT_FALSE(status.ok);
  EXPECT_EQ(status.error, "file is not a database");
}

TEST(Db, ErrorsCarryTheDatabasesOwnMessage) {
  TempDir dir;
  Db db(dir.file("shop.db"));
  Statement stmt;
  EXPECT_EQ(db.prepare("SELECT * FROM nope", stmt).error, "no such table: nope");
  // The first of the two statements succeeds, so the message shows that exec goes on through the
  // text and reports the one that failed.
  EXPECT_EQ(db.exec("CREATE TABLE t(a); CREATE TABLE t(a)").error, "table t already exists");
  EXPECT_EQ(db.commit().error, "cannot commit - no transaction is active");
}

TEST(Db, MovedHandleKeepsTheConnection) {
  TempDir dir;
  Db first(dir.file("shop.db"));
  ASSERT_TRUE(first.exec("CREATE TABLE t(a)").ok);
  Db second(std::move(first));
  EXPECT_FALSE(first.isOpen());  // NOLINT(bugprone-use-after-move): moved-from state is defined
  EXPECT_TRUE(second.exec("INSERT INTO t VALUES (1)").ok);
  Db third(dir.file("other.db"));
  // Assigns over a handle that is already open on another file. The count below can only come from
  // shop.db, since other.db has no table t.
  third = std::move(second);
  EXPECT_EQ(firstText(third, "SELECT COUNT(*) FROM t"), "1");
}

TEST(Db, CommitKeepsAndRollbackDiscards) {
  TempDir dir;
  Db db(dir.file("shop.db"));
  ASSERT_TRUE(db.exec("CREATE TABLE t(a)").ok);
  EXPECT_FALSE(db.inTransaction());
  ASSERT_TRUE(db.begin().ok);
  EXPECT_TRUE(db.inTransaction());
  ASSERT_TRUE(db.exec("INSERT INTO t VALUES (1)").ok);
  ASSERT_TRUE(db.rollback().ok);
  EXPECT_FALSE(db.inTransaction());
  EXPECT_EQ(firstText(db, "SELECT COUNT(*) FROM t"), "0");
  ASSERT_TRUE(db.begin().ok);
  ASSERT_TRUE(db.exec("INSERT INTO t VALUES (2)").ok);
  ASSERT_TRUE(db.commit().ok);
  // A second connection sees only what reached the file: the committed 2, and not the 1 that was
  // rolled back.
  Db other(dir.file("shop.db"));
  EXPECT_EQ(firstText(other, "SELECT a FROM t"), "2");
}

// The statements of one session, meeting a lock another connection holds, wait for it until
// one deadline together, not each for its own time-out; after it each fails at once. The
// handle says it gave up, and works again once the lock is gone.
TEST(Db, StatementsMeetingALockShareOneDeadline) {
  using namespace std::chrono_literals;
  TempDir dir;
  const std::string path = dir.file("shop.db");
  Db holder(path);
  ASSERT_TRUE(holder.exec("CREATE TABLE t(x)").ok);
  Db db(path);
  ASSERT_EQ(firstText(db, "SELECT COUNT(*) FROM t"), "0");  // the schema is read
  // An exclusive transaction keeps other connections from reading and writing in this journal
  // mode, so each insert below meets the lock.
  ASSERT_TRUE(holder.exec("BEGIN EXCLUSIVE").ok);

  constexpr int kStatements = 5;
  const auto start = std::chrono::steady_clock::now();
  // One point in time for the whole handle: the first insert uses up the second, and the other
  // four find the deadline passed and fail at once. Together they take about 1 s, where a wait for
  // each would take 5 s.
  db.waitForLocksUntil(start + 1s);
  EXPECT_FALSE(db.gaveUpOnLock());
  for (int i = 0; i < kStatements; ++i) {
    EXPECT_EQ(db.exec("INSERT INTO t VALUES (1)").error, "database is locked") << "statement " << i;
    EXPECT_TRUE(db.gaveUpOnLock()) << "statement " << i;
  }
  const auto took = std::chrono::steady_clock::now() - start;
  // Proves that the first statement really waited and did not fail at once; the upper bound below
  // leaves two seconds of slack for a slow machine.
  EXPECT_GE(took, 1s);
  // A wait each would take kStatements seconds.
  EXPECT_LT(took, 3s);

  ASSERT_TRUE(holder.exec("ROLLBACK").ok);
  // The deadline is long past, but without a lock in the way there is nothing to wait for, so the
  // insert succeeds.
  EXPECT_TRUE(db.exec("INSERT INTO t VALUES (2)").ok);
  db.waitForLocksUntil(std::chrono::steady_clock::now() + 1s);
  // After the success and a new deadline, the handle no longer says that it gave up.
  EXPECT_FALSE(db.gaveUpOnLock());
}

TEST(Statement, RunsAgainWithNewValuesAfterEachRun) {
  TempDir dir;
  Db db(dir.file("shop.db"));
  ASSERT_TRUE(db.exec("CREATE TABLE t(a, b)").ok);
  Statement insert;
  ASSERT_TRUE(db.prepare("INSERT INTO t VALUES (?, ?)", insert).ok);
  const std::string texts[] = {"x", "", "z"};
  for (int64_t i = 0; i < 3; ++i) {
    // Works in a loop only because a run leaves the statement reset: SQLite refuses new values for
    // a statement that is still in the middle of a run.
    Status status = insert.bind(1, i).bind(2, texts[i]).run();
    ASSERT_TRUE(status.ok) << status.error;
  }
  // Each row shows as number, text and stored type. The middle one, "1::text", has nothing between
  // the colons but is still text, so the empty string did not turn into NULL.
  EXPECT_EQ(firstText(db, "SELECT group_concat(a || ':' || b || ':' || typeof(b), ',') FROM t"),
            "0:x:text,1::text,2:z:text");
}

TEST(Statement, EmptyTextIsBoundAsTextNeverAsNull) {
  TempDir dir;
  Db db(dir.file("shop.db"));
  Statement stmt;
  ASSERT_TRUE(db.prepare("SELECT typeof(?), typeof(?)", stmt).ok);
  std::string first, second;
  // A default string_view has a null data pointer, and SQLite's text binding takes a null pointer
  // as NULL. The statement has to treat this case apart, or an empty field would be stored as a
  // missing one.
  Status status = stmt.bind(1, std::string_view{}).bind(2, std::string()).queryRow(
      [&](RowReader& row) { row.text(first).text(second); });
  ASSERT_TRUE(status.ok) << status.error;
  EXPECT_EQ(first, "text");
  EXPECT_EQ(second, "text");
}

TEST(Statement, IntegersKeepAllSixtyFourBits) {
  TempDir dir;
  Db db(dir.file("shop.db"));
  Statement stmt;
  ASSERT_TRUE(db.prepare("SELECT ?, ?", stmt).ok);
  int64_t low = 0, high = 0;
  // INT64_MAX is 2^63 - 1, which a double would round up to 2^63, so the two extremes show that
  // the values pass through neither a floating-point nor a 32-bit type.
  Status status = stmt.bind(1, int64_t{INT64_MIN}).bind(2, int64_t{INT64_MAX}).queryRow(
      [&](RowReader& row) { row.integer(low).integer(high); });
  ASSERT_TRUE(status.ok) << status.error;
  EXPECT_EQ(low, INT64_MIN);
  EXPECT_EQ(high, INT64_MAX);
}

TEST(Statement, BindFailureIsReportedByTheRunAndThenForgotten) {
  TempDir dir;
  Db db(dir.file("shop.db"));
  ASSERT_TRUE(db.exec("CREATE TABLE t(a)").ok);
  Statement insert;
  ASSERT_TRUE(db.prepare("INSERT INTO t VALUES (?)", insert).ok);
  // The statement has one parameter, so the second bind fails. bind returns the statement for
  // chaining and cannot report this itself; the error waits for run, which then inserts nothing,
  // although the first value was good.
  Status status = insert.bind(1, int64_t{1}).bind(2, "too many").run();
  EXPECT_FALSE(status.ok);
  EXPECT_EQ(status.error, "column index out of range");
  EXPECT_EQ(firstText(db, "SELECT COUNT(*) FROM t"), "0");
  // The failed run cleared the error along the way; otherwise this correct bind would report the
  // old failure again.
  status = insert.bind(1, int64_t{2}).run();
  EXPECT_TRUE(status.ok) << status.error;
  EXPECT_EQ(firstText(db, "SELECT group_concat(a) FROM t"), "2");
}

TEST(Statement, QueryRowWithoutRowsReportsTheMissingRow) {
  TempDir dir;
  Db db(dir.file("shop.db"));
  ASSERT_TRUE(db.exec("CREATE TABLE t(a)").ok);
  Statement stmt;
  ASSERT_TRUE(db.prepare("SELECT a FROM t WHERE a = ?", stmt).ok);
  bool called = false;
  // A missing row is a failure here, with a message of its own, and the callback is not called.
  // The caller's variables then keep their earlier values.
  Status status = stmt.bind(1, "x").queryRow([&](RowReader&) { called = true; });
  EXPECT_FALSE(status.ok);
  EXPECT_EQ(status.error, "sql: no rows in result set");
  EXPECT_FALSE(called);
}

TEST(Statement, QueryRowFailsWhenTheRowCannotBeReadWhole) {
  TempDir dir;
  Db db(dir.file("shop.db"));
  Statement stmt;
  ASSERT_TRUE(db.prepare("SELECT NULL AS stockqty", stmt).ok);
  std::string stock = "untouched";
  // queryRow asks the reader after the callback whether the row was read whole and turns a NULL
  // into a failed Status. forEachRow leaves that question to its callback.
  Status status = stmt.queryRow([&](RowReader& row) { row.text(stock); });
  EXPECT_FALSE(status.ok);
  EXPECT_EQ(status.error, "sql: column stockqty holds NULL");
  EXPECT_EQ(stock, "untouched");
}

// A step that fails before the first row fails the query; one that fails later only ends
// the rows, like their end.
TEST(Statement, ForEachRowFailsOnlyWhenTheFirstStepFails) {
  TempDir dir;
  Db db(dir.file("shop.db"));
  int rows = 0;
  // The smallest 64-bit integer has no positive counterpart, so abs overflows. It is written as a
  // subtraction because SQLite would read 9223372036854775808 as a floating-point number.
  Status status = db.forEachRow("SELECT abs(-9223372036854775807 - 1)", [&](RowReader&) { ++rows; });
  EXPECT_FALSE(status.ok);
  EXPECT_EQ(status.error, "integer overflow");
  EXPECT_EQ(rows, 0);

  std::vector<std::string> seen;
  // The third row overflows after two good ones were delivered. The Status is still ok, so it does
  // not prove that the callback saw every row.
  status = db.forEachRow(
      "SELECT abs(x) FROM (SELECT 1 AS x UNION ALL SELECT 2 UNION ALL SELECT -9223372036854775807 - 1)",
      [&](RowReader& row) {
        std::string value;
        row.text(value);
        seen.push_back(value);
      });
  EXPECT_TRUE(status.ok) << status.error;
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "2"}));
}

TEST(Statement, AKeptStatementIsHandedOutAgainResetAndWithItsParametersCleared) {
  TempDir dir;
  Db db(dir.file("shop.db"));
  // The parameter appears twice, so the first column alone tells whether a value is still bound.
  const std::string query = "SELECT ?1 IS NULL, ?1";
  {
    Statement first;
    ASSERT_TRUE(db.prepare(query, first).ok);
    first.bind(1, "bound before");
    ASSERT_EQ(first.next(), Statement::Step::kRow);  // ends standing on its row
  }
  // The statement went back to the store when it left the scope. It still counts below while
  // handed out again, so this number covers statements in use as well.
  EXPECT_EQ(db.keptStatements(), 1u);
  Statement again;
  ASSERT_TRUE(db.prepare(query, again).ok);
  EXPECT_EQ(db.keptStatements(), 1u);
  int64_t isNull = -1;
  // Resetting a statement in SQLite does not clear its parameters. If preparing did not clear them
  // too, the value "bound before" would still be there and the column would be 0.
  ASSERT_TRUE(again.queryRow([&](RowReader& row) { row.integer(isNull); }).ok);
  EXPECT_EQ(isNull, 1);
}

TEST(Statement, TheSameTextInUseTwiceGetsTwoStatements) {
  TempDir dir;
  Db db(dir.file("shop.db"));
  ASSERT_TRUE(db.exec("CREATE TABLE t(x); INSERT INTO t VALUES (1), (2)").ok);
  const std::string query = "SELECT x FROM t ORDER BY x";
  Statement outer, inner;
  ASSERT_TRUE(db.prepare(query, outer).ok);
  // The outer statement is in use when the same text is prepared again, so the store must give out
  // a second one. With a shared statement, the inner loop would reset the outer one in the middle
  // of its rows.
  ASSERT_TRUE(db.prepare(query, inner).ok);
  std::string pairs;
  ASSERT_TRUE(outer.forEachRow([&](RowReader& a) {
    int64_t x = 0;
    a.integer(x);
    (void)inner.forEachRow([&](RowReader& b) {
      int64_t y = 0;
      b.integer(y);
      pairs += std::to_string(x) + std::to_string(y) + " ";
    });
  }).ok);
  // Each x of the outer loop meets both values of the inner one, which shows that the outer loop
  // kept its place.
  EXPECT_EQ(pairs, "11 12 21 22 ");
  EXPECT_EQ(db.keptStatements(), 2u);
}

TEST(Statement, KeptStatementsAreBoundAndTheLeastRecentlyUsedGoesFirst) {
  TempDir dir;
  Db db(dir.file("shop.db"));
  auto text = [](std::size_t i) { return "SELECT " + std::to_string(i); };
  // Runs ten texts past the bound. The text of 0 is used again after each new one, so it stays the
  // most recent and the texts from 1 upwards are the first to go.
  for (std::size_t i = 0; i < Db::kKeptStatements + 10; ++i) {
    EXPECT_EQ(firstText(db, text(i)), std::to_string(i));
    // The first text stays in use, and so stays kept.
    EXPECT_EQ(firstText(db, text(0)), "0");
  }
  EXPECT_EQ(db.keptStatements(), Db::kKeptStatements);
  Statement first;
  ASSERT_TRUE(db.prepare(text(0), first).ok);
  EXPECT_EQ(db.keptStatements(), Db::kKeptStatements);
}

TEST(Statement, StatementsThatChangeTheSchemaAreNotKept) {
  TempDir dir;
  Db db(dir.file("shop.db"));
  // The order matters, since the index needs the table and the drop needs the index. The second
  // text begins with spaces and small letters, so recognising such statements must depend on
  // neither.
  for (const char* sql : {"CREATE TABLE t(x)", "  create index i on t(x)", "DROP INDEX i",
                          "ALTER TABLE t ADD COLUMN y"}) {
    Statement stmt;
    ASSERT_TRUE(db.prepare(sql, stmt).ok) << sql;
    EXPECT_TRUE(stmt.run().ok) << sql;
  }
  EXPECT_EQ(db.keptStatements(), 0u);
  // Made again, the table fails where a fresh statement fails: when it is prepared.
  Statement again;
  EXPECT_EQ(db.prepare("CREATE TABLE t(x)", again).error, "table t already exists");
}

TEST(Statement, AKeptStatementSeesAnotherConnectionsChangesToTheSchema) {
  TempDir dir;
  Db db(dir.file("shop.db"));
  ASSERT_TRUE(db.exec("CREATE TABLE t(a, b); INSERT INTO t VALUES ('a', 'b')").ok);
  const std::string query = "SELECT * FROM t";
  // Asks for three columns even while the table has two. The reader stops at the missing one and c
  // stays "-", which gives "ab-"; a failed query gives its message instead.
  auto row = [&] {
    std::string a = "-", b = "-", c = "-";
    Status status = db.forEachRow(query, [&](RowReader& r) { r.text(a).text(b).text(c); });
    return status.ok ? a + b + c : status.error;
  };
  EXPECT_EQ(row(), "ab-");
  Db other(dir.file("shop.db"));
  ASSERT_TRUE(other.exec("ALTER TABLE t ADD COLUMN c DEFAULT 'c'").ok);
  // The kept statement was made when the table had two columns; it must now give the third, which
  // the existing row fills from the default.
  EXPECT_EQ(row(), "abc");
  ASSERT_TRUE(other.exec("DROP TABLE t").ok);
  // A dropped table shows up as an ordinary error of the query, not as rows from the kept
  // statement.
  EXPECT_EQ(row(), "no such table: t");
}

TEST(Db, PagesAreTheWindowsTheLimitAndOffsetTextsGave) {
  // The window of a page is bound as two parameters; it selects what the same two integers
  // written into the text select, at every extreme.
  TempDir dir;
  Db db(dir.file("shop.db"));
  ASSERT_TRUE(db.exec("CREATE TABLE t(x INTEGER PRIMARY KEY)").ok);
  ASSERT_TRUE(db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30) "
                      "INSERT INTO t SELECT i FROM n").ok);
  // With 30 rows, the values 29, 30 and 31 lie around the end of the table. SQLite takes a
  // negative limit as no limit and a negative offset as 0, and the extremes would show an overflow
  // in any arithmetic on the two.
  const int64_t values[] = {INT64_MIN, INT64_MIN + 1, -5, -1, 0, 1, 7, 29, 30, 31, INT64_MAX - 1,
                            INT64_MAX};
  // The returned callback holds a reference to the string, which therefore has to outlive the
  // query.
  auto collect = [](std::string& out) {
    return [&out](RowReader& row) {
      int64_t x = 0;
      row.integer(x);
      out += std::to_string(x) + ",";
    };
  };
  for (int64_t limit : values) {
    for (int64_t offset : values) {
      std::string bound, written;
      // The text ends in "LIMIT " because forEachPageRow adds the window itself. It takes the
      // limit before the offset, while the written form below puts the offset first.
      Status byParameters = forEachPageRow(db, "SELECT x FROM t ORDER BY x DESC LIMIT ", limit,
                                           offset, collect(bound));
      Status byText = db.forEachRow("SELECT x FROM t ORDER BY x DESC LIMIT " +
                                        std::to_string(offset) + "," + std::to_string(limit),
                                    collect(written));
      EXPECT_EQ(byParameters.ok, byText.ok) << limit << " " << offset;
      EXPECT_EQ(byParameters.error, byText.error) << limit << " " << offset;
      // For example, limit 7 and offset 29 skip the rows 30 to 2 and leave "1," on both sides.
      EXPECT_EQ(bound, written) << "limit " << limit << ", offset " << offset;
    }
  }
}

// A query of up to three columns and what the reading must leave behind: the three values, whether
// the row was complete, and the reader's error, which is empty for a complete row.
struct ReadCase {
  const char* query;
  int64_t a;
  std::string b;
  int64_t c;
  bool complete;
  const char* error;
};

// Fields start as sentinels, so a field that the reading never reached shows as untouched.
TEST(RowReader, StopsAtTheFirstNullOrNonIntegerColumn) {
  // Text counts as an integer only when all of it is one: '42' and '+9' are accepted, while ' 9',
  // '4.0' and the empty text are not. A floating-point value passes if it is whole, so 3.0 gives 3
  // and 3.5 fails. '9223372036854775808' is one above the largest integer and is refused, not cut
  // to fit. Text columns accept numbers as they print, such as 2.5.
  const ReadCase cases[] = {
      {"SELECT 7 AS a, 'x' AS b, 9 AS c", 7, "x", 9, true, ""},
      {"SELECT NULL AS a, 'x' AS b, 9 AS c", -1, "-", -1, false, "sql: column a holds NULL"},
      {"SELECT 7 AS a, NULL AS b, 9 AS c", 7, "-", -1, false, "sql: column b holds NULL"},
      {"SELECT 7 AS a, 'x' AS b, NULL AS c", 7, "x", -1, false, "sql: column c holds NULL"},
      {"SELECT 7 AS a, 'x' AS b, 'abc' AS c", 7, "x", -1, false, "sql: column c holds no integer"},
      {"SELECT 'abc' AS a, 'x' AS b, 9 AS c", -1, "-", -1, false, "sql: column a holds no integer"},
      {"SELECT '42' AS a, 'x' AS b, ' 9' AS c", 42, "x", -1, false, "sql: column c holds no integer"},
      {"SELECT '-42' AS a, 'x' AS b, '+9' AS c", -42, "x", 9, true, ""},
      {"SELECT '' AS a, 'x' AS b, 9 AS c", -1, "-", -1, false, "sql: column a holds no integer"},
      {"SELECT '4.0' AS a, 'x' AS b, 9 AS c", -1, "-", -1, false, "sql: column a holds no integer"},
      {"SELECT 3.0 AS a, 'x' AS b, 3.5 AS c", 3, "x", -1, false, "sql: column c holds no integer"},
      {"SELECT '9223372036854775807' AS a, 'x' AS b, '9223372036854775808' AS c", INT64_MAX, "x",
       -1, false, "sql: column c holds no integer"},
      {"SELECT '-9223372036854775808' AS a, 'x' AS b, '--1' AS c", INT64_MIN, "x", -1, false,
       "sql: column c holds no integer"},
      {"SELECT x'3432' AS a, 12 AS b, 9 AS c", 42, "12", 9, true, ""},
      {"SELECT 7 AS a, 2.5 AS b, 9 AS c", 7, "2.5", 9, true, ""},
      {"SELECT 7 AS a, 'x' AS b", 7, "x", -1, false, "sql: the row has no column 3"},
  };
  TempDir dir;
  Db db(dir.file("shop.db"));
  for (const ReadCase& c : cases) {
    int64_t a = -1, cc = -1;
    std::string b = "-";
    bool complete = false;
    std::string error = "<no row>";
    Status status = db.forEachRow(c.query, [&](RowReader& row) {
      // Calls after the failed one do nothing: with a NULL in a, the good values in b and c are
      // not read either, and their variables keep "-" and -1.
      row.integer(a).text(b).integer(cc);
      complete = row.complete();
      error = row.error();
    });
    // The query succeeds even when a row could not be read whole, so a callback that needs every
    // column has to ask complete() itself.
    ASSERT_TRUE(status.ok) << c.query << ": " << status.error;
    EXPECT_EQ(a, c.a) << c.query;
    EXPECT_EQ(b, c.b) << c.query;
    EXPECT_EQ(cc, c.c) << c.query;
    EXPECT_EQ(complete, c.complete) << c.query;
    EXPECT_EQ(error, c.error) << c.query;
  }
}

TEST(RowReader, DecimalColumnsReadTextAsNumbersAndStopAtNull) {
  // Unlike integers, decimals accept any text: 'abc' and the empty text read as 0 and the row
  // still counts as complete. Text too large for a double gives HUGE_VAL, and only NULL stops the
  // reading.
  const struct {
    const char* query;
    double value;
    bool complete;
  } cases[] = {
      {"SELECT '2.99'", 2.99, true},   {"SELECT '100'", 100, true}, {"SELECT 'abc'", 0, true},
      {"SELECT ''", 0, true},          {"SELECT 5", 5, true},       {"SELECT 2.5", 2.5, true},
      {"SELECT '1e400'", HUGE_VAL, true}, {"SELECT NULL", -7, false},
  };
  TempDir dir;
  Db db(dir.file("shop.db"));
  for (const auto& c : cases) {
    // No query gives -7, so a variable left untouched by NULL cannot be confused with a 0 that was
    // read.
    double value = -7;
    bool complete = false;
    Status status = db.forEachRow(c.query, [&](RowReader& row) {
      row.decimal(value);
      complete = row.complete();
    });
    ASSERT_TRUE(status.ok) << c.query << ": " << status.error;
    // The comparison is exact, so the text '2.99' must become the very double that the compiler
    // makes of 2.99.
    EXPECT_EQ(value, c.value) << c.query;
    EXPECT_EQ(complete, c.complete) << c.query;
  }
}

}  // namespace
}  // namespace possum
