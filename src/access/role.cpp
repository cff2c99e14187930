/*
 * Turns a role into its stored name and back; parseRole searches by roleName, so both directions
 * share one spelling.
 */
#include "access/role.h"

namespace possum {

std::string_view roleName(Role role) {
  switch (role) {
    case Role::kTill: return "till";
    case Role::kManager: return "manager";
    case Role::kOwner: return "owner";
  }
  return "till";
}

std::optional<Role> parseRole(std::string_view name) {
  for (Role role : {Role::kTill, Role::kManager, Role::kOwner}) {
    if (roleName(role) == name) return role;
  }
  return std::nullopt;
}

}  // namespace possum
