#pragma once
// Copying the clipboard's file list into a private capture folder.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tandrill/clipboard/model.hpp"

namespace tandrill::clipboard_native::files {

inline constexpr std::size_t kUriListLimit = 524'288;
inline constexpr std::size_t kMaxListLines = 1024;
inline constexpr std::size_t kMaxFiles = 128;
inline constexpr std::uint64_t kMaxFileBytes = 8'388'608;
inline constexpr std::uint64_t kMaxTotalBytes = 33'554'432;

struct Skipped {
  std::uint32_t too_large = 0;
  std::uint32_t too_many = 0;
  std::uint32_t not_files = 0;
  std::uint32_t unreadable = 0;

  bool any() const { return too_large != 0 || too_many != 0 || not_files != 0 || unreadable != 0; }
  friend bool operator==(const Skipped&, const Skipped&) = default;
};
clipboard::model::Json to_json(const Skipped& skipped);
// The compact "fileSkipped" payload.
std::string write_json(const Skipped& skipped);

struct Staged {
  std::vector<clipboard::model::CapturedFile> files;
  // Each staged file's asset id, mapped to itself.
  std::map<std::string, std::string> local_assets;
  Skipped skipped;
};

struct StageOutcome {
  Staged staged;
  std::string capture_id;
};

std::vector<std::filesystem::path> parse_uri_list(std::string_view text);
std::optional<std::filesystem::path> file_uri_to_path(std::string_view line);

std::expected<StageOutcome, std::string> stage_files(const std::filesystem::path& clipboard_root,
                                                     const std::vector<std::filesystem::path>& paths);
Staged stage_into(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& paths,
                  std::uint64_t total_limit, std::size_t count_limit);

// An open descriptor, closed with the object.
class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  OpenFile(OpenFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OpenFile& operator=(OpenFile&& other) noexcept;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile();
  int fd() const { return fd_; }

 private:
  int fd_;
};

enum class OpenRefusal { NotAFile, Unreadable };
// Opens without blocking, so a path that turns into a pipe or device
// between the checks cannot stall the capture.
std::expected<OpenFile, OpenRefusal> open_regular(const std::filesystem::path& path);

std::string sanitize_file_name(std::string_view name);
std::vector<std::string> unique_file_names(const std::vector<std::string>& names);
std::optional<std::string> guess_mime_type(std::string_view name);

std::optional<clipboard::model::CapturedClipboard> capture_from_parts(
    std::optional<std::string> text, std::optional<std::string> image, std::optional<StageOutcome> files,
    std::optional<clipboard::model::SourceApp> source_app);

}  // namespace tandrill::clipboard_native::files
