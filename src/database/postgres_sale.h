// How a sale is committed on PostgreSQL, where the connection can break between the COMMIT and
// its answer: the server may then have committed the sale or not, and answering "not stored"
// could make a till book it twice.
//
// The sale's transaction notes its id as it begins, in the same round trip as BEGIN, and is
// told to end itself once it sits idle for kIdleSaleTimeout, so that a server that lost
// possum's connection mid-sale rolls it back soon instead of holding it open. When the COMMIT
// gets no answer because the connection broke, a connection of its own asks the server how that
// transaction ended, again while it is still in progress, until kFateWait has passed.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "database/access.h"

namespace possum {

inline constexpr std::chrono::milliseconds kIdleSaleTimeout{2000};
inline constexpr std::chrono::milliseconds kFateWait{5000};

// Runs one sale on the session's PostgreSQL connection in a transaction of its own, with the
// sale's log lines. kStored when the COMMIT succeeded, or when its answer was lost and the
// server says the transaction committed; kNotStored when a statement or the COMMIT failed
// with an answer, or the server says the transaction was rolled back; kUnknown when the
// answer was lost and the server could not tell in time, on a connection made to `conninfo`.
[[nodiscard]] SaleOutcome commitPostgresSale(Session& session, const SaleStatements& statements,
                                             const std::string& conninfo);

enum class TransactionFate { kCommitted, kAborted, kUnknown };

// How the transaction `id` (as txid_current() gave it) ended, asked on a new connection to
// `conninfo`, and asked again while it is in progress or no connection can be made, until
// `deadline`. kUnknown when it was still in progress, or the server unreachable, at the
// deadline, and when the server no longer knows the id.
[[nodiscard]] TransactionFate transactionFate(const std::string& conninfo, int64_t id,
                                              std::chrono::steady_clock::time_point deadline);

}  // namespace possum
