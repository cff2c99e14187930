// Checking the journal's chain: every sealed entry in place, in order, and holding the hash
// of its content after the entry before it. Only reads: entries not sealed yet are counted,
// never sealed here.
#pragma once

#include <cstdint>
#include <string>

#include "database/session.h"

namespace possum {

struct JournalCheck {
  bool read = false;    // the journal could be read to its end (or to the first break)
  bool intact = false;  // and every sealed entry is in its place with its hash
  int64_t sealed = 0;   // sealed entries checked and found in order
  int64_t pending = 0;  // entries written and not sealed yet
  std::string head;     // the hash of the last entry found in order (the genesis when none)
  int64_t broken = 0;   // the place (seq) of the first broken entry, 0 when intact
  std::string problem;  // what is wrong there, or why the journal could not be read
};

// Walks the sealed entries in chain order, from place 1, and stops at the first one that is
// missing (a place skipped), out of place, or whose hash is not that of its content after the
// hash of the entry before it: a changed, removed or reordered entry shows there. A journal
// that could not be read comes back with `read` false and the database's message.
JournalCheck checkJournal(Session& session);

}  // namespace possum
