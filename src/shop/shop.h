// What the shop's handlers work with besides the request: the way into the database and the
// folders they serve. Built once at start-up and only read while serving.
#pragma once

#include <string>

#include "access/authenticator.h"
#include "core/files.h"
#include "core/money.h"
#include "database/access.h"
#include "http/request.h"
#include "http/response_writer.h"

namespace possum::shop {

using http::Request;
using http::ResponseWriter;

struct Shop {
  Database& database;
  std::string uploadPath;  // where uploaded pictures are stored and served from
  std::string webRoot;     // the static web folder, served under "/"
  SyncCall syncFile = nullptr;  // how an upload is synced to the disk: fsync when null
  // Who may use the shop: the users, their sessions. Null where nothing asks (a test of the
  // till's routes); the routes of users and sessions then answer 500.
  access::Authenticator* access = nullptr;
  // The shop's currency: the smallest coin to which the money it works out is rounded.
  Currency currency{};
};

// Every endpoint of the shop has this form, so that the route table can name it.
using ShopHandler = void (*)(const Shop& shop, http::Request& request,
                             http::ResponseWriter& response);

}  // namespace possum::shop
