// A primary PostgreSQL server and a streaming standby of it, made for one test and gone with it:
// what a shop runs for a database that survives the loss of its server. Both are made with
// initdb and pg_basebackup in a temporary folder, run by an unprivileged user when the tests
// run as root (the servers refuse root), listen on free loopback ports and on Unix sockets in
// that folder, and every commit on the primary waits until the standby holds it
// (synchronous_commit = on, the standby named in synchronous_standby_names). A test kills the
// primary with SIGKILL, every process of it (the postmaster and each of its backends) as a
// crash of its machine would, and promotes the standby.
//
// The servers skip their disk flushes: a test kills processes, never the machine, and the
// kernel keeps what a killed process wrote. Both run with the client library's binaries of
// scripts/test-postgres (PostgreSQL 15).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/postgres.h"
#include "support/temp_dir.h"

namespace possum::testing {

class ReplicatedPostgres {
 public:
  static constexpr const char* kBinaries = "/usr/lib/postgresql/15/bin";
  static constexpr const char* kStandbyName = "standby";

  ReplicatedPostgres() = default;
  ~ReplicatedPostgres() {
    stopServer(primaryPid_);
    stopServer(standbyPid_);
  }
  ReplicatedPostgres(const ReplicatedPostgres&) = delete;
  ReplicatedPostgres& operator=(const ReplicatedPostgres&) = delete;

