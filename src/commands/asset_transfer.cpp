#include "commands/asset_transfer.hpp"

#include <cstdlib>

#include "tandrill/uploads/transfer.hpp"

namespace tandrill::commands {

namespace fetch = clipboard::services::fetch;

// Test builds define TANDRILL_TRANSFER_TEST_SEAMS; release builds read nothing.
uploads::Seams transfer_seams_from_environment() {
  uploads::Seams seams;
#ifdef TANDRILL_TRANSFER_TEST_SEAMS
  if (const char* ca = std::getenv("TANDRILL_TEST_CA_FILE"); ca != nullptr) seams.ca_file = ca;
  if (const char* entries = std::getenv("TANDRILL_TEST_CONNECT_TO"); entries != nullptr) {
    std::string_view rest = entries;
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      if (const auto entry = rest.substr(0, comma); !entry.empty()) seams.connect_to.emplace_back(entry);
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
  }
#endif
  return seams;
}

namespace {

class HttpsTransfer final : public AssetTransfer {
 public:
  std::expected<void, std::string> download(std::string_view url, fetch::Writer& writer) override {
    // A fresh policy for every transfer.
    auto got = fetch::fetch_to_writer(fetch::FetchPolicy::s3(), url, std::nullopt, writer, seams_);
    if (!got) return std::unexpected(std::move(got.error()));
    return {};
  }
  std::expected<std::uint64_t, uploads::UploadError> put_file(const uploads::UploadPolicy& policy,
                                                              const uploads::UploadTicket& ticket,
                                                              const std::filesystem::path& file) override {
    return uploads::put_file(policy, ticket, file, seams_);
  }

 private:
  uploads::Seams seams_ = transfer_seams_from_environment();
};

}  // namespace

std::shared_ptr<AssetTransfer> https_asset_transfer() { return std::make_shared<HttpsTransfer>(); }

}  // namespace tandrill::commands
