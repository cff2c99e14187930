// The journal end to end, on both engines: the real server journals the till's changes (on
// PostgreSQL its sealer seals them after their commit), and possum-journal verify, built beside
// it, finds the chain intact and names the first entry changed behind the server's back.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "database/sqlite.h"
#include "e2e/server_fixture.h"
#include "support/eventually.h"
#include "support/postgres.h"

namespace possum::testing {
namespace {

enum class Engine { kSqlite, kPostgres };

struct ToolRun {
  int status = -1;
  std::string output;
};

class JournalEndToEnd : public ServerFixture, public ::testing::WithParamInterface<Engine> {
 protected:
  void SetUp() override {
    if (GetParam() == Engine::kPostgres) {
      SKIP_WITHOUT_POSTGRES();
      postgres_ = std::make_unique<ScratchPostgres>();
    }
    ServerFixture::SetUp();
    if (postgres_) {
      makeFolder("uploads");
      settings.extraYaml = "postgres: " + yamlQuoted(postgres_->conninfo()) + "\n";
    }
  }
  void TearDown() override {
    ServerFixture::TearDown();
    postgres_.reset();  // after the server has gone
  }

  // What possum-journal takes for this shop.
  std::string database() const { return postgres_ ? postgres_->conninfo() : path("possum.db"); }

  // Runs possum-journal with `arguments`; its standard output and exit status.
  ToolRun journal(std::vector<std::string> arguments) const {
    std::string program =
        (std::filesystem::path(std::getenv("POSSUM_BINARY")).parent_path() / "possum-journal")
            .string();
    std::vector<char*> argv{program.data()};
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe(out) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(2);  // the usage lines of the refused command lines are no part of the test's output
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ToolRun run;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) run.output.append(buffer, n);
    ::close(out[0]);
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return run;
  }

  void sql(const std::string& text) {
    if (postgres_) {
      (void)postgres_->query(text);
      return;
    }
    Db db(path("possum.db"));
    Status status = db.exec(text);
    ASSERT_TRUE(status.ok) << status.error;
  }

  std::unique_ptr<ScratchPostgres> postgres_;
};

TEST_P(JournalEndToEnd, TheServersChangesVerifyAndATamperedEntryIsNamed) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  const struct {
    const char* method;
    const char* target;
    const char* body;
  } changes[] = {
      {"POST", "/stock", R"({"products":[{"id":"e1","title":"Tea","price":1.5,"stockqty":10}]})"},
      {"POST", "/invoice",
       R"({"invoices":[{"id":31,"date":"2024-05-01","checkoutStatus":"paid",)"
       R"("checkoutType":"cash","total":1.5,"positions":[{"productId":"e1","qty":1}]}]})"},
      {"DELETE", "/tax/0", ""},
  };
  for (const auto& c : changes) {
    const HttpResponse answer = call(c.method, c.target, c.body);
    ASSERT_EQ(answer.status, 200) << c.target << ": " << answer.body;
  }

  // Sealed as written on SQLite, by the server's sealer soon after on PostgreSQL.
  ToolRun verified;
  EXPECT_TRUE(eventually([&] {
    verified = journal({"verify", database()});
    return verified.output.find("not sealed") == std::string::npos;
  })) << verified.output;
  EXPECT_EQ(verified.status, 0) << verified.output;
  EXPECT_EQ(verified.output.rfind("journal intact: 3 entries, the last with hash ", 0), 0u)
      << verified.output;

  const HttpResponse listed = call("GET", "/api/v1/journal");
  EXPECT_EQ(listed.status, 200);
  EXPECT_NE(listed.body.find(R"x("route":"DELETE /tax/{id}","user":"admin (owner)")x"), std::string::npos)
      << listed.body;
  EXPECT_NE(listed.body.find(R"x("route":"POST /invoice","user":"admin (owner)")x"), std::string::npos)
      << listed.body;

  ASSERT_NO_FATAL_FAILURE(sql("UPDATE journal SET userName = 'nobody' WHERE seq = 2"));
  const ToolRun broken = journal({"verify", database()});
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.output.rfind("journal broken at entry 2: ", 0), 0u) << broken.output;

  EXPECT_EQ(journal({"verify"}).status, 2);
  EXPECT_EQ(journal({"check", database()}).status, 2);
}

INSTANTIATE_TEST_SUITE_P(BothEngines, JournalEndToEnd,
                         ::testing::Values(Engine::kSqlite, Engine::kPostgres),
                         [](const ::testing::TestParamInfo<Engine>& info) {
                           return info.param == Engine::kSqlite ? "SQLite" : "PostgreSQL";
                         });

}  // namespace
}  // namespace possum::testing
