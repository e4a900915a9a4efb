#pragma once

// What the build generates for the context: the data files of this folder,
// the deployment settings of the CMake cache, the page table and the icon.

#include <string_view>

#include "tandrill/shell/context.hpp"

namespace tandrill::context::generated {

extern const std::string_view kCapabilities;
extern const std::string_view kCsp;
extern const std::string_view kServiceOrigin;
extern const std::string_view kSiteOrigin;
extern const std::string_view kChangeFeedUrl;
extern const std::string_view kStorageBucket;
extern const std::string_view kStorageRegion;
extern const std::string_view kStorageDomain;
extern const std::string_view kUpdateHost;
extern const std::string_view kErrorReportingEndpoint;

const shell::AssetTable& pages();
shell::Icon icon();

}  // namespace tandrill::context::generated
