// The people of the shop through the API: the owner lists, adds and changes users (role,
// password, disabled), and anyone signs in and out of a browser session.
#pragma once

#include "shop/api/api_router.h"

namespace possum::shop::api {

void handleListUsers(Call& call);    // GET users
void handleCreateUser(Call& call);   // POST users
void handleGetUser(Call& call);      // GET users/{name}
void handleChangeUser(Call& call);   // PATCH users/{name}

void handleSignIn(Call& call);   // POST session
void handleWhoAmI(Call& call);   // GET session
void handleSignOut(Call& call);  // DELETE session

}  // namespace possum::shop::api
