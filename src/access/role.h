// The roles a user of the shop can have, each allowed what the one before it is and more.
#pragma once

#include <optional>
#include <string_view>

namespace possum {

enum class Role {
  kTill,     // records sales, reads products, rates and its own day's sales
  kManager,  // also products, rates, stock changes, refunds, uploads and reports
  kOwner,    // everything: users, the journal, deleting sales
};

// What a route asks of a request: nothing (`open`), or credentials of at least `role`.
struct Rights {
  bool open = false;
  Role role = Role::kTill;
};

// "till", "manager", "owner": how a role is stored and written in JSON.
std::string_view roleName(Role role);
// The role of one of those names, letter case as written; nothing for any other text.
std::optional<Role> parseRole(std::string_view name);
// Whether a user of role `have` may do what needs at least `need`.
constexpr bool roleAllows(Role have, Role need) {
  return static_cast<int>(have) >= static_cast<int>(need);
}

}  // namespace possum
