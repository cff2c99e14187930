// The roles a user of the shop can have, each allowed what the one before it is and more.
#pragma once

namespace possum {

enum class Role {
  kTill,     // records sales, reads products, rates and its own day's sales
  kManager,  // also products, rates, stock changes, refunds, uploads and reports
  kOwner,    // everything: users, the journal, deleting sales
};

}  // namespace possum
