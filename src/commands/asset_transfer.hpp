#pragma once

// How the clipboard commands reach the network: the download of a copy's
// image and the upload of a local asset to a pre-signed URL. The program
// binds the HTTPS transfer; tests hand in their own.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "tandrill/clipboard/services/fetch.hpp"
#include "tandrill/uploads/policy.hpp"
#include "tandrill/uploads/transfer.hpp"

namespace tandrill::commands {

using clipboard::services::fetch::kUrlNotAllowed;

class AssetTransfer {
 public:
  virtual ~AssetTransfer() = default;
  // One GET under the asset bucket's download policy, with no expected size;
  // the body goes to `writer`, whose failure ends the download.
  virtual std::expected<void, std::string> download(std::string_view url,
                                                    clipboard::services::fetch::Writer& writer) = 0;
  // Validates the ticket against the policy and PUTs the whole file.
  virtual std::expected<std::uint64_t, uploads::UploadError> put_file(const uploads::UploadPolicy& policy,
                                                                      const uploads::UploadTicket& ticket,
                                                                      const std::filesystem::path& file) = 0;
};

// Downloads with fetch_to_writer under FetchPolicy::s3 and uploads with
// put_file, over verified HTTPS. Test builds read two seams from the
// environment: TANDRILL_TEST_CA_FILE (a CA file in place of the system
// store) and TANDRILL_TEST_CONNECT_TO (comma-separated libcurl connect-to
// entries, "host:443:127.0.0.1:port").
std::shared_ptr<AssetTransfer> https_asset_transfer();

// The two seams above as this build reads them: empty in a release build.
uploads::Seams transfer_seams_from_environment();

}  // namespace tandrill::commands
