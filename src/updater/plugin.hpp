#pragma once

// The self-update plugin: the signed manifest from the update host, the
// download of the new application image into the cache, and its atomic
// replacement of $APPIMAGE. The shell commands "plugin:updater|*" sit over
// the Updater below, which tests drive directly as well.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tandrill/shell/app.hpp"
#include "tandrill/uploads/transfer.hpp"
#include "updater/signature.hpp"

namespace tandrill::updater {

inline constexpr std::string_view kNotAvailable = "Automatic updates are not available for this installation";
inline constexpr std::string_view kRedirect = "The update server answered with a redirect";
inline constexpr std::string_view kManifestInvalid = "The update manifest is invalid: ";
inline constexpr std::string_view kNotOnHost = "The update download address is not on the update host";
inline constexpr std::string_view kIncomplete = "The update download was incomplete";
inline constexpr std::string_view kCancelled = "The update download was cancelled";
inline constexpr std::string_view kTooLong = "The update download is longer than the manifest says";
inline constexpr std::string_view kLengthMismatch = "The update download's length does not match the manifest";
inline constexpr std::string_view kChangedAfterCheck = "The update file changed after it was checked";
inline constexpr std::string_view kNotThisUpdate = "The downloaded file does not belong to this update";

inline constexpr std::size_t kMaxManifestBytes = 65'536;
inline constexpr std::chrono::milliseconds kDefaultCheckTimeout{30'000};
inline constexpr std::chrono::milliseconds kMaxCheckTimeout{120'000};

// "linux-x86_64" or "linux-aarch64": the manifest entry this build takes.
std::string_view this_platform();

// The steps of an install where tests inject a failure.
enum class InstallStep { Write, Fsync, Rename };

struct Settings {
  // The manifest's address: <update host>/updater/linux/latest.json.
  std::string endpoint;
  // The base64 text of the two-line public-key file; empty when the build has
  // no key.
  std::string pubkey;
  bool require_signed_version = true;
  std::string current_version;
  std::string platform = std::string(this_platform());
  std::uint64_t max_bytes = 536'870'912;
  // Where downloads are written: <app cache>/updates.
  std::filesystem::path downloads;
  uploads::Seams seams;
  // A download's limits: the connect time, and the speed below which it is
  // aborted once it has lasted low_speed_time.
  std::chrono::milliseconds download_connect_timeout{10'000};
  long low_speed_limit = 1'024;
  std::chrono::seconds low_speed_time{60};
  // Updates run only from an application image: updater::is_appimage().
  std::function<bool()> appimage_kind;
  // $APPIMAGE, read at each use.
  std::function<std::optional<std::string>()> appimage_path;
  // Tests only: an errno to fail the install with at the given step.
  std::function<int(InstallStep)> fail_install_at;
};

// An update found by check(): what the page is told, and what the download
// must match.
struct Update {
  std::string current_version;
  std::string version;
  std::optional<std::string> date;
  std::optional<std::string> notes;
  std::string url;
  std::uint64_t size = 0;
  Signature signature;
  // Unique within the process: what a download belongs to.
  std::uint64_t id = 0;
  // Set when the page releases the update: a running download stops.
  std::atomic<bool> cancelled{false};
};

// A verified download: its file in the downloads folder and the hash that
// the signature covers. The file is deleted with this value.
struct Download {
  std::filesystem::path file;
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  std::uint64_t update_id = 0;
  bool keep = false;
  ~Download();
};

struct DownloadEvents {
  // The content-length the server sent, if any.
  std::function<void(std::optional<std::uint64_t>)> started;
  std::function<void(std::uint64_t)> progress;
  std::function<void()> finished;
};

class Updater {
 public:
  explicit Updater(Settings settings);

  // The package-kind gate of every command.
  std::expected<void, std::string> available() const;
  // Null when there is no newer update.
  std::expected<std::shared_ptr<Update>, std::string> check(std::chrono::milliseconds timeout) const;
  std::expected<std::shared_ptr<Download>, std::string> download(const std::shared_ptr<Update>& update,
                                                                 const DownloadEvents& events) const;
  std::expected<void, std::string> install(const Update& update, Download& download) const;
  // Start-up: deletes downloads a crash left behind and stray install copies
  // beside $APPIMAGE.
  void clean_up() const;

  const Settings& settings() const { return settings_; }

 private:
  Settings settings_;
  std::optional<PublicKey> key_;
  std::string key_error_;
  std::string host_;
};

// The program's settings: the plugin's built-in entry, the package's
// version, the app cache folder and the test-build seams.
Settings program_settings(const shell::App& app);

// The "updater" shell plugin over an Updater made when the plugin starts.
shell::Plugin plugin(std::function<Settings(const shell::App&)> settings = program_settings);

}  // namespace tandrill::updater
