// The tray icon over an indicator library loaded by name, so the program
// still starts on desktops without one.

#include <dlfcn.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <cstdlib>

#include "tandrill/shell/plugins.hpp"

namespace tandrill::shell::tray {

namespace {

using NewFn = void* (*)(const char*, const char*, int);
using SetStatusFn = void (*)(void*, int);
using SetMenuFn = void (*)(void*, GtkMenu*);
using SetIconFn = void (*)(void*, const char*, const char*);

// One per menu item, on the heap, because the click comes long after create has returned. It holds
// its own copies of the id and callback, and GLib deletes it through the closure's destroy
// notifier.
struct Handler {
  App app;
  std::string id;
  std::function<void(App&, const std::string&)> on_menu;
};

}  // namespace

// Tried in this order, and the first name that loads wins.
std::vector<std::string> default_libraries() {
  return {"libayatana-appindicator3.so.1", "libappindicator3.so.1", "libayatana-appindicator3.so",
          "libappindicator3.so"};
}

// Makes GTK calls directly, so it belongs on the GTK main thread. The library and its four
// functions are checked before any widget is built.
std::expected<void, Failure> create(App app, const std::string& tray_id, const Icon& icon,
                                    const std::vector<MenuEntry>& entries,
                                    std::function<void(App&, const std::string&)> on_menu,
                                    const std::vector<std::string>& libraries) {
  (void)tray_id;
  void* lib = nullptr;
  std::string error = "no indicator library";
  for (const auto& name : libraries) {
    // RTLD_NOW binds the symbols at load, so a library with unresolved functions fails here and
    // the next name gets its turn, rather than failing at a later call.
    lib = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib) break;
    // Each failure overwrites the last, so the caller sees the reason for the final name tried. An
    // empty list keeps the initial text.
    const char* e = dlerror();
    error = e ? e : name;
  }
  if (!lib) return std::unexpected(Failure{"icon", error});
  auto app_indicator_new = reinterpret_cast<NewFn>(dlsym(lib, "app_indicator_new"));
  auto set_status = reinterpret_cast<SetStatusFn>(dlsym(lib, "app_indicator_set_status"));
  auto set_menu = reinterpret_cast<SetMenuFn>(dlsym(lib, "app_indicator_set_menu"));
  auto set_icon = reinterpret_cast<SetIconFn>(dlsym(lib, "app_indicator_set_icon_full"));
  if (!app_indicator_new || !set_status || !set_menu || !set_icon)
    return std::unexpected(Failure{"icon", "the indicator library lacks its functions"});

  GtkWidget* menu = gtk_menu_new();
  for (const auto& e : entries) {
    GtkWidget* item = gtk_menu_item_new_with_label(e.label.c_str());
    auto* h = new Handler{app, e.id, on_menu};
    g_signal_connect_data(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                            auto* h = static_cast<Handler*>(data);
                            h->on_menu(h->app, h->id);
                          }),
                          h, +[](gpointer data, GClosure*) { delete static_cast<Handler*>(data); },
                          GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  // GTK 3 widgets start hidden; without this the menu would open with no visible items.
  gtk_widget_show_all(menu);

  // The indicator takes an icon file: a private runtime folder keeps it.
  std::filesystem::path folder;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) {
    // With XDG_RUNTIME_DIR=/run/user/1000 and identifier app.demo the icon goes to
    // /run/user/1000/app.demo/tray-icon.png.
    folder = std::filesystem::path(runtime) / app.context().identifier;
  } else if (auto cache = app.app_cache_dir()) {
    folder = *cache;
  } else {
    return std::unexpected(Failure{"icon", cache.error()});
  }
  std::error_code ec;
  // Parents come first, then the last folder by mkdir, which sets mode 0700 at creation. A folder
  // that already exists keeps its mode. Errors are not read here: an unusable folder shows up when
  // the icon is saved.
  std::filesystem::create_directories(folder.parent_path(), ec);
  ::mkdir(folder.c_str(), 0700);
  auto file = folder / "tray-icon.png";
  // The pixbuf borrows the pixels without copying, so icon must outlive it; it is released below,
  // before create returns. A row is width * 4 bytes, 128 for a 32 pixel icon.
  GdkPixbuf* pix = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                            static_cast<int>(icon.width), static_cast<int>(icon.height),
                                            static_cast<int>(icon.width * 4), nullptr, nullptr);
  GError* err = nullptr;
  bool saved = pix && gdk_pixbuf_save(pix, file.c_str(), "png", &err, nullptr);
  if (pix) g_object_unref(pix);
  if (!saved) {
    // err stays null when the pixbuf itself could not be made, hence the fallback text.
    std::string m = err ? err->message : "cannot write the icon";
    if (err) g_error_free(err);
    return std::unexpected(Failure{"icon", m});
  }
  void* indicator = app_indicator_new(app.context().identifier.c_str(), file.c_str(), 0);
  if (!indicator) return std::unexpected(Failure{"icon", "the indicator could not be created"});
  set_icon(indicator, file.c_str(), app.context().product_name.c_str());
  set_menu(indicator, GTK_MENU(menu));
  // An indicator starts out passive and unseen, so it is activated last, once icon and menu are in
  // place.
  set_status(indicator, 1);  // active
  // The indicator lives as long as the process.
  return {};
}

}  // namespace tandrill::shell::tray
