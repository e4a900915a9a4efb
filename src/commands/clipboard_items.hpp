#pragma once

// The commands that act on one copy's clipboard content: writing it back to
// the clipboard (and pasting it), saving it to a file, and describing and
// uploading its local asset.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "commands/asset_transfer.hpp"
#include "commands/router.hpp"
#include "tandrill/base/json.hpp"
#include "tandrill/clipboard/model.hpp"
#include "tandrill/clipboard/replay.hpp"
#include "tandrill/clipboard/services/save.hpp"
#include "tandrill/shell/app.hpp"
#include "tandrill/shell/plugins.hpp"

namespace tandrill::commands {

// Only chooses the save dialog's filter; what is saved follows the content.
enum class SaveKind { Image, Text };
base::json::Result<SaveKind> read_save_kind(const base::json::Node& n);

// The upload cap: 8 MiB plus the 29 bytes the service allows for framing.
inline constexpr std::uint64_t kUploadCap = 8'388'637;

// What the clipboard commands reach outside themselves. The program binds
// the real ones (program_clipboard_bindings); tests bind their own.
struct ClipboardBindings {
  std::function<std::expected<std::filesystem::path, std::string>(shell::App&)> clipboard_root;
  std::function<std::expected<void, std::string>(const clipboard::replay::ResolvedClipboardSnapshot&)> write_snapshot;
  std::function<std::expected<void, std::string>(std::uint64_t, std::uint64_t, std::string)> write_image_rgba;
  std::function<std::expected<void, std::string>(shell::App&)> hide_window;
  std::function<std::expected<void, std::string>()> paste;
  std::shared_ptr<AssetTransfer> transfer;
  std::function<std::shared_ptr<shell::dialog::DialogProvider>(shell::App&)> dialogs;
};

// The clipboard root from the application data folder, the platform writer,
// the window hide and the paste, the HTTPS transfer and the GTK dialogs.
ClipboardBindings program_clipboard_bindings();

using WriteReply = std::expected<clipboard::model::ClipboardWriteResult, std::string>;

// Plans, reads, downloads, decodes and fingerprints first; holds the
// clipboard lock only across the write and the remembering of its
// fingerprint.
WriteReply write_clipboard_item(const clipboard::model::ClipboardContent& content, clipboard::model::ReplayMode mode,
                                shell::App& app, const ClipboardBindings& bindings);

// The write, then, with paste-on-select on, the hide and the paste.
WriteReply select_clipboard_item(const clipboard::model::ClipboardContent& content, clipboard::model::ReplayMode mode,
                                 shell::App& app, const ClipboardBindings& bindings);

// True when a file was written, false when the dialog was cancelled.
std::expected<bool, std::string> save_to_file(const clipboard::model::ClipboardContent& content, SaveKind kind,
                                              shell::App& app, const ClipboardBindings& bindings);

// The path the dialog answered, made usable: a file URL becomes its path; the
// result is absolute, has a file name and holds no NUL.
std::expected<std::filesystem::path, std::string> chosen_save_path(const std::filesystem::path& answer);

// Writes the plan to a new temporary file beside `target`, flushes it and
// renames it onto `target`; the temporary file is removed on every failure,
// so a failed save leaves `target` as it was.
std::expected<void, std::string> write_save_plan(const clipboard::services::save::SavePlan& plan,
                                                 const std::filesystem::path& target, shell::App& app,
                                                 const ClipboardBindings& bindings);

std::expected<std::filesystem::path, uploads::UploadError> upload_source_path(shell::App& app,
                                                                              std::string_view source,
                                                                              const ClipboardBindings& bindings);
std::expected<std::uint64_t, uploads::UploadError> describe_clipboard_asset(std::string_view source, shell::App& app,
                                                                            const ClipboardBindings& bindings);
// The policy of clipboard asset uploads.
uploads::UploadPolicy clipboard_upload_policy();
std::expected<std::uint64_t, uploads::UploadError> upload_clipboard_asset(std::string_view source,
                                                                          uploads::UploadTicket ticket, shell::App& app,
                                                                          const ClipboardBindings& bindings);

// select_clipboard_item, recopy_clipboard_item, save_to_file,
// describe_clipboard_asset, upload_clipboard_asset and hide_window.
void register_clipboard_commands(CommandRouter& router, ClipboardBindings bindings);

}  // namespace tandrill::commands
