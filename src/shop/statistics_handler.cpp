#include "http/statistics_handler.h"

#include "core/config.h"
#include "database/statistics.h"
#include "http/json_response.h"

namespace possum::http {

// A count that could not be made is a failure, not a zero: the client gets 500.
void handleStatistics(Request&, ResponseWriter& response) {
  Db db(config.Database);
  Statistic statistic;
  if (!loadStatistic(db, statistic)) {
    response.writeHeader(500);
    return;
  }
  writeJson(response, encodeJson(statistic));
}

}  // namespace possum::http
