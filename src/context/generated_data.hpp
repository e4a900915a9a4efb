#pragma once

// What the build generates for the context: the data files of this folder,
// the deployment settings of the CMake cache, the page table and the icon.

#include <cstdint>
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
// The update-signing key (TANDRILL_UPDATE_PUBKEY) and the image size cap.
extern const std::string_view kUpdatePubkey;
extern const std::uint64_t kUpdateMaxBytes;

const shell::AssetTable& pages();
shell::Icon icon();

}  // namespace tandrill::context::generated
