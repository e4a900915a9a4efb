#include "commands/asset_transfer.hpp"

namespace tandrill::commands {

std::string UploadError::code() const {
  switch (kind) {
    case Kind::Denied:
      return "denied";
    case Kind::TooLarge:
      return "too_large";
    case Kind::Network:
      return "network";
    case Kind::Status:
      return "status:" + std::to_string(status);
    case Kind::UnsupportedSource:
      break;
  }
  return "unsupported_source";
}

std::string UploadError::text() const {
  switch (kind) {
    case Kind::Denied:
      return "Upload refused by policy";
    case Kind::TooLarge:
      return "Upload is larger than allowed";
    case Kind::Network:
      return "Upload failed: could not reach the server";
    case Kind::Status:
      return "Upload failed with HTTP status " + std::to_string(status);
    case Kind::UnsupportedSource:
      break;
  }
  return "Upload source is unavailable";
}

namespace {

class RefusingTransfer final : public AssetTransfer {
 public:
  std::expected<void, std::string> download(
      std::string_view, const std::function<std::expected<void, std::string>(std::string_view)>&) override {
    return std::unexpected(std::string(kUrlNotAllowed));
  }
  std::expected<std::uint64_t, UploadError> put_file(const UploadPolicy&, const UploadTicket&,
                                                     const std::filesystem::path&) override {
    return std::unexpected(UploadError{UploadError::Kind::Denied});
  }
};

}  // namespace

std::shared_ptr<AssetTransfer> refusing_asset_transfer() { return std::make_shared<RefusingTransfer>(); }

}  // namespace tandrill::commands
