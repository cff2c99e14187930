/*
 * Lists the calls for users and for browser sessions in two tables, one for owners and one whose
 * calls must work before anyone has signed in.
 */
#include <array>

#include "shop/api/api_router.h"
#include "shop/api/user_handlers.h"

namespace possum::shop::api {
namespace {

constexpr std::array kUserRoutes = {
    ApiRoute{"GET", "users", Role::kOwner, handleListUsers},
    ApiRoute{"POST", "users", Role::kOwner, handleCreateUser},
    ApiRoute{"GET", "users/{name}", Role::kOwner, handleGetUser},
    ApiRoute{"PATCH", "users/{name}", Role::kOwner, handleChangeUser},
};

// Open to all: signing in is how credentials are given (see apiRights).
constexpr std::array kSessionRoutes = {
    ApiRoute{"POST", kSessionPattern, Role::kTill, handleSignIn},
    ApiRoute{"GET", kSessionPattern, Role::kTill, handleWhoAmI},
    ApiRoute{"DELETE", kSessionPattern, Role::kTill, handleSignOut},
};

}  // namespace

// The spans point into the constexpr arrays above, which live as long as the program, so callers
// may keep them.
std::span<const ApiRoute> userRoutes() { return kUserRoutes; }
std::span<const ApiRoute> sessionRoutes() { return kSessionRoutes; }

}  // namespace possum::shop::api
