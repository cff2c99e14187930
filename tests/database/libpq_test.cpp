// libpq loaded on first use: every thread that asks at once sees the one load, with every
// function the PostgreSQL layer calls found and working. No server is needed.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "database/libpq.h"

namespace possum {
namespace {

TEST(Libpq, LoadsOnceWhicheverThreadsAskFirst) {
  constexpr int kThreads = 8;
  // One slot per thread, so the threads write without a lock; they are read only after the joins.
  std::vector<const std::string*> errors(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&errors, i] { errors[i] = &pq::load(); });
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    ASSERT_NE(errors[i], nullptr);
    EXPECT_EQ(*errors[i], "") << "thread " << i;
    // Compares addresses, not texts: load() returns a reference, and a single load means a single
    // string.
    EXPECT_EQ(errors[i], errors[0]) << "thread " << i << " saw a load of its own";
  }
}

TEST(Libpq, FindsEveryFunctionOfTheTable) {
  ASSERT_EQ(pq::load(), "");
  const pq::Functions& functions = pq::functions();
// The list macro applies this to each function name, so a function added to the list is checked
// here without further changes.
#define POSSUM_EXPECT_FOUND(name) \
  EXPECT_NE(functions.name, nullptr) << #name;
  POSSUM_LIBPQ_FUNCTIONS(POSSUM_EXPECT_FOUND)
#undef POSSUM_EXPECT_FOUND
}

TEST(Libpq, CallsReachTheLibrary) {
  ASSERT_EQ(pq::load(), "");
  char* error = nullptr;
  PQconninfoOption* options = pq::PQconninfoParse("host=db.lan port=6432", &error);
  ASSERT_NE(options, nullptr) << (error != nullptr ? error : "");
  std::string host;
  // libpq ends the array with an entry whose keyword is null. The value is copied into host
  // because PQconninfoFree() releases it.
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o)
    if (std::string(o->keyword) == "host" && o->val != nullptr) host = o->val;
  pq::PQconninfoFree(options);
  EXPECT_EQ(host, "db.lan");

  // An unknown option makes the parser return null and allocate a message, which the caller frees
  // with PQfreemem().
  EXPECT_EQ(pq::PQconninfoParse("host=db.lan nosuchoption=1", &error), nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_NE(std::string(error).find("nosuchoption"), std::string::npos) << error;
  pq::PQfreemem(error);
}

}  // namespace
}  // namespace possum
