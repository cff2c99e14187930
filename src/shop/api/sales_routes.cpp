#include "shop/api/api_router.h"

namespace possum::shop::api {

std::span<const ApiRoute> salesRoutes() { return {}; }

}  // namespace possum::shop::api
