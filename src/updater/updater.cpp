/*
 * Reads the package kind from a marker inside the binary and restarts the program in place. The
 * kind, together with APPIMAGE, decides both whether auto-update is supported and which file
 * restart_target names; restart_app checks that file before it does anything that cannot be
 * undone.
 */
#include "updater/updater.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "tandrill/base/log.hpp"

namespace tandrill::updater {

namespace {

// scripts/set-bundle-kind overwrites the last three bytes in the built file.
// Only those bytes are compared below, so the prefix text occurs once in the
// file and the script can find it.
[[gnu::section(".tandrill_bundle"), gnu::used]] volatile const char kMarker[28] =
    "TANDRILL_BUNDLE_KIND_IS_UNK";
constexpr std::size_t kMarkerLength = 27;
static_assert(sizeof(kMarker) == kMarkerLength + 1);

// The kind sits at offsets 24 to 26, after the 24-character prefix. The marker is volatile so that
// the compiler reads it at run time instead of settling the comparison with the value from the
// source.
bool tail_is(const char (&kind)[4]) {
  for (int i = 0; i < 3; ++i)
    if (kMarker[24 + i] != kind[i]) return false;
  return true;
}

}  // namespace

BundleKind bundle_kind() {
  if (tail_is("APP")) return BundleKind::AppImage;
  if (tail_is("DEB")) return BundleKind::Deb;
  if (tail_is("RPM")) return BundleKind::Rpm;
  return BundleKind::Unknown;
}

bool is_appimage(BundleKind kind, bool appimage_set) { return kind == BundleKind::AppImage && appimage_set; }

bool is_appimage() { return is_appimage(bundle_kind(), std::getenv("APPIMAGE") != nullptr); }

bool is_auto_update_supported() {
  static const bool supported = is_appimage();
  return supported;
}

std::expected<std::string, std::string> restart_target() {
  std::string target;
  if (is_appimage()) {
    target = std::getenv("APPIMAGE");
  } else {
    char buf[4096];
    auto n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n < 0) return std::unexpected(std::string(std::strerror(errno)));
    // readlink writes no terminating zero, so the length comes from its result.
    target.assign(buf, static_cast<std::size_t>(n));
  }
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return std::unexpected(target + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(target + ": not a regular file");
  if (::access(target.c_str(), X_OK) != 0) return std::unexpected(target + ": " + std::strerror(errno));
  return target;
}

std::optional<std::string> restart_app(shell::App&, std::function<void()> before_exec) {
  auto target = restart_target();
  if (!target) {
    base::log::error("tandrill", "Could not restart: " + target.error());
    return target.error();
  }
  // The kernel separates the arguments with zero bytes, so empty arguments and spaces survive.
  std::vector<std::string> args;
  {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string arg;
    while (std::getline(in, arg, '\0')) args.push_back(arg);
  }
  // From here on the function does not return: the callback may already have shut things down, so
  // a failed exec ends the process with status 1.
  if (before_exec) before_exec();
  base::log::flush();
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The signal mask survives exec; without this, signals blocked in the calling thread would stay
  // blocked in the new program.
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);
  ::execv(target->c_str(), argv.data());
  base::log::error("tandrill", std::string("Could not restart: ") + std::strerror(errno));
  base::log::flush();
  std::_Exit(1);
}

}  // namespace tandrill::updater
