#include "autostart/autostart.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "state/app_state.hpp"
#include "tandrill/base/log.hpp"
#include "tandrill/base/paths.hpp"

namespace tandrill::autostart {

namespace fs = std::filesystem;

namespace {

const base::log::Logger kLog{"tandrill::commands"};

std::string errno_text() { return std::strerror(errno); }

std::expected<void, std::string> make_dirs(const fs::path& dir) {
  fs::path acc;
  for (const auto& part : dir) {
    acc /= part;
    if (::mkdir(acc.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_text());
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::unexpected(errno_text());
  if (!S_ISDIR(st.st_mode)) return std::unexpected(std::string(std::strerror(ENOTDIR)));
  return {};
}

}  // namespace

bool has_control_character(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

std::string entry_text(std::string_view name, std::string_view exec) {
  std::string t;
  t += "[Desktop Entry]\n";
  t += "Type=Application\n";
  t += "Version=1.0\n";
  t += "Name=" + std::string(name) + "\n";
  t += "Comment=" + std::string(name) + " startup script\n";
  t += "Exec=" + std::string(exec) + " \n";
  t += "StartupNotify=false\n";
  t += "Terminal=false";
  return t;
}

std::expected<Manager, std::string> Manager::create(std::string app_name, std::string exec, HomeSource home) {
  if (app_name.empty()) return std::unexpected(std::string("the application name is empty"));
  Manager m;
  m.name_ = std::move(app_name);
  m.exec_ = std::move(exec);
  m.home_ = home ? std::move(home) : HomeSource([] { return base::paths::home_dir(); });
  return m;
}

std::expected<fs::path, std::string> Manager::entry_path() const {
  auto home = home_();
  if (!home) return std::unexpected(std::string("The home directory is unknown"));
  return *home / ".config" / "autostart" / (name_ + ".desktop");
}

std::expected<bool, std::string> Manager::is_enabled() const {
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  struct stat st {};
  if (::lstat(path->c_str(), &st) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return std::unexpected(errno_text());
}

std::expected<void, std::string> Manager::enable() const {
  if (has_control_character(exec_))
    return std::unexpected(std::string("the program path holds a control character"));
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  if (auto r = make_dirs(path->parent_path()); !r) return r;
  auto text = entry_text(name_, exec_);
  auto tmp = path->parent_path() / ("." + name_ + ".desktop.tmp");
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(errno_text());
  bool ok = ::fchmod(fd, 0644) == 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  int err = errno;
  ok = (::close(fd) == 0) && ok;
  if (!ok || ::rename(tmp.c_str(), path->c_str()) != 0) {
    if (ok) err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(std::string(std::strerror(err)));
  }
  return {};
}

std::expected<void, std::string> Manager::disable() const {
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) return std::unexpected(errno_text());
  return {};
}

std::expected<void, std::string> set_auto_start(shell::App& app, bool value) {
  kLog.debug(std::string("Setting auto start: ") + (value ? "true" : "false"));
  auto fail = [](std::string message) -> std::expected<void, std::string> {
    kLog.error(message);
    return std::unexpected(std::move(message));
  };
  auto* s = app.try_state<state::AppState>();
  if (!s) return fail("Auto start is not initialized");
  auto guard = s->inner->lock();
  if (!guard) return fail(state::lock_failed(guard.error().message()));
  auto& handle = (*guard)->launch_at_login;
  if (!handle) return fail("Auto start is not initialized");
  auto enabled = handle->is_enabled();
  if (!enabled) return fail("Failed to read auto start state: " + enabled.error());
  if (value && !*enabled) {
    if (auto r = handle->enable(); !r) return fail("Failed to enable auto start: " + r.error());
  } else if (!value && *enabled) {
    if (auto r = handle->disable(); !r) return fail("Failed to disable auto start: " + r.error());
  }
  return {};
}

}  // namespace tandrill::autostart
