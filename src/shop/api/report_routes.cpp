#include "shop/api/api_router.h"

namespace possum::shop::api {

std::span<const ApiRoute> reportRoutes() { return {}; }

}  // namespace possum::shop::api
