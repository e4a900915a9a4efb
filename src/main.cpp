// The least entry: the compiled-in context, the shell with the command
// router, a fresh AppState, the item store, "main" created hidden, the loop.

#include <glib-unix.h>

#include <csignal>
#include <cstring>
#include <iostream>

#include "commands/router.hpp"
#include "context/context.hpp"
#include "local_items/collections_commands.hpp"
#include "local_items/commands.hpp"
#include "local_items/local_items.hpp"
#include "local_items/tags_commands.hpp"
#include "state/app_state.hpp"
#include "tandrill/base/log.hpp"
#include "tandrill/store/data_dir.hpp"

namespace {

gboolean on_signal(gpointer data) {
  static_cast<tandrill::shell::App*>(data)->exit(0);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tandrill;
  bool automation = false;
#ifdef TANDRILL_SHELL_TEST_FEATURES
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) automation = true;
#else
  (void)argc;
  (void)argv;
#endif

  auto context = context::build();
  if (!context) {
    std::cerr << "the generated context panicked during creation: " << context.error() << "\n";
    return 101;
  }

  shell::Builder builder;
  builder.setup([](shell::App& app) -> std::expected<void, std::string> {
    if (auto dir = app.app_log_dir(); dir) {
      if (auto r = base::log::init(*dir); !r) base::log::warn("tandrill", r.error());
    }
    app.manage(state::AppState{});
    // The item store, before the first command can arrive. A history written
    // by a newer build opens without a store; the commands then say so.
    auto data_dir = data_dir::default_data_dir();
    if (!data_dir)
      return std::unexpected(std::string("Could not initialize the item store directory: no data directory"));
    auto items = local_items::LocalItems::open(*data_dir);
    if (!items) return std::unexpected(items.error());
    app.manage(std::move(*items));
    return {};
  });
  builder.on_window_event([](shell::Window& window, shell::WindowEvent& event) {
    // The main window is only ever hidden; its page decides when.
    if (window.label() == "main" && event.kind == shell::WindowEvent::Kind::CloseRequested)
      event.prevent_close();
  });
  commands::CommandRouter router;
  local_items::register_item_commands(router);
  local_items::register_tag_commands(router);
  local_items::register_collection_commands(router);
  builder.invoke_handler(router);
  builder.automation(automation);
  builder.developer_extras(automation);

  auto app = builder.build(std::move(*context));
  if (!app) {
    base::log::error("tandrill", app.error());
    std::cerr << "error while building the application: " << app.error() << "\n";
    return 1;
  }
  g_unix_signal_add(SIGINT, on_signal, &*app);
  g_unix_signal_add(SIGTERM, on_signal, &*app);
  return app->run([](shell::App&, shell::RunEvent& event) {
    // Without a code, an exit request keeps the program running.
    if (event.kind == shell::RunEvent::Kind::ExitRequested && !event.code) event.prevent_exit();
  });
}
