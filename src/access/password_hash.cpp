/*
 * Wraps libsodium's Argon2id password strings: making one, recognising one and checking a password
 * against one. Each function first makes sure the library has started, and reports failure through
 * its return value if it has not.
 */
#include "access/password_hash.h"

#include <sodium.h>

#include "core/log.h"

namespace possum::access {

// The static runs sodium_init() once, even with several threads calling; a failure is logged once
// and stays the answer for the life of the process.
bool startSodium() {
  static const bool started = [] {
    if (sodium_init() >= 0) return true;
    log("Cannot start libsodium: passwords cannot be checked");
    return false;
  }();
  return started;
}

std::optional<std::string> hashPassword(std::string_view password, HashCost cost) {
  if (!startSodium()) return std::nullopt;
  const bool minimal = cost == HashCost::kMinimal;
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(
          out, password.data(), password.size(),
          minimal ? crypto_pwhash_OPSLIMIT_MIN : crypto_pwhash_OPSLIMIT_INTERACTIVE,
          minimal ? crypto_pwhash_MEMLIMIT_MIN : crypto_pwhash_MEMLIMIT_INTERACTIVE,
          crypto_pwhash_ALG_ARGON2ID13) != 0) {
    log("Cannot hash a password: out of memory");
    return std::nullopt;
  }
  // The string carries its own salt and cost, so verifyPassword() needs no HashCost.
  return std::string(out);
}

bool isPasswordHash(std::string_view hash) {
  if (!startSodium() || !hash.starts_with(crypto_pwhash_argon2id_STRPREFIX) ||
      hash.size() >= crypto_pwhash_STRBYTES)
    return false;
  // The library wants a terminated string, which a string_view does not promise.
  const std::string text(hash);
  // -1 for a text the library cannot read; 0 or 1 (wants a new hash) for a usable one.
  return crypto_pwhash_argon2id_str_needs_rehash(text.c_str(),
                                                 crypto_pwhash_OPSLIMIT_MIN,
                                                 crypto_pwhash_MEMLIMIT_MIN) >= 0;
}

bool verifyPassword(std::string_view hash, std::string_view password) {
  // An empty or malformed hash matches no password.
  if (!isPasswordHash(hash)) return false;
  const std::string text(hash);
  return crypto_pwhash_str_verify(text.c_str(), password.data(), password.size()) == 0;
}

}  // namespace possum::access
