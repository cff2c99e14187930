// The patterns of the route table the server registers at start-up, in the same order, so that
// the fuzz targets route exactly as the server does. Keep in step with src/main.cpp.
#pragma once

#include <array>
#include <string_view>

namespace possum::fuzz {

inline constexpr std::array<std::string_view, 12> kRoutePatterns = {
    "/home", "/stock/", "/stock", "/invoice", "/invoice/", "/tax/",
    "/tax",  "/discount/", "/discount", "/statistics", "/upload/", "/",
};

}  // namespace possum::fuzz
