#pragma once
// Local asset handles ("item:<copy id>/<asset id>") and the bounded read of
// an image file.

#include <chrono>
#include <cstddef>
#include <functional>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tandrill::img {

inline constexpr std::size_t kImageLimit = 8'388'608;

// None when the text is not a local handle; else the canonical path of the
// cached asset, or the reason it cannot be used.
std::expected<std::optional<std::filesystem::path>, std::string> local_handle_path(
    const std::filesystem::path& root, std::string_view handle);

// The same for an upload's staged sealed bytes, "sealed:<copy id>/<asset id>",
// resolved under the clipboard root's "outbox" folder. Only the upload source
// accepts these.
std::expected<std::optional<std::filesystem::path>, std::string> sealed_handle_path(
    const std::filesystem::path& root, std::string_view handle);

std::expected<std::string, std::string> read_image_bytes(const std::filesystem::path& path);

// The outbox sweep at start-up: files under "<root>/outbox" last changed more
// than `max_age` before `now` are removed, then the folders left empty. An
// upload call removes its own files when it settles; this catches the files
// of a call that never did (the program ended meanwhile). Each failure is
// reported through `on_failure` and the sweep goes on.
std::size_t sweep_outbox(const std::filesystem::path& root, std::chrono::seconds max_age,
                         std::chrono::system_clock::time_point now,
                         const std::function<void(const std::string&)>& on_failure);

}  // namespace tandrill::img
