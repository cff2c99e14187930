#include "database/journal.h"

namespace possum {

// Being built: the journal's table, its chain and its sealing come with the journal itself.
bool appendJournal(Session&, const Actor&, std::string_view) { return true; }

}  // namespace possum
