#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "database/sqlite.h"
#include "database/sqlite_statement_cache.h"

namespace possum {

// Whether a kept handle may serve another session as a fresh one would: the file it has open,
// the schema in it, and a clean state.

bool Db::statPath(const std::string& path, FileIdentity& identity) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  identity = FileIdentity{st.st_dev, st.st_ino, st.st_mode, st.st_uid, st.st_gid};
  return true;
}

void Db::recordFileIdentity() {
  // The path is looked at before and after asking the library whether the file it has open is
  // still the one the path leads to (it compares inodes). Only when both looks agree and the
  // library says yes is the identity taken as the open file's: a file swapped in between
  // leaves the handle unidentified, and so never kept.
  FileIdentity before, after;
  if (!statPath(path_, before)) return;
  int moved = 1;
  if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK) return;
  if (moved != 0 || !statPath(path_, after) || !(before == after)) return;
  file_ = before;
  identified_ = readSchemaCookie(schemaCookie_);
}

bool Db::readSchemaCookie(uint32_t& out) const {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
      file == nullptr || file->pMethods == nullptr) {
    return false;
  }
  // Offset 40 of the header holds the schema cookie, big-endian. A short read fills zeros.
  unsigned char bytes[4] = {};
  const int rc = file->pMethods->xRead(file, bytes, sizeof bytes, 40);
  if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) return false;
  out = uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
  return true;
}

bool Db::stillCurrent() {
  if (db_ == nullptr || !identified_) return false;
  // The handle keeps its file open, so no other file can be given its inode meanwhile. A file
  // whose permissions or owner changed would open differently now, read-only for one.
  FileIdentity now;
  if (!statPath(path_, now) || !(now == file_)) return false;
  // A schema changed by another connection would show in a kept statement only when it runs,
  // where a fresh handle reports it when preparing. The header is read without a lock: a value
  // torn by a writer's commit only costs a fresh handle, and a change committed just after the
  // look is one a fresh handle prepared a moment earlier would meet in the same way.
  uint32_t cookie = 0;
  if (!readSchemaCookie(cookie)) return false;
  const bool unchanged = cookie == schemaCookie_;
  schemaCookie_ = cookie;
  return unchanged;
}

bool Db::cleanForReuse() {
  if (db_ == nullptr || !statements_ || statements_->lent() > 0) return false;
  // A file that could only be opened for reading may be writable by the next session's time.
  if (sqlite3_db_readonly(db_, "main") != 0) return false;
  for (sqlite3_stmt* stmt = sqlite3_next_stmt(db_, nullptr); stmt != nullptr;
       stmt = sqlite3_next_stmt(db_, stmt)) {
    if (sqlite3_stmt_busy(stmt)) sqlite3_reset(stmt);
  }
  if (inTransaction() && !rollback().ok) return false;
  return !inTransaction();
}

}  // namespace possum
