#include "commands/asset_transfer.hpp"

namespace tandrill::commands {

namespace {

class RefusingTransfer final : public AssetTransfer {
 public:
  std::expected<void, std::string> download(
      std::string_view, const std::function<std::expected<void, std::string>(std::string_view)>&) override {
    return std::unexpected(std::string(kUrlNotAllowed));
  }
  std::expected<std::uint64_t, uploads::UploadError> put_file(const uploads::UploadPolicy&, const uploads::UploadTicket&,
                                                              const std::filesystem::path&) override {
    return std::unexpected(uploads::UploadError{uploads::UploadError::Kind::Denied});
  }
};

}  // namespace

std::shared_ptr<AssetTransfer> refusing_asset_transfer() { return std::make_shared<RefusingTransfer>(); }

}  // namespace tandrill::commands
