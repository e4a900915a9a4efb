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

namespace tandrill::commands {

inline constexpr std::string_view kUrlNotAllowed = "URL is not allowed for clipboard downloads";

// An upload failure: a short code for the page, a text for the log.
struct UploadError {
  enum class Kind { Denied, TooLarge, Network, Status, UnsupportedSource };
  Kind kind = Kind::Denied;
  std::uint16_t status = 0;  // Kind::Status only

  std::string code() const;  // "denied", "too_large", "network", "status:{}", "unsupported_source"
  std::string text() const;  // "Upload refused by policy", ...
  friend bool operator==(const UploadError&, const UploadError&) = default;
};

// Which hosts a URL may point at: the product's asset bucket.
enum class UrlRule { AssetBucket };

struct UploadPolicy {
  UrlRule rule = UrlRule::AssetBucket;
  std::vector<std::string> allowed_headers;
  std::uint64_t max_bytes = 0;
  bool https_only = true;
  friend bool operator==(const UploadPolicy&, const UploadPolicy&) = default;
};

struct UploadTicket {
  std::string url;
  std::string content_type;
  std::map<std::string, std::string> headers;
  std::uint64_t max_bytes = 0;
  friend bool operator==(const UploadTicket&, const UploadTicket&) = default;
};

class AssetTransfer {
 public:
  virtual ~AssetTransfer() = default;
  // One GET under the asset bucket's download policy, with no expected size;
  // each chunk of the body goes to `write`, whose failure ends the download.
  virtual std::expected<void, std::string> download(
      std::string_view url, const std::function<std::expected<void, std::string>(std::string_view)>& write) = 0;
  // Validates the ticket against the policy and PUTs the whole file.
  virtual std::expected<std::uint64_t, UploadError> put_file(const UploadPolicy& policy, const UploadTicket& ticket,
                                                             const std::filesystem::path& file) = 0;
};

// Refuses every download with kUrlNotAllowed and every upload as denied.
std::shared_ptr<AssetTransfer> refusing_asset_transfer();

}  // namespace tandrill::commands
