// An invoice and its positions as the sales' store writes them (the texts of their columns),
// and as the journal tells of a sale stored or an invoice removed.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/records.h"

namespace possum {

// The invoice row's columns after the id as storing writes them: texts as given, amounts as
// their decimal text.
using InvoiceColumns = std::array<std::string, 13>;
InvoiceColumns invoiceColumns(const Invoice& invoice);

// A position row's text columns after its invoice id, and before its product attributes.
using PositionTexts = std::array<std::string, 10>;
PositionTexts positionTexts(const Position& position);

// A position row as read back: its texts and its product attributes.
struct PositionRow {
  PositionTexts texts;
  int64_t attrs = 0;
};

// {"stored":{"invoice":{"id":..,"date":..,...,"positions":[...]}}}, with
// "replaced":{"invoice":{...}} for the row `replaced` held under the same id, if given (the
// positions stored before stay, beside the new ones, so only the row is replaced).
std::string storedInvoiceJson(const Invoice& invoice, const InvoiceColumns* replaced);

// {"removed":{"invoice":{"id":..,...its columns when `removed` is given...,"positions":[...]}}}.
std::string removedInvoiceJson(int64_t id, const InvoiceColumns* removed,
                               const std::vector<PositionRow>& positions);

}  // namespace possum
