#include "state/setup.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "img/img.hpp"
#include "tandrill/base/log.hpp"

namespace tandrill::state {

namespace fs = std::filesystem;

std::expected<void, std::string> create_private_dirs(const fs::path& dir) {
  fs::path acc;
  for (const auto& part : dir) {
    if (part.empty()) continue;
    acc /= part;
    if (::mkdir(acc.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(std::string(std::strerror(errno)));
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::unexpected(std::string(std::strerror(errno)));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(std::string(std::strerror(ENOTDIR)));
  return {};
}

std::expected<AppState, std::string> init_state(shell::App& app, startup::Services& services) {
  if (auto r = services.open_clipboard(app); !r) return std::unexpected("Clipboard is unavailable: " + r.error());
  return AppState{};
}

void offer_update_for_newer_database(shell::App&, const SetupDeps& deps) {
  shell::dialog::Message m;
  m.kind = shell::dialog::Kind::Warning;
  m.title = "Update Tandrill";
  m.message = "This history was saved by a newer version of Tandrill. Update Tandrill to open it.";
  m.ok_label = "Download";
  m.cancel_label = "Not now";
  m.default_ok = true;
  auto services = deps.services;
  auto url = deps.site_origin + "/download/";
  deps.dialogs->show(m, [services, url, answered = deps.update_answered](shell::dialog::Answer a) {
    if (a == shell::dialog::Answer::Confirm) {
      if (auto r = services->open_url(url); !r)
        base::log::error("tandrill", "Could not open the download page: " + r.error());
    }
    if (answered) answered();
  });
}

std::expected<void, std::string> setup(shell::App& app, const SetupDeps& deps) {
  auto& sv = *deps.services;
  auto state = init_state(app, sv);
  if (!state) return std::unexpected(state.error());
  app.manage(std::move(*state));
  auto& s = app.state<AppState>();
  sv.register_drag_session(app);

  auto data_dir = sv.default_data_dir();
  if (!data_dir) return std::unexpected(std::string("The item store data directory is unavailable"));
  if (auto r = sv.open_local_items(app, *data_dir); !r) return std::unexpected(r.error());
  if (sv.register_local_items(app)) offer_update_for_newer_database(app, deps);
  sv.register_focused_editor(app);
  sv.register_shortcut_session(app);
  sv.register_capture_session(app);

  if (auto cache = sv.cache_dir(app); cache) {
    if (auto r = sv.prune_stale_drag_out(*cache); !r) base::log::warn("tandrill::file_transfer", r.error());
  } else {
    base::log::warn("tandrill::file_transfer", cache.error());
  }

  auto root = sv.clipboard_root(app);
  if (!root) return std::unexpected(root.error());
  auto registry = sv.registry_from_env();
  if (!registry) return std::unexpected(registry.error());
  // 0700, not 0777: the copied images must not be readable by other users.
  if (auto r = create_private_dirs(*root); !r) return std::unexpected(r.error());
  auto app_data = app.app_data_dir();
  if (!app_data) return std::unexpected(app_data.error());
  auto staging = sv.staging_dir(*root);
  if (auto r = sv.ensure_staging(staging); !r) return std::unexpected(r.error());
  if (auto r = sv.prune_staging(staging, std::chrono::seconds(86'400)); !r)
    base::log::warn("tandrill", "Could not clean up staged clipboard images: " + r.error());
  // Sealed upload bytes left behind by a call that never settled.
  img::sweep_outbox(*root, std::chrono::seconds(86'400), std::chrono::system_clock::now(), [](const std::string& why) {
    base::log::warn("tandrill", "Could not remove a stale outbox file: " + why);
  });
  {
    auto guard = s.inner->lock();
    if (!guard) return std::unexpected(lock_failed(guard.error().message()));
    (*guard)->staging_dir = staging;
  }
  if (auto r = sv.start_clipboard_monitor(app, std::move(*registry)); !r) return std::unexpected(r.error());

  try {
    if (auto r = sv.init_system_tray(app); !r) base::log::error("tandrill", r.error());
  } catch (...) {
    base::log::error("tandrill", "The tray icon is unavailable");
  }

  auto program = sv.program();
  if (!program) return std::unexpected(program.error());
  auto exec = sv.exec(*program);
  auto guard = s.inner->lock();
  if (!guard) return std::unexpected(lock_failed(guard.error().message()));
  // A control character is refused when the entry is written, not here.
  auto manager = autostart::Manager::create("Tandrill", exec);
  if (!manager) return std::unexpected("Failed to prepare launch on login: " + manager.error());
  (*guard)->launch_at_login = std::move(*manager);
  return {};
}

}  // namespace tandrill::state
