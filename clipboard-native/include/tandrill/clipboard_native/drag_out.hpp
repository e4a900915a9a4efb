#pragma once
// Dragging a copy's files out of the window: the files are copied into a
// fresh export folder under the cache directory, so the drop target gets real
// paths it can open, and one drag runs at a time.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "tandrill/base/guarded.hpp"
#include "tandrill/base/json.hpp"

namespace tandrill::clipboard_native::drag_out {

inline constexpr std::size_t kMaxFiles = 128;
inline constexpr std::uint64_t kMaxFileBytes = 8'388'608;
inline constexpr std::chrono::seconds kDragLifetime{120};
inline constexpr std::chrono::seconds kStaleAfter{3600};
inline constexpr std::string_view kExportFolder = "drag-out";

// The running drag, if any. A drag whose end never arrives stops counting
// 120 s after it began. A poisoned lock counts as a running drag for begin
// (nothing new starts on a state we cannot trust) and as none for is_active.
class DragSession {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  // True when the drag may start; its start is then recorded.
  bool begin(Instant now);
  void end();
  bool is_active(Instant now);

  // For tests of the poisoned lock.
  base::Guarded<std::optional<Instant>>& guarded() { return start_; }

 private:
  base::Guarded<std::optional<Instant>> start_;
};

struct DragFileRequest {
  std::string asset_id;
  std::string name;
  std::optional<std::string> local_path;
  friend bool operator==(const DragFileRequest&, const DragFileRequest&) = default;
};

// An object {assetId, name, localPath?} (other keys ignored) or an array of
// two or three elements in that order.
base::json::Result<DragFileRequest> read_drag_file_request(const base::json::Node& n);

// The canonical path of a regular file inside `root`, links resolved on
// both sides, or "File is not available".
std::expected<std::filesystem::path, std::string> contained_file(const std::filesystem::path& root,
                                                                 const std::filesystem::path& path);

// Prunes stale exports, then exports into drag-out in the cache directory.
std::expected<std::vector<std::filesystem::path>, std::string> prepare_drag(
    const std::filesystem::path& clipboard_root, const std::filesystem::path& cache_dir, std::string_view copy_id,
    const std::vector<DragFileRequest>& requests);

// The exported paths in request order. A failure removes the export folder
// with whatever was already exported.
std::expected<std::vector<std::filesystem::path>, std::string> export_files(
    const std::filesystem::path& clipboard_root, const std::filesystem::path& base, std::string_view copy_id,
    const std::vector<DragFileRequest>& requests);

// base/<21-character id>, both private (0700).
std::expected<std::filesystem::path, std::error_code> create_export_dir(const std::filesystem::path& base);

// Removes the entries of `folder` last modified more than `max_age` before
// `now` (links are removed, never followed; future entries stay). A missing
// folder gives 0.
std::expected<std::size_t, std::error_code> prune(const std::filesystem::path& folder, std::chrono::seconds max_age,
                                                 std::chrono::system_clock::time_point now);

// Hour-old exports in drag-out of the cache directory; failures are logged.
void prune_stale(const std::filesystem::path& cache_dir);
// The whole of drag-out; failures are ignored.
void remove_all(const std::filesystem::path& cache_dir);

}  // namespace tandrill::clipboard_native::drag_out
