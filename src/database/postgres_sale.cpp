#include "database/postgres_sale.h"

#include <memory>
#include <string>
#include <thread>

#include "core/log.h"
#include "database/group_commit.h"
#include "database/postgres.h"
#include "database/session.h"

namespace possum {
namespace {

// One simple query, so one round trip: the transaction, its time-out when idle, its id.
const std::string kBeginSale = "BEGIN;SET LOCAL idle_in_transaction_session_timeout = " +
                               std::to_string(kIdleSaleTimeout.count()) + ";SELECT txid_current()";

// NULL, which coalesce turns into "forgotten", for an id too old for the server to remember.
constexpr std::string_view kAskFate = "SELECT coalesce(txid_status($1), 'forgotten')";
constexpr std::chrono::milliseconds kAskAgain{25};

}  // namespace

TransactionFate transactionFate(const std::string& conninfo, int64_t id,
                                std::chrono::steady_clock::time_point deadline) {
  std::unique_ptr<PgDb> db;
  std::string lastError;
  for (;;) {
    if (db == nullptr || !db->isOpen()) db = std::make_unique<PgDb>(conninfo);
    std::string fate;
    PgStatement ask;
    Status status = db->prepare(kAskFate, ask);
    if (status.ok) status = ask.bind(1, id).queryRow([&](auto& row) { row.text(fate); });
    if (!status.ok) lastError = status.error;
    if (fate == "committed") return TransactionFate::kCommitted;
    if (fate == "aborted") return TransactionFate::kAborted;
    if (fate == "forgotten") return TransactionFate::kUnknown;
    // "in progress", or no answer: the server may not have seen the connection go yet, or be
    // out of reach for a moment.
    if (std::chrono::steady_clock::now() + kAskAgain >= deadline) {
      if (!lastError.empty()) logLine(lastError);
      return TransactionFate::kUnknown;
    }
    std::this_thread::sleep_for(kAskAgain);
  }
}

SaleOutcome commitPostgresSale(Session& session, const SaleStatements& statements,
                               const std::string& conninfo) {
  PgDb& db = *session.postgres();
  logLine(kSaleStartingLine);
  int64_t id = 0;
  if (Status status = db.execQueryRow(kBeginSale, [&](auto& row) { row.integer(id); });
      !status.ok) {
    logLine(status.error);
    (void)db.rollback();
    return SaleOutcome::kNotStored;
  }
  // A connection lost before the COMMIT was sent loses the transaction with it.
  if (!statements(session) || !db.inTransaction()) {
    (void)db.rollback();
    return SaleOutcome::kNotStored;
  }
  logLine(kSaleCommittingLine);
  Status status = db.commit();
  if (status.ok) return SaleOutcome::kStored;
  logLine(status.error);
  if (db.isOpen()) {
    // The server answered: the transaction did not commit.
    (void)db.rollback();
    return SaleOutcome::kNotStored;
  }

  log("The connection broke after COMMIT was sent; asking how transaction", id, "ended");
  switch (transactionFate(conninfo, id, std::chrono::steady_clock::now() + kFateWait)) {
    case TransactionFate::kCommitted:
      log("Transaction", id, "committed");
      return SaleOutcome::kStored;
    case TransactionFate::kAborted:
      log("Transaction", id, "was rolled back");
      return SaleOutcome::kNotStored;
    case TransactionFate::kUnknown: break;
  }
  log("How transaction", id, "ended is unknown");
  return SaleOutcome::kUnknown;
}

}  // namespace possum
