// The shop's sales: recording invoices with their positions while booking the sold quantities
// off the stock, a page of invoices with the count of all, and removing one invoice.
#pragma once

#include <cstdint>
#include <vector>

#include "core/records.h"
#include "database/access.h"
#include "database/journal.h"
#include "database/session.h"

namespace possum {

// Records every invoice of the batch, in list order, with its positions, and books each
// position's quantity off the stock of its product, all in one transaction. Returns true when
// every invoice and position row was written and committed; false, after logging why and
// rolling back, when anything was not, and then nothing of the batch is stored.
//
// An invoice whose id is stored already with the same content (every column of the invoice
// row as stored, and the same position rows in their order, all but the positions' own ids)
// is a sale sent again: it counts as stored, and nothing of it is written or booked again. An
// invoice under a stored id with other content replaces that invoice; its new positions join
// the earlier ones and book the stock again. A position whose product is missing, or whose stock
// cannot be read or written, is still stored: the reason is logged and the stock is left
// alone. A stock text that is no number counts as 0, and stock may go below zero.
//
// For an actor with a route, every invoice stored (not one sent again) appends one journal
// entry in the same transaction: {"stored":{"invoice":{its columns as stored,"positions":[...]}}},
// with "replaced":{"invoice":{...}} when it replaced another invoice under its id. An entry
// that cannot be appended fails the batch like a row that cannot be written.
[[nodiscard]] bool insertInvoices(Session& session, const Invoices& invoices,
                                  const Actor& actor = Actor{});

// The same sale through the database's own way of committing sales (access.h), which may
// commit it together with others that arrive meanwhile; what is stored and logged for the
// sale is as above. kUnknown when the database could not be heard from after the commit.
[[nodiscard]] SaleOutcome recordInvoices(Database& database, const Invoices& invoices,
                                         const Actor& actor = {});

// What an invoice's number holds, or held, as storing found it.
enum class SaleFound {
  kNew,        // no invoice had the number: the invoice is written and booked
  kSame,       // the same invoice: a sale sent again, nothing of it written or booked again
  kDifferent,  // another invoice: replaced (UsedNumber::kReplace) or refused (kRefuse)
};

// How storing treats an invoice's number.
enum class UsedNumber {
  // The tills' way: another invoice under the number is replaced; every number is taken as it
  // is, 0 included. A stored invoice that is a refund, has refunds or was recorded through the
  // shop API is never replaced, nor any invoice by an actor of role "till": the batch fails
  // (storeSale answers false, the number is logged) and the stored sale stays whole.
  kReplace,
  // The shop API's: another invoice under the number refuses the batch (storeSale answers
  // false and writes nothing more), and number 0 asks for the next free number of the server's
  // own range: serverNumbersStart(), or one above the highest number at or above it that an
  // invoice or a refund has, claimed so that concurrent sales never get the same one. An
  // actor of role "till" records no sale on another day: its sales are dated now by the
  // shop's clock (core/shop_clock.h), whatever date they were sent with, and the date is left
  // out when a sale sent again is compared with the stored one.
  // A sale that gives money or stock back (money_back.h) refuses the batch too, unless the
  // actor may give back.
  kRefuse,
};

// What storing did with one invoice of a batch.
struct SaleStored {
  int64_t number = 0;  // the number it is stored under, the one given or the one claimed
  SaleFound found = SaleFound::kNew;
  // The sale gives back and the actor may not: refused, nothing of it claimed or written.
  bool needsManager = false;
};

// The statements of one sale, inside a transaction its caller opened and ends: the rows and
// the stock bookings of every invoice, with their log lines, who recorded it and which way
// (the sale_origins table: the actor's user, "till" for kReplace, "api" for kRefuse), and a
// journal entry by `actor` for every invoice written. True when every row was written;
// false, after logging why, when any was not, when the database ended the transaction, or when
// `used` refused a number. `stored`, when given, receives what became of each invoice tried,
// in list order.
[[nodiscard]] bool storeSale(Session& session, const Invoices& invoices, const Actor& actor = {},
                             UsedNumber used = UsedNumber::kReplace,
                             std::vector<SaleStored>* stored = nullptr);

// Appends one page of invoices, newest id first and without their positions, to
// `invoices.Invoices`, and sets `invoices.TotalNrInvoices` to the number of all invoices. The
// page skips `offset` invoices (a negative offset skips none) and holds at most `limit` (a
// negative limit means no bound, 0 none).
//
// A count that fails is logged and leaves the total as it was; a row that cannot be read whole
// keeps the fields read before the failing column; an amount text that is no number reads as 0.
// Returns false, after logging the database's message, only when the page itself cannot be
// read; the list is then unchanged.
[[nodiscard]] bool loadInvoices(Session& session, Invoices& invoices, int64_t limit,
                                int64_t offset);

// What deleting an invoice does when refunds are linked to it.
enum class LinkedDelete {
  // The till's way: a refund is not deleted.
  kRefuse,
  // A refund is deleted together with its links (which sale it refunds, which lines).
  kTakeLinks,
};

// Removes the invoice with the given id and all its positions, together or not at all; an id
// that no invoice has is no failure. What is kept beside the invoice under its number goes with
// it in the same transaction: who recorded it, and for a refund its links, so that a sale
// stored later under the number never reads as a refund. A sale that has refunds is never
// removed (its refunds would refund nothing), nor a refund with `linked` kRefuse: false, after
// logging the number and why, and nothing is removed. For an actor with a route, what was
// removed is journaled in the same transaction: {"removed":{"invoice":{its
// columns,"positions":[...]}}} (nothing when nothing was removed). Returns false, after
// logging the database's message and rolling back, when a delete or the entry could not be
// written.
[[nodiscard]] bool deleteInvoice(Session& session, int64_t invoiceID, const Actor& actor = Actor{},
                                 LinkedDelete linked = LinkedDelete::kRefuse);

// The first number of the server's own range (config "servernumbers"), from which it numbers
// the sales it numbers itself: a shop API sale sent without a number, and every refund. Set
// once at start; numbers below it are the tills' own.
void setServerNumbersStart(int64_t first);
int64_t serverNumbersStart();

}  // namespace possum
