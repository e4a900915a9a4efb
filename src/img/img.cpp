/*
 * Turns asset handles into file paths, reads an image file up to a size limit, and clears old
 * files out of the outbox. Both handle functions split the text at its first slash, put the two
 * ids through the same check, and then look for the file inside one folder, "copies" or "outbox".
 * An empty optional means that the text is some other kind of handle; an error means the right
 * kind that cannot be used.
 */
#include "img/img.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "tandrill/clipboard/services/assets.hpp"
#include "tandrill/clipboard_native/drag_out.hpp"

namespace tandrill::img {

namespace fs = std::filesystem;

std::expected<std::optional<fs::path>, std::string> local_handle_path(const fs::path& root, std::string_view handle) {
  if (handle.size() < 5 || !handle.starts_with("item:")) return std::nullopt;
  const std::string_view rest = handle.substr(5);
  // Only the first slash splits: "item:a/b/c" gives "a" and "b/c", and cached_asset_path judges
  // both parts.
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::unexpected(std::string("Invalid local item handle"));
  const auto path = clipboard::services::assets::cached_asset_path(root, rest.substr(0, slash), rest.substr(slash + 1));
  if (!path) return std::unexpected(path.error());
  auto file = clipboard_native::drag_out::contained_file(root / "copies", *path);
  if (!file) return std::unexpected(std::string("File is not available"));
  return std::optional<fs::path>(std::move(*file));
}

std::expected<std::optional<fs::path>, std::string> sealed_handle_path(const fs::path& root, std::string_view handle) {
  constexpr std::string_view prefix = "sealed:";
  if (!handle.starts_with(prefix)) return std::nullopt;
  const std::string_view rest = handle.substr(prefix.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::unexpected(std::string("Invalid sealed upload handle"));
  const std::string_view copy_id = rest.substr(0, slash);
  const std::string_view asset_id = rest.substr(slash + 1);
  // The ids follow the rules of the copies' folders.
  if (auto checked = clipboard::services::assets::cached_asset_path(root, copy_id, asset_id); !checked)
    return std::unexpected(checked.error());
  auto file = clipboard_native::drag_out::contained_file(root / "outbox", root / "outbox" / std::string(copy_id) / std::string(asset_id));
  if (!file) return std::unexpected(std::string("File is not available"));
  return std::optional<fs::path>(std::move(*file));
}

std::expected<std::string, std::string> read_image_bytes(const fs::path& path) {
  const auto error_text = [](int err) { return std::error_code(err, std::generic_category()).message(); };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(error_text(errno));
  std::string bytes;
  // The extra byte tells a file of exactly kImageLimit bytes, which passes, from a longer one,
  // without reading the rest of a huge file.
  bytes.resize(kImageLimit + 1);
  std::size_t got = 0;
  int failure = 0;
  // A read may return fewer bytes than asked for, so this goes on until the buffer is full, the
  // file ends or a read fails.
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved at once, because the close below may overwrite errno.
      failure = errno;
      break;
    }
    if (n == 0) break;
    got += std::size_t(n);
  }
  ::close(fd);
  if (failure != 0) return std::unexpected(error_text(failure));
  if (got > kImageLimit) return std::unexpected(std::string("Image exceeds the asset size limit"));
  bytes.resize(got);
  return bytes;
}

std::size_t sweep_outbox(const fs::path& root, std::chrono::seconds max_age, std::chrono::system_clock::time_point now,
                         const std::function<void(const std::string&)>& on_failure) {
  const fs::path outbox = root / "outbox";
  std::error_code ec;
  // symlink_status does not follow links, so an outbox that is itself a link is left alone. A
  // missing outbox returns 0 without a report.
  if (!fs::is_directory(fs::symlink_status(outbox, ec))) return 0;
  std::size_t removed = 0;
  std::vector<fs::path> folders;
  fs::recursive_directory_iterator it(outbox, fs::directory_options::none, ec);
  if (ec) {
    on_failure(ec.message());
    return 0;
  }
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) {
      on_failure(ec.message());
      break;
    }
    struct stat st {};
    // lstat describes a link itself, so a link is aged by its own time, and removing it leaves its
    // target untouched.
    if (::lstat(it->path().c_str(), &st) != 0) {
      on_failure(std::error_code(errno, std::generic_category()).message());
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      // A folder is met before its contents, which is why walking this list backwards visits inner
      // folders first.
      folders.push_back(it->path());
      continue;
    }
    const auto modified = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    // A file exactly max_age old stays: with 3600 seconds, 3600 is kept and 3601 goes. A time in
    // the future, as after a clock change, also keeps the file.
    if (now <= modified || now - modified <= max_age) continue;
    std::error_code rm;
    // fs::remove returns false without an error when the file no longer exists, so that case needs
    // its own message and is not counted.
    if (fs::remove(it->path(), rm) && !rm) ++removed;
    else on_failure(rm ? rm.message() : std::string("the file was already gone"));
  }
  // Deepest first, so a folder whose folders were all empty goes too.
  for (auto f = folders.rbegin(); f != folders.rend(); ++f) {
    std::error_code empty_ec;
    // Folders have no age test. The outbox itself is not in the list, since the iterator yields
    // only what lies inside it, so it stays even when empty.
    if (!fs::is_empty(*f, empty_ec) || empty_ec) continue;
    std::error_code rm;
    fs::remove(*f, rm);
    if (rm) on_failure(rm.message());
  }
  return removed;
}

}  // namespace tandrill::img
