/*
 * Checks that a password hash matches its own password and nothing else, and that malformed texts
 * are turned down without matching. Most hashes are made at the minimal cost to keep the tests
 * quick; one uses the default cost.
 */
#include "access/password_hash.h"

#include <gtest/gtest.h>

namespace possum::access {
namespace {

TEST(PasswordHash, VerifiesOnlyThePasswordItWasMadeFrom) {
  const std::optional<std::string> hash = hashPassword("correct horse", HashCost::kMinimal);
  ASSERT_TRUE(hash);
  EXPECT_TRUE(hash->starts_with("$argon2id$")) << *hash;
  EXPECT_EQ(hash->find("correct horse"), std::string::npos);
  EXPECT_TRUE(verifyPassword(*hash, "correct horse"));
  for (const char* wrong : {"", "correct hors", "correct horse ", "Correct horse", "x"}) {
    EXPECT_FALSE(verifyPassword(*hash, wrong)) << wrong;
  }
  // A fresh salt each time: the same password never gives the same text twice.
  EXPECT_NE(hashPassword("correct horse", HashCost::kMinimal), hash);
}

TEST(PasswordHash, AHashOfTheInteractiveCostIsCheckedWithItsOwnCost) {
  const std::optional<std::string> hash = hashPassword("s3cret");
  ASSERT_TRUE(hash);
  // Argon2 writes its memory cost into the hash in KiB, so 65536 is 64 MiB. verifyPassword is
  // given no cost and has to take it from this text.
  EXPECT_NE(hash->find("m=65536"), std::string::npos) << *hash;
  EXPECT_TRUE(verifyPassword(*hash, "s3cret"));
  EXPECT_FALSE(verifyPassword(*hash, "s3cres"));
}

TEST(PasswordHash, TextsThatAreNoArgon2idHashMatchNothing) {
  const std::string good = *hashPassword("pw", HashCost::kMinimal);
  // Swaps only the name of the variant and keeps the rest of a valid hash, so the refusal must
  // come from the prefix.
  const std::string argon2i = "$argon2i$" + good.substr(std::string("$argon2id$").size());
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"the password itself", "pw"},
      {"argon2i, not argon2id", argon2i},
      {"cut short", good.substr(0, good.size() - 5)},
      {"prefix alone", "$argon2id$"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(isPasswordHash(c.text)) << c.name;
    // "pw" is the password behind the altered hashes, and equals one of the texts, so neither a
    // loose parser nor a plain comparison would pass.
    EXPECT_FALSE(verifyPassword(c.text, "pw")) << c.name;
  }
  EXPECT_TRUE(isPasswordHash(good));
}

}  // namespace
}  // namespace possum::access
