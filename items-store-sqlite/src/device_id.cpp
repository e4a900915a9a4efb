/*
 * Keeps one device id per data folder, in a file that is read if present and created otherwise. A
 * new id is written in full to a temporary file and only then linked to its final name, so
 * processes starting together settle on whichever id was linked first. Ids read from the file go
 * through the same trimming and checks.
 */
#include "tandrill/store/device_id.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "tandrill/base/fd.hpp"
#include "tandrill/base/ids.hpp"
#include "tandrill/base/text.hpp"

namespace tandrill::device_id {

using store::StoreError;
using store::StoreResult;

namespace {

std::error_code last_errno() { return {errno, std::generic_category()}; }

using Fd = base::Fd;

// The file's bytes, or the system error (ENOENT when it does not exist).
std::expected<std::string, std::error_code> read_whole(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(last_errno());
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the read before any data came; try again.
      if (errno == EINTR) continue;
      return std::unexpected(last_errno());
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// Sets read_error only when the system fails to open or read the file. Bad content leaves it
// untouched, which lets load_or_create tell an absent file from an invalid one.
StoreResult<std::string> read_id(const std::filesystem::path& path, std::error_code& read_error) {
  auto bytes = read_whole(path);
  if (!bytes) {
    read_error = bytes.error();
    return std::unexpected(StoreError::io(bytes.error()));
  }
  if (!base::text::is_valid_utf8(*bytes)) {
    return std::unexpected(StoreError::invalid_data("The device ID file is not valid UTF-8"));
  }
  return nonempty(*bytes);
}

std::error_code write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_errno();
    }
    // write may accept only part of the data, so the loop goes on with the rest.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

StoreResult<void> publish(const std::filesystem::path& temp, const std::filesystem::path& final_path) {
  // link fails with EEXIST when the final name is taken, whereas rename would replace the other
  // process's id.
  if (::link(temp.c_str(), final_path.c_str()) != 0) return std::unexpected(StoreError::io(last_errno()));
  return {};
}

StoreResult<std::string> nonempty(std::string_view text) {
  const std::string_view id = base::text::unicode_trim(text);
  if (id.empty()) {
    return std::unexpected(StoreError::invalid_data("The device ID file is empty; remove it to regenerate"));
  }
  // Revisions end with the device id, and one holding a line break would never
  // parse back; refuse it rather than issue unreadable revisions.
  for (std::string_view bad : {"\n", "\r", "\u2028", "\u2029"}) {
    if (id.find(bad) != std::string_view::npos) {
      return std::unexpected(StoreError::invalid_data("The device ID file is invalid; remove it to regenerate"));
    }
  }
  return std::string(id);
}

StoreResult<std::string> load_or_create(const std::filesystem::path& dir, const Generator& generator,
                                        const Publisher& publisher) {
  const std::filesystem::path final_path = dir / kFileName;
  std::error_code read_error;
  auto existing = read_id(final_path, read_error);
  // Only an absent file leads to a new id. An empty, invalid or unreadable one is returned as an
  // error and stays as it is.
  if (existing || read_error != std::errc::no_such_file_or_directory) return existing;

  const std::string id = generator ? generator() : base::ids::new_id();
  // The temporary file sits in the same folder because a hard link cannot cross file systems.
  const std::filesystem::path temp = dir / (".device-id-" + id + ".tmp");
  // 0600: the id is private to this user like the rest of the data folder.
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.get() < 0) return std::unexpected(StoreError::io(last_errno()));

  StoreResult<void> outcome;
  if (auto ec = write_all(fd.get(), id); ec) {
    outcome = std::unexpected(StoreError::io(ec));
    fd.reset();
  } else if (auto ec = fd.close()) {
    // Some write errors surface only at close, so the id is published after close succeeds.
    outcome = std::unexpected(StoreError::io(ec));
  } else {
    outcome = publisher ? publisher(temp, final_path) : publish(temp, final_path);
  }
  ::unlink(temp.c_str());  // whatever happened; a failure here is harmless

  if (outcome) return id;
  if (outcome.error().io_code() == std::errc::file_exists) {
    // Another process published first: its id is the one to use.
    std::error_code ignored;
    return read_id(final_path, ignored);
  }
  return std::unexpected(outcome.error());
}

}  // namespace tandrill::device_id
