// A drop target for the native drag tests, as a separate X client.
//
// drop_target OUTPUT [--twice]: shows a 300 x 300 window titled
// "tandrill drop target" that accepts "text/uri-list". Each list it receives
// is written to OUTPUT.1, OUTPUT.2, ... (written to a temporary name and
// renamed, so a reader never sees half a list). With --twice it asks for the
// data of every drop twice. OUTPUT.ready appears once the window is mapped.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct Target {
  std::string output;
  bool twice = false;
  int received = 0;
  int asked = 0;
};

void touch(const std::string& path, const std::string& body) {
  const std::string tmp = path + ".tmp";
  if (FILE* f = std::fopen(tmp.c_str(), "wb")) {
    std::fwrite(body.data(), 1, body.size(), f);
    std::fclose(f);
    std::rename(tmp.c_str(), path.c_str());
  }
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto* t = static_cast<Target*>(data);
  t->asked = 1;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void on_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                 guint time, gpointer data) {
  auto* t = static_cast<Target*>(data);
  std::string body;
  if (gchar** uris = gtk_selection_data_get_uris(selection)) {
    for (gchar** u = uris; *u != nullptr; ++u) body += std::string(*u) + "\n";
    g_strfreev(uris);
  }
  touch(t->output + "." + std::to_string(++t->received), body);
  if (t->twice && t->asked == 1) {
    t->asked = 2;
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    return;
  }
  gtk_drag_finish(context, TRUE, FALSE, time);
}

gboolean on_mapped(GtkWidget*, GdkEvent*, gpointer data) {
  touch(static_cast<Target*>(data)->output + ".ready", "");
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 2) return 2;
  Target target;
  target.output = argv[1];
  target.twice = argc > 2 && std::strcmp(argv[2], "--twice") == 0;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "tandrill drop target");
  gtk_window_set_default_size(GTK_WINDOW(window), 300, 300);
  gtk_window_move(GTK_WINDOW(window), 700, 100);
  GtkTargetEntry entry{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_dest_set(window, GtkDestDefaults(GTK_DEST_DEFAULT_MOTION | GTK_DEST_DEFAULT_HIGHLIGHT), &entry, 1,
                    GDK_ACTION_COPY);
  g_signal_connect(window, "drag-drop", G_CALLBACK(on_drop), &target);
  g_signal_connect(window, "drag-data-received", G_CALLBACK(on_received), &target);
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), &target);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
