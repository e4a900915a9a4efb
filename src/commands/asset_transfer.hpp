#pragma once

// How the clipboard commands reach the network: the download of a copy's
// image and the upload of a local asset to a pre-signed URL. The program's
// binding refuses every transfer until the asset-transfer subsystem binds
// the real ones; tests hand in their own.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tandrill/clipboard/services/fetch.hpp"
#include "tandrill/uploads/policy.hpp"

namespace tandrill::commands {

using clipboard::services::fetch::kUrlNotAllowed;

class AssetTransfer {
 public:
  virtual ~AssetTransfer() = default;
  // One GET under the asset bucket's download policy, with no expected size;
  // each chunk of the body goes to `write`, whose failure ends the download.
  virtual std::expected<void, std::string> download(
      std::string_view url, const std::function<std::expected<void, std::string>(std::string_view)>& write) = 0;
  // Validates the ticket against the policy and PUTs the whole file.
  virtual std::expected<std::uint64_t, uploads::UploadError> put_file(const uploads::UploadPolicy& policy,
                                                                      const uploads::UploadTicket& ticket,
                                                                      const std::filesystem::path& file) = 0;
};

// Refuses every download with kUrlNotAllowed and every upload as denied.
std::shared_ptr<AssetTransfer> refusing_asset_transfer();

}  // namespace tandrill::commands
