// The statements a Db keeps, for the SQLite layer's own files: the handle fills and closes
// the cache, a Statement gives its statement back to it.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "database/sqlite.h"

namespace possum {

// The statements one handle keeps, each with the SQL text it was prepared from, lent to one
// Statement at a time. Used by the handle's one thread only; shared with the Statements it
// lends, so that one that outlives its handle still has somewhere to go.
class StatementCache {
 public:
  StatementCache() = default;
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  ~StatementCache() {
    for (Entry& entry : entries_) sqlite3_finalize(entry.stmt);
  }

  // An idle statement prepared from `sql`, now lent; null when there is none.
  sqlite3_stmt* take(std::string_view sql) {
    for (Entry& entry : entries_) {
      if (!entry.lent && entry.sql == sql) {
        entry.lent = true;
        ++lent_;
        return entry.stmt;
      }
    }
    return nullptr;
  }

  // Keeps a statement just prepared from `sql`, lent from now on, making room by finalizing
  // the idle statement used longest ago. False when there is no room: every kept statement is
  // lent, or the handle has closed.
  bool add(std::string_view sql, sqlite3_stmt* stmt) {
    if (closed_) return false;
    if (entries_.size() >= Db::kKeptStatements) {
      auto oldest = entries_.end();
      for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (!it->lent && (oldest == entries_.end() || it->lastUse < oldest->lastUse)) oldest = it;
      }
      if (oldest == entries_.end()) return false;
      sqlite3_finalize(oldest->stmt);
      *oldest = std::move(entries_.back());
      entries_.pop_back();
    }
    entries_.push_back(Entry{std::string(sql), stmt, true, 0});
    ++lent_;
    return true;
  }

  // Takes a lent statement back, reset and with its parameters cleared, so that it holds no
  // lock and points at no text of its last user.
  void giveBack(sqlite3_stmt* stmt) {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->stmt != stmt) continue;
      it->lent = false;
      it->lastUse = ++uses_;
      --lent_;
      if (closed_) {
        sqlite3_finalize(stmt);
        *it = std::move(entries_.back());
        entries_.pop_back();
      }
      return;
    }
    sqlite3_finalize(stmt);
  }

  // The handle closes: idle statements are finalized now, lent ones when they come back.
  void close() {
    closed_ = true;
    std::erase_if(entries_, [](const Entry& entry) {
      if (entry.lent) return false;
      sqlite3_finalize(entry.stmt);
      return true;
    });
  }

  std::size_t lent() const { return lent_; }
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::string sql;
    sqlite3_stmt* stmt;
    bool lent;
    uint64_t lastUse;
  };

  std::vector<Entry> entries_;
  std::size_t lent_ = 0;
  uint64_t uses_ = 0;
  bool closed_ = false;
};

}  // namespace possum
