#include "app/program.hpp"

#include <glib-unix.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "autostart/autostart.hpp"
#include "commands/clipboard_items.hpp"
#include "commands/oauth.hpp"
#include "commands/router.hpp"
#include "commands/screenshot_commands.hpp"
#include "commands/shortcut_commands.hpp"
#include "commands/system_access.hpp"
#include "credentials/credentials.hpp"
#include "file_transfer/drag.hpp"
#include "focused_editor/focused_editor.hpp"
#include "local_items/collections_commands.hpp"
#include "local_items/sync_commands.hpp"
#include "local_items/commands.hpp"
#include "local_items/local_items.hpp"
#include "local_items/tags_commands.hpp"
#include "context/context.hpp"
#include "portal_paste/portal_paste.hpp"
#include "tandrill/base/log.hpp"
#include "tandrill/base/paths.hpp"
#include "tandrill/base/pool.hpp"
#include "tandrill/shell/plugins.hpp"
#include "uninstall/uninstall.hpp"
#include "updater/plugin.hpp"
#include "updater/updater.hpp"

namespace tandrill {

void apply_nvidia_fix(const std::filesystem::path& probe) {
  struct stat st {};
  if (::stat(probe.c_str(), &st) != 0) return;
  if (std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER") != nullptr) return;
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

void handle_window_event(shell::App& app, std::string_view label, shell::WindowEvent& event,
                         startup::Services& services) {
  if (label == "main" && event.kind == shell::WindowEvent::Kind::CloseRequested) {
    // The page's own listener decides whether to hide it.
    event.prevent_close();
    return;
  }
  // However the overlay goes, its held pixels must not outlive it.
  if (label == "screenshot" && event.kind == shell::WindowEvent::Kind::Destroyed)
    services.finish_screenshot_capture(app, false);
}

void handle_window_event(shell::Window& window, shell::WindowEvent& event, startup::Services& services) {
  auto app = window.app();
  handle_window_event(app, window.label(), event, services);
}

void run_app(shell::App& app, shell::RunEvent& event, startup::Services& services) {
  switch (event.kind) {
    case shell::RunEvent::Kind::ExitRequested:
      if (!event.code) event.prevent_exit();
      break;
    case shell::RunEvent::Kind::Exit:
      if (auto cache = services.cache_dir(app)) services.remove_all_drag_out(*cache);
      // Other threads keep the store alive past the loop, so it is closed here:
      // that merges the journal into tandrill.db and removes it.
      local_items::close_store(app);
      break;
    default:
      break;
  }
}

void with_single_instance(shell::App& app, const std::vector<std::string>& argv, startup::Services& services) {
  if (!app.try_state<state::AppState>()) {
    base::log::info("tandrill", "Ignored a second launch while starting up");
    return;
  }
  if (std::find(argv.begin(), argv.end(), "--toggle") != argv.end()) {
    services.on_shortcut(app);
    return;
  }
  std::thread([app, &services]() mutable {
    if (auto r = services.show_main_window(app); !r)
      base::log::warn("tandrill", "Could not show the running instance: " + r.error());
  }).detach();
}

namespace tray {

std::expected<void, std::string> init_system_tray(shell::App& app, startup::Services& services) {
  std::vector<shell::tray::MenuEntry> entries{{"show", "Show"}, {"quit", "Quit"}};
  const auto& icon = app.default_window_icon();
  if (!icon) return std::unexpected(std::string("Tray icon is missing: the bundle has no window icon"));
  auto r = shell::tray::create(app, "main", *icon, entries,
                               [&services](shell::App& a, const std::string& id) { on_menu(a, id, services); });
  if (!r) return std::unexpected("Tray " + r.error().part + " failed: " + r.error().text);
  return {};
}

void on_menu(shell::App& app, std::string_view id, startup::Services& services) {
  if (id == "show") {
    std::thread([app, &services]() mutable {
      if (auto r = services.show_main_window(app); !r)
        base::log::error("tandrill::tray", "Could not show the main window from the tray: " + r.error());
    }).detach();
  } else if (id == "quit") {
    app.exit(0);
  }
}

}  // namespace tray

std::vector<shell::Plugin> program_plugins(std::shared_ptr<startup::Services> services) {
  std::vector<shell::Plugin> out;
  out.push_back(shell::single_instance::plugin(
      [services](shell::App& app, std::vector<std::string> argv, std::string) {
        with_single_instance(app, argv, *services);
      }));
  out.push_back(updater::plugin());
  out.push_back(shell::log_plugin::plugin());
  out.push_back(shell::dialog::plugin());
  out.push_back(shell::fs_plugin::plugin());
  out.push_back(shell::opener::plugin());
  out.push_back(shell::os_plugin::plugin());
  out.push_back(shell::global_shortcut::plugin());
  return out;
}

void register_program_commands(commands::CommandRouter& router, std::shared_ptr<startup::Services> services,
                               std::shared_ptr<std::shared_ptr<shell::dialog::DialogProvider>> dialogs) {
  router.register_handler("set_auto_start", [](shell::Invocation inv) {
    auto value = inv.args().is_object() && inv.args().contains("value") && inv.args()["value"].is_boolean();
    if (!value) {
      inv.reject("invalid args `value` for command `set_auto_start`: missing field `value`");
      return;
    }
    auto app = inv.app();
    if (auto r = autostart::set_auto_start(app, inv.args()["value"].get<bool>()); !r)
      inv.reject(r.error());
    else
      inv.resolve(nullptr);
  });
  router.register_handler("is_auto_update_supported",
                          [](shell::Invocation inv) { inv.resolve(updater::is_auto_update_supported()); });
  router.register_handler("restart_app", [services](shell::Invocation inv) {
    auto app = inv.app();
    inv.resolve(nullptr);
    app.run_on_main([app, services]() mutable {
      (void)updater::restart_app(app, [&] {
        if (auto cache = services->cache_dir(app)) services->remove_all_drag_out(*cache);
        local_items::close_store(app);
        shell::single_instance::release();
      });
    });
  });
  router.register_handler("uninstall_app", [services, dialogs](shell::Invocation inv) {
    auto app = inv.app();
    // Blocking dialogs wait on the blocking pool, never on the task pool.
    auto moved = std::make_shared<shell::Invocation>(std::move(inv));
    (void)base::pool::blocking_pool().submit([app, services, dialogs, moved]() mutable {
      auto provider = *dialogs ? *dialogs : shell::dialog::gtk_provider(app);
      auto deps = uninstall::program_deps(services, provider);
      bool done = false;
      deps.request_exit = [&done](shell::App&) { done = true; };
      auto r = uninstall::uninstall_app(app, deps);
      if (r)
        moved->resolve(nullptr);
      else
        moved->reject(r.error());
      // After the reply, so the page hears it before the loop ends.
      if (done) app.exit(0);
    });
  });
  local_items::register_item_commands(router);
  credentials::register_credential_commands(router);
  local_items::register_collection_commands(router);
  local_items::register_sync_commands(router);
  local_items::register_tag_commands(router);
  file_transfer::register_drag_commands(router);
  commands::register_shortcut_commands(router);
  commands::register_screenshot_commands(router);
  commands::register_system_access_commands(router, commands::program_system_access_bindings());
  commands::register_oauth_commands(router);
  focused_editor::register_focused_editor_commands(router);
  {
    auto clipboard = commands::program_clipboard_bindings();
    clipboard.clipboard_root = [services](shell::App& app) { return services->clipboard_root(app); };
    clipboard.dialogs = [dialogs](shell::App& app) { return *dialogs ? *dialogs : shell::dialog::gtk_provider(app); };
    commands::register_clipboard_commands(router, std::move(clipboard));
  }
}

namespace {

gboolean on_signal(gpointer data) {
  static_cast<shell::App*>(data)->exit(0);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(MainOptions o) {
  // A paste reader that closes its pipe early must not kill us while we write.
  std::signal(SIGPIPE, SIG_IGN);
  apply_nvidia_fix(o.nvidia_probe);
  auto services = o.services ? o.services : startup::program_services();
  // The paste permission lives in the secret store of these services.
  portal_paste::install(std::make_shared<portal_paste::Paster>(portal_paste::program_parts(services)));

  // The context is static data, so it needs no large worker stack.
  auto context = o.context();
  if (!context) {
    std::cerr << "The generated context could not be built: " << context.error() << "\n";
    return 101;
  }

  shell::Builder builder;
  for (auto& p : program_plugins(services)) builder.plugin(std::move(p));
  if (o.on_plugins) o.on_plugins(builder.plugin_names());

  auto dialogs = std::make_shared<std::shared_ptr<shell::dialog::DialogProvider>>(o.dialogs);
  state::SetupDeps deps{services, nullptr, context::deployment().site_origin};
  if (o.setup_override) {
    builder.setup(o.setup_override);
  } else {
    builder.setup([deps, dialogs](shell::App& app) mutable -> std::expected<void, std::string> {
      if (!*dialogs) *dialogs = shell::dialog::gtk_provider(app);
      deps.dialogs = *dialogs;
      auto r = state::setup(app, deps);
      if (!r)
        base::log::error("tandrill", "Failed to setup app: " + r.error());
      else
        base::log::info("tandrill", "Tandrill " + app.package_info().version + " started");
      return r;
    });
  }
  builder.on_window_event([services](shell::Window& w, shell::WindowEvent& e) { handle_window_event(w, e, *services); });
  commands::CommandRouter router;
  register_program_commands(router, services, dialogs);
  builder.invoke_handler(router);
  builder.automation(o.automation);
  builder.developer_extras(o.automation);

  // A later launch hands its command line over and ends here.
  if (shell::single_instance::claim_or_forward((*context).identifier, o.argv)) return 0;

  auto app = builder.build(std::move(*context));
  if (!app) {
    base::log::error("tandrill", app.error());
    std::cerr << "Building the application failed: " << app.error() << "\n";
    return 1;
  }
  g_unix_signal_add(SIGINT, on_signal, &*app);
  g_unix_signal_add(SIGTERM, on_signal, &*app);
  int status = app->run([services](shell::App& a, shell::RunEvent& e) { run_app(a, e, *services); });
  if (!uninstall::erased_folders().empty()) {
    // The web view's helpers write their stored data as they shut down: let
    // them end, then erase once more so nothing of ours stays behind.
    shell::single_instance::release();
    app = std::unexpected(std::string("ended"));
    for (int i = 0; i < 250; ++i) {
      int st = 0;
      pid_t r = ::waitpid(-1, &st, WNOHANG);
      if (r < 0 && errno == ECHILD) break;
      if (r == 0) ::usleep(20'000);
    }
    uninstall::erase_again(base::paths::home_dir());
  }
  return status;
}

}  // namespace tandrill
