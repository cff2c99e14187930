// The example content of a new database: four products, one tax and one discount, and the
// listing of the stored products that closes a first start.
#pragma once

#include "database/session.h"

namespace possum {

// Stores the example products "1" to "4", the tax "VAT 20" and the discount "Summer Sale 15"
// (both under id 0). Returns false at the first row that could not be stored, after its store
// logged the reason; rows stored before stay.
[[nodiscard]] bool createDemoData(Session& session);

// Logs one line per stored product, in id order compared as text: "Product:", the id, the
// title and the price, joined as the log joins values. A row that cannot be read whole is
// logged with the columns that could be read. Returns false, after logging the database's
// message, when the products cannot be read.
[[nodiscard]] bool displayProducts(Session& session);

}  // namespace possum
