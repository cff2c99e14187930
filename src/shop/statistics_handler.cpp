#include "shop/statistics_handler.h"

#include "database/statistics.h"
#include "shop/json_response.h"

namespace possum::shop {

// A count that could not be made is a failure, not a zero: the client gets 500.
void handleStatistics(const Shop& shop, Request&, ResponseWriter& response) {
  Session session = shop.database.read();
  Statistic statistic;
  if (!loadStatistic(session, statistic)) {
    response.writeHeader(500);
    return;
  }
  writeJson(response, encodeJson(statistic));
}

}  // namespace possum::shop
