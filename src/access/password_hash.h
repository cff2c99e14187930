// Passwords are kept only as Argon2id hashes in libsodium's text form ("$argon2id$v=19$m=...,
// t=...,p=...$salt$hash"), which carries its own salt and cost, so that a hash made with any
// cost is checked with that cost.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace possum::access {

// How much work and memory a new hash costs. kInteractive is what a sign-in should pay;
// kMinimal is for tests that make many hashes.
enum class HashCost { kInteractive, kMinimal };

// The hash of `password` with a fresh random salt; nothing when the library could not start or
// ran out of memory (logged).
std::optional<std::string> hashPassword(std::string_view password,
                                        HashCost cost = HashCost::kInteractive);

// Whether `password` is the one `hash` was made from. The comparison takes a time that does not
// depend on where the two differ; a text that is no Argon2id hash matches no password.
bool verifyPassword(std::string_view hash, std::string_view password);

// Whether `hash` is a well-formed Argon2id hash text that verifyPassword can check.
bool isPasswordHash(std::string_view hash);

// Starts libsodium once for the process; false when it cannot (logged). Every function of this
// layer calls it, so callers need not.
bool startSodium();

}  // namespace possum::access