  // Makes and starts both servers and waits until the standby replicates synchronously.
  // Empty when both serve; otherwise what failed, with the server's log.
  std::string start() {
    if (::access((std::string(kBinaries) + "/postgres").c_str(), X_OK) != 0)
      return std::string("no PostgreSQL 15 in ") + kBinaries + " (./test installs it)";
    dir_ = std::make_unique<TempDir>("pg-pair");
    if (dir_->path().empty()) return "mkdtemp failed";
    if (!lookUpUser()) return "no unprivileged user \"nobody\" to run PostgreSQL as";
    if (::geteuid() == 0 && ::chown(dir_->path().c_str(), uid_, gid_) != 0)
      return "chown " + dir_->path() + " failed";
    ::chmod(dir_->path().c_str(), 0755);

    if (!runToEnd({bin("initdb"), "-D", dataDir("primary"), "-U", "postgres", "--auth=trust",
                   "--encoding=UTF8", "--locale=C", "--no-sync", "--no-instructions"},
                  "initdb.log"))
      return "initdb failed: " + log("initdb.log");
    // A few tries: another test may take a port between its choice and the server's bind.
    for (int attempt = 0; attempt < 3 && primaryPid_ <= 0; ++attempt) {
      primaryPort_ = unusedLoopbackPort();
      primaryPid_ = startServer("primary", primaryPort_,
                                {"-c", std::string("synchronous_standby_names=") + kStandbyName});
    }
    if (primaryPid_ <= 0) return "the primary did not start: " + log("primary.log");

    if (!runToEnd({bin("pg_basebackup"), "-h", "127.0.0.1", "-p", std::to_string(primaryPort_),
                   "-U", "postgres", "-D", dataDir("standby"), "-X", "stream", "-C", "-S",
                   kStandbyName, "-c", "fast", "--no-sync"},
                  "basebackup.log"))
      return "pg_basebackup failed: " + log("basebackup.log");
    { std::ofstream signal(dataDir("standby") + "/standby.signal"); }
    if (::geteuid() == 0 && ::chown((dataDir("standby") + "/standby.signal").c_str(), uid_, gid_))
      return "chown standby.signal failed";
    const std::string upstream =
        "primary_conninfo=host=127.0.0.1 port=" + std::to_string(primaryPort_) +
        " user=postgres application_name=" + kStandbyName;
    for (int attempt = 0; attempt < 3 && standbyPid_ <= 0; ++attempt) {
      standbyPort_ = unusedLoopbackPort();
      standbyPid_ =
          startServer("standby", standbyPort_,
                      {"-c", upstream, "-c", std::string("primary_slot_name=") + kStandbyName});
    }
    if (standbyPid_ <= 0) return "the standby did not start: " + log("standby.log");

    const std::string syncState = std::string("SELECT sync_state FROM pg_stat_replication ") +
                                  "WHERE application_name = '" + kStandbyName + "'";
    for (int i = 0; i < 1500; ++i) {
      if (query(primary(), syncState) == std::optional<std::string>("sync")) return "";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "the standby never replicated synchronously: " + log("standby.log");
  }

  // The primary, then the standby, asking for the one that accepts writes: libpq's form for
  // a database with a standby, as a shop's possum is configured.
  std::string conninfo(const std::string& dbname) const {
    return "host=127.0.0.1,127.0.0.1 port=" + std::to_string(primaryPort_) + "," +
           std::to_string(standbyPort_) + " user=postgres dbname=" + dbname +
           " target_session_attrs=read-write connect_timeout=2";
  }
  // One of the two, on its database "postgres".
  std::string primary() const { return single(primaryPort_); }
  std::string standby() const { return single(standbyPort_); }

  // Kills every process of the primary at once with SIGKILL and returns when none is left:
  // no answer of it, no acknowledgement of a commit, can come after.
  void killPrimary() { stopServer(primaryPid_); }

  // Stops the standby's WAL receiver with SIGSTOP: what the primary sends waits unread in the
  // socket, and every commit on the primary waits for the standby. False when none runs.
  bool holdStandbyReceiver() {
    std::optional<std::string> pid = query(standby(), "SELECT pid FROM pg_stat_wal_receiver");
    if (!pid || pid->empty()) return false;
    receiverPid_ = std::stoi(*pid);
    return ::kill(receiverPid_, SIGSTOP) == 0;
  }

  // Lets the held receiver go on. Once the primary is dead it reads and flushes all that the
  // primary sent before it died and then ends; this returns when it has ended, false when it
  // had not within a minute.
  bool releaseStandbyReceiver() {
    if (receiverPid_ <= 0) return false;
    ::kill(receiverPid_, SIGCONT);
    receiverPid_ = -1;
    for (int i = 0; i < 3000; ++i) {
      if (query(standby(), "SELECT count(*) FROM pg_stat_wal_receiver") ==
          std::optional<std::string>("0"))
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Makes the standby the primary and waits until it accepts writes; empty, or why not.
  std::string promoteStandby() {
    std::optional<std::string> promoted = query(standby(), "SELECT pg_promote(true, 60)");
    if (promoted != std::optional<std::string>("t"))
      return "pg_promote failed: " + promoted.value_or("no answer") + "\n" + log("standby.log");
    return "";
  }

  // The first column of the first row of `sql`, or nullopt when it could not be run.
  static std::optional<std::string> query(const std::string& conninfo, const std::string& sql) {
    PGconn* conn = PQconnectdb(conninfo.c_str());
    std::optional<std::string> value;
    if (PQstatus(conn) == CONNECTION_OK) {
      PGresult* result = PQexec(conn, sql.c_str());
      if (PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) > 0)
        value = PQgetvalue(result, 0, 0);
      PQclear(result);
    }
    PQfinish(conn);
    return value;
  }

  // One of the servers' logs: "primary.log", "standby.log".
  std::string log(const std::string& name) const {
    std::ifstream in(dir_->path() + "/" + name);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::string bin(const char* program) const { return std::string(kBinaries) + "/" + program; }
  std::string dataDir(const char* name) const { return dir_->path() + "/" + name; }
  std::string single(int port) const {
    return "host=127.0.0.1 port=" + std::to_string(port) + " user=postgres dbname=postgres";
  }

  bool lookUpUser() {
    uid_ = ::geteuid();
    gid_ = ::getegid();
    if (uid_ != 0) return true;
    passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) return false;
    uid_ = nobody->pw_uid;
    gid_ = nobody->pw_gid;
    return true;
  }

  // Runs `words` as the servers' user with its output in the file `logName` of the folder;
  // `ownGroup` puts it in a session of its own, out of reach of the signals of the tests'
  // terminal.
  pid_t spawn(std::vector<std::string> words, const std::string& logName, bool ownGroup) const {
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string logFile = dir_->path() + "/" + logName;
    const int logFd = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const bool dropRoot = ::geteuid() == 0;
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (ownGroup) ::setsid();
      if (dropRoot && (::setgroups(0, nullptr) != 0 || ::setgid(gid_) != 0 || ::setuid(uid_) != 0))
        ::_exit(126);
      if (::chdir(dir_->path().c_str()) != 0) ::_exit(126);
      ::dup2(nullFd, 0);
      ::dup2(logFd, 1);
      ::dup2(logFd, 2);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(logFd);
    ::close(nullFd);
    return pid;
  }

  bool runToEnd(std::vector<std::string> words, const std::string& logName) const {
    const pid_t pid = spawn(std::move(words), logName, false);
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
  }

  // Starts the server of `name` and waits until it accepts connections; its process id, or -1
  // when it ended or never answered.
  pid_t startServer(const char* name, int port, std::vector<std::string> extra) const {
    std::vector<std::string> words{bin("postgres"),      "-D", dataDir(name), "-p",
                                   std::to_string(port), "-k", dir_->path()};
    for (const char* setting :
         {"listen_addresses=127.0.0.1", "max_connections=100", "shared_buffers=32MB", "fsync=off",
          "full_page_writes=off", "synchronous_commit=on", "wal_keep_size=64MB"}) {
      words.insert(words.end(), {"-c", setting});
    }
    words.insert(words.end(), extra.begin(), extra.end());
    const pid_t pid = spawn(std::move(words), std::string(name) + ".log", true);
    if (pid <= 0) return -1;
    for (int i = 0; i < 1500; ++i) {
      if (::waitpid(pid, nullptr, WNOHANG) == pid) return -1;
      if (PQping(single(port).c_str()) == PQPING_OK) return pid;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_t started = pid;
    stopServer(started);
    return -1;
  }

  // Kills the postmaster `pid` and every process it started, as a crash of the machine would:
  // killed alone, its backends would notice and end by themselves, some after answering.
  static void stopServer(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGSTOP);  // it starts no process more while its children are found
    std::vector<pid_t> processes = childrenOf(pid);
    for (pid_t child : processes) ::kill(child, SIGKILL);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // Its children are nobody's to wait for now: they are gone once none of them runs.
    for (int i = 0; i < 1000 && std::any_of(processes.begin(), processes.end(), running); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pid = -1;
  }

  // The state letter of the process from /proc/<pid>/stat: pid (command) state ppid ...; the
  // command may hold spaces and parentheses. 0 when there is no such process.
  static char processState(pid_t pid, pid_t* parent = nullptr) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(line.substr(close + 1));
    char state = 0;
    long ppid = 0;
    fields >> state >> ppid;
    if (parent != nullptr) *parent = static_cast<pid_t>(ppid);
    return state;
  }

  // Running, or able to run: neither gone nor dead and waiting to be reaped.
  static bool running(pid_t pid) {
    const char state = processState(pid);
    return state != 0 && state != 'Z' && state != 'X';
  }

  static std::vector<pid_t> childrenOf(pid_t parent) {
    std::vector<pid_t> children;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return children;
    while (dirent* entry = ::readdir(proc)) {
      if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
      const pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
      pid_t ppid = 0;
      if (processState(pid, &ppid) != 0 && ppid == parent) children.push_back(pid);
    }
    ::closedir(proc);
    return children;
  }

  std::unique_ptr<TempDir> dir_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  int primaryPort_ = 0;
  int standbyPort_ = 0;
  pid_t primaryPid_ = -1;
  pid_t standbyPid_ = -1;
  pid_t receiverPid_ = -1;
};

}  // namespace possum::testing
