#pragma once

#include <string_view>

namespace tandrill::base {

// Reverse-DNS identifier of the application: names the data, cache and log
// folders, the single-instance bus name and the secret-store service.
inline constexpr std::string_view kAppId = "app.tandrill.desktop";
inline constexpr std::string_view kProductName = "tandrill";
inline constexpr std::string_view kVersion = "0.0.54";

}  // namespace tandrill::base
