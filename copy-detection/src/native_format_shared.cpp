/*
 * Stores clipboard bytes as one file per asset and keeps the records about them in step, and turns
 * native plain-text bytes into UTF-8. save_preview goes through save_asset, which checks the
 * limits, writes and closes the file, and only then adds the record, raises the running total and
 * fills the file map. The list, map and total belong to the caller and are changed in place, so a
 * failed save leaves them as they were.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "tandrill/base/ids.hpp"
#include "tandrill/base/text.hpp"
#include "tandrill/copy_detection/services/native_format/shared.hpp"

namespace tandrill::copy_detection::services::native_format::shared {

namespace {

std::string io_error(int err) { return "Unable to stage clipboard asset: " + std::error_code(err, std::generic_category()).message(); }

// Writes all of `bytes`; the errno of the failure otherwise.
int write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // An interrupted call wrote nothing, so `done` stays and the same bytes are tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // Without this, a write that makes no progress would loop forever.
    if (n == 0) return EIO;
    done += std::size_t(n);
  }
  return 0;
}

}  // namespace

bool fits_asset_limits(std::size_t size, std::size_t asset_count, std::uint64_t total) {
  // Subtracting first keeps a sum from wrapping, and a total already past the maximum gives zero
  // room, not a huge unsigned difference.
  const std::uint64_t room = total > kMaxTotalAssetBytes ? 0 : kMaxTotalAssetBytes - total;
  return size <= kMaxAssetBytes && asset_count < kMaxAssets && size <= room;
}

std::expected<std::string, std::string> save_asset(const std::filesystem::path& folder,
                                                   std::vector<model::ClipboardAsset>& assets,
                                                   std::map<std::string, std::string>& asset_files,
                                                   model::AssetKind kind, std::string_view content_type,
                                                   std::string_view bytes, std::uint64_t& total) {
  if (!fits_asset_limits(bytes.size(), assets.size(), total)) return std::unexpected(std::string(kLimitExceeded));
  std::string id = base::ids::new_id();
  const auto path = folder / id;
  // 0600: an asset is a piece of whatever the user copied.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(io_error(errno));
  int err = write_all(fd, bytes);
  // Some file systems report a failed write only at close; an earlier write error is kept because
  // it came first.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    // A half-written asset is recorded nowhere, so nothing would ever remove it.
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return std::unexpected(io_error(err));
  }
  assets.push_back(model::ClipboardAsset{id, kind, std::string(content_type), bytes.size()});
  total += bytes.size();
  asset_files[id] = id;
  return id;
}

std::optional<std::string> save_preview(contract::CaptureContext& context, std::string_view png) {
  // Tested before save_asset so that a preview over the limits is dropped quietly; last_error is
  // set only when staging itself fails.
  if (!fits_asset_limits(png.size(), context.assets.size(), context.asset_bytes)) return std::nullopt;
  auto id = save_asset(context.asset_folder, context.assets, context.asset_files, model::AssetKind::Preview,
                       "image/png", png, context.asset_bytes);
  if (!id) {
    context.last_error = std::move(id.error());
    return std::nullopt;
  }
  context.draft.images.push_back(*id);
  return std::move(*id);
}

std::optional<std::string> decode_plain_text(std::string_view type, std::string_view bytes) {
  if (type == "public.text" || type == "NSStringPboardType" || type == "public.utf8-plain-text") {
    if (!base::text::is_valid_utf8(bytes)) return std::nullopt;
    return std::string(bytes);
  }
  if (type == "public.utf16-plain-text" || type == "public.utf16-external-plain-text") {
    if (bytes.size() % 2 != 0) return std::nullopt;
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
      // Low byte first: 41 00 gives 0x0041. The unsigned casts stop bytes from 0x80 up from
      // sign-extending into the other half.
      units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                       (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    }
    return base::text::to_utf8(units);
  }
  return std::nullopt;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Independent of the locale; bytes outside A to Z pass unchanged, so UTF-8 sequences survive.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace tandrill::copy_detection::services::native_format::shared
