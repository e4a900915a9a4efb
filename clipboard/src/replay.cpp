/*
 * Turns stored clipboard content into a plan of items and flavors, each flavor a type with its
 * bytes. Text mode and content without a rich part take short routes. Otherwise the rich manifest
 * is validated as a whole, and then the file of each captured format is located through the
 * resolver and read into memory. Formats without available bytes are collected as missing types,
 * which lower the fidelity. Errors come back as strings, and the first one ends the work without a
 * partial plan.
 */
#include "tandrill/clipboard/services/replay.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include "tandrill/base/fd.hpp"

namespace tandrill::clipboard::services::replay {

namespace cm = copy_detection::model;

using clipboard::replay::Fidelity;

namespace {

std::string error_text(int err) { return std::error_code(err, std::generic_category()).message(); }

using Fd = base::Fd;

// Returns false on overflow, with the wrapped sum already stored in total, so a caller must stop
// using total then.
bool checked_add(std::uint64_t& total, std::uint64_t n) { return !__builtin_add_overflow(total, n, &total); }

// The plan is one item with a single plain text flavor. The caller names the fidelity: Plain when
// text was asked for or there is no rich content, PartialFormats when the text replaces formats
// without available bytes.
ResolvedClipboardSnapshot plain_text_plan(const std::string& text, Fidelity fidelity,
                                          std::vector<std::string> missing) {
  ResolvedClipboardSnapshot plan;
  plan.items.push_back(ResolvedItem{{ResolvedFlavor{std::string(kPlainTextType), text}}});
  plan.missing_types = std::move(missing);
  plan.fidelity = fidelity;
  return plan;
}

// The bytes of one captured format, or none when its file is not on this
// machine.
std::expected<std::optional<std::string>, std::string> read_captured(const std::filesystem::path& path,
                                                                     const std::string& type,
                                                                     std::uint64_t byte_length) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    // Only a file that does not exist counts as absent; other failures, such as a permission
    // error, abort the replay.
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected("Failed opening captured asset " + type + ": " + error_text(errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return std::unexpected("Failed reading captured asset metadata " + type + ": " + error_text(errno));
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // Checked before the buffer is allocated, so a wrong or oversized length never decides how much
  // memory is taken.
  if (size > kMaxAssetBytes || size != byte_length) {
    return std::unexpected("Captured asset " + type + " has an invalid byte length");
  }
  // One byte past the declared length tells a file that grew since the stat.
  std::string bytes(byte_length + 1, '\0');
  std::size_t got = 0;
  // read may return fewer bytes than asked, so the loop runs until end of file or a full buffer.
  // With a declared length of 10 the buffer has 11 bytes: a file that shrank to 7 ends with got at
  // 7, one that grew ends at 11, and both differ from 10.
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected("Failed reading captured asset " + type + ": " + error_text(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got != byte_length) return std::unexpected("Captured asset " + type + " changed while reading");
  bytes.resize(got);
  return bytes;
}

}  // namespace

// Checks the manifest without touching the disk: limits, unique asset IDs, content types by asset
// kind, and references that lead to an asset of the right kind. resolve_snapshot_with runs it
// before it reads a file.
std::expected<void, std::string> validate_rich(const cm::RichClipboardContent& rich) {
  const auto fail = [](const char* message) { return std::unexpected(std::string(message)); };
  if (rich.version != 1 || (rich.platform != "ios" && rich.platform != "portable" && rich.platform != "macos")) {
    return fail("Unsupported rich clipboard version or platform");
  }
  if (rich.items.empty() || rich.items.size() > kMaxItems) return fail("Invalid rich clipboard item count");

  // Keys and pointers borrow from rich.assets, so the map is valid only while that list stays
  // unchanged.
  std::unordered_map<std::string_view, const cm::ClipboardAsset*> by_id;
  std::uint64_t total = 0;
  for (const auto& asset : rich.assets) {
    if (!cm::is_valid_id(asset.id) || !by_id.emplace(asset.id, &asset).second) {
      return fail("Invalid or duplicate clipboard asset ID");
    }
    if (asset.byte_length > kMaxAssetBytes) return fail("Clipboard asset exceeds the size limit");
    if (!checked_add(total, asset.byte_length)) return fail("Clipboard asset size overflow");
    if (asset.kind == cm::AssetKind::Native && asset.content_type != "application/octet-stream") {
      return fail("Invalid native clipboard asset content type");
    }
    if (asset.kind == cm::AssetKind::Preview && asset.content_type != "image/png") {
      return fail("Invalid preview clipboard asset content type");
    }
  }
  if (rich.assets.size() > kMaxAssets) return fail("Clipboard assets exceed the total limit");
  if (total > kMaxTotalAssetBytes) return fail("Clipboard assets exceed the total size limit");

  // Running totals over all items, so these limits bind the content as a whole rather than one
  // item.
  std::uint64_t derived = 0;
  std::size_t formats = 0;
  for (const auto& item : rich.items) {
    for (const auto& format : item.formats) {
      ++formats;
      // An asset ID must be present exactly when the format was captured; either mismatch is
      // refused.
      if (format.status == cm::FormatStatus::Captured) {
        if (!format.asset_id) return fail("Captured format has no asset");
        const auto it = by_id.find(*format.asset_id);
        if (it == by_id.end()) return fail("Captured format references an unknown asset");
        if (it->second->kind != cm::AssetKind::Native) return fail("Captured format does not reference a native asset");
      } else if (format.asset_id) {
        return fail("Unavailable format unexpectedly references an asset");
      }
    }
    for (const auto& image : item.images) {
      const auto it = by_id.find(image);
      if (it == by_id.end()) return fail("Image references an unknown asset");
      if (it->second->kind != cm::AssetKind::Preview) return fail("Image does not reference a preview asset");
    }
    const std::uint64_t structure = cm::write_json(item.structure).size();
    if (!checked_add(derived, item.text ? item.text->size() : 0) ||
        !checked_add(derived, item.html ? item.html->size() : 0) || !checked_add(derived, structure)) {
      return fail("Derived clipboard content size overflow");
    }
    if (derived > kMaxDerivedBytes) return fail("Derived clipboard content exceeds the size limit");
  }
  if (formats > kMaxFormats) return fail("Clipboard formats exceed the total limit");
  return {};
}

std::expected<ResolvedClipboardSnapshot, std::string> resolve_snapshot_with(const model::ClipboardContent& content,
                                                                            model::ReplayMode mode,
                                                                            const AssetResolver& resolve) {
  if (mode == model::ReplayMode::Text) {
    if (!content.text) return std::unexpected(std::string("No text content to copy"));
    return plain_text_plan(*content.text, Fidelity::Plain, {});
  }
  if (!content.rich_content) {
    if (content.text) return plain_text_plan(*content.text, Fidelity::Plain, {});
    if (!content.image) return std::unexpected(std::string("No content to copy"));
    // An image without rich content takes the image route before planning;
    // a plan for it here writes nothing.
    return ResolvedClipboardSnapshot{};
  }

  const auto& rich = *content.rich_content;
  if (auto valid = validate_rich(rich); !valid) return std::unexpected(valid.error());

  std::unordered_map<std::string_view, const cm::ClipboardAsset*> by_id;
  for (const auto& asset : rich.assets) by_id.emplace(asset.id, &asset);

  ResolvedClipboardSnapshot plan;
  bool locally_missing = false;
  bool any_flavor = false;
  for (const auto& item : rich.items) {
    ResolvedItem resolved;
    for (const auto& format : item.formats) {
      // Recorded as missing without setting locally_missing, because the capture itself lacks
      // these bytes and no local file is expected.
      if (format.status != cm::FormatStatus::Captured) {
        plan.missing_types.push_back(format.type);
        continue;
      }
      if (!format.asset_id) return std::unexpected("Captured format " + format.type + " has no asset id");
      const auto asset = by_id.find(*format.asset_id);
      if (asset == by_id.end()) return std::unexpected("Missing captured asset " + format.type);
      const auto entry = content.local_assets.find(*format.asset_id);
      // The manifest knows the asset, yet no local copy is recorded. As with a file that is gone
      // from disk below, this skips the format and keeps the rest.
      if (entry == content.local_assets.end()) {
        plan.missing_types.push_back(format.type);
        locally_missing = true;
        continue;
      }
      auto path = resolve(entry->second);
      if (!path) return std::unexpected(path.error());
      auto bytes = read_captured(*path, format.type, asset->second->byte_length);
      if (!bytes) return std::unexpected(bytes.error());
      if (!*bytes) {
        plan.missing_types.push_back(format.type);
        locally_missing = true;
        continue;
      }
      resolved.flavors.push_back(ResolvedFlavor{format.type, std::move(**bytes)});
      any_flavor = true;
    }
    // Pushed even when no flavor was read, so the plan keeps the item count and order of the
    // manifest.
    plan.items.push_back(std::move(resolved));
  }

  // Text stands in only when not one format could be read; a single flavor is enough to keep the
  // item plan. For example, two captured formats with one file gone give one flavor, one missing
  // type and PartialFormats.
  if (!any_flavor && content.text) {
    return plain_text_plan(*content.text, Fidelity::PartialFormats, std::move(plan.missing_types));
  }
  // Reached with no flavor only when there is no text either. If the manifest captured nothing,
  // locally_missing is false and a plan with empty items is returned instead of an error.
  if (!any_flavor && locally_missing) return std::unexpected(std::string("No content to copy"));
  plan.fidelity = plan.missing_types.empty() ? Fidelity::OriginalFormats : Fidelity::PartialFormats;
  return plan;
}

std::expected<ResolvedClipboardSnapshot, std::string> resolve_snapshot(const model::ClipboardContent& content,
                                                                       model::ReplayMode mode,
                                                                       const std::filesystem::path& root) {
  return resolve_snapshot_with(content, mode,
                               [&root](std::string_view value) { return model::resolve_local_asset(root, value); });
}

}  // namespace tandrill::clipboard::services::replay
