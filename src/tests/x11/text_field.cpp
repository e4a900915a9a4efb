// A text field for the paste tests, as a separate X client.
//
// text_field OUTPUT: shows a window titled "tandrill text field" with one
// text entry, which has the focus whenever the window has it.
//   OUTPUT         the entry's text, rewritten at every change (written to a
//                  temporary name and renamed, so a reader never sees half a
//                  text);
//   OUTPUT.keys    one line per key event the window receives: the X key
//                  code and "d" (press) or "u" (release), e.g. "50d";
//   OUTPUT.focus   "in" or "out", rewritten at every focus change of the
//                  window. X delivers a client's events in order, so once it
//                  reads "out", every key event that reached the window
//                  before the focus left is in OUTPUT.keys;
//   OUTPUT.ready   appears once the window is mapped.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

namespace {

struct Field {
  std::string output;
  std::FILE* keys = nullptr;
};

void write_file(const std::string& path, const std::string& body) {
  const std::string tmp = path + ".tmp";
  if (FILE* f = std::fopen(tmp.c_str(), "wb")) {
    std::fwrite(body.data(), 1, body.size(), f);
    std::fclose(f);
    std::rename(tmp.c_str(), path.c_str());
  }
}

void on_changed(GtkEditable* editable, gpointer data) {
  write_file(static_cast<Field*>(data)->output, gtk_entry_get_text(GTK_ENTRY(editable)));
}

// Connected before the entry sees the event, so a key the entry consumes
// (Insert, V) is logged as well.
gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* f = static_cast<Field*>(data);
  std::fprintf(f->keys, "%u%s\n", event->hardware_keycode, event->type == GDK_KEY_PRESS ? "d" : "u");
  std::fflush(f->keys);
  return FALSE;
}

gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
  write_file(static_cast<Field*>(data)->output + ".focus", event->in ? "in\n" : "out\n");
  return FALSE;
}

gboolean on_mapped(GtkWidget*, GdkEvent*, gpointer data) {
  write_file(static_cast<Field*>(data)->output + ".ready", "");
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 2) return 2;
  Field field;
  field.output = argv[1];
  field.keys = std::fopen((field.output + ".keys").c_str(), "w");
  if (field.keys == nullptr) return 1;
  write_file(field.output, "");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "tandrill text field");
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 80);
  gtk_window_move(GTK_WINDOW(window), 700, 100);
  GtkWidget* entry = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(window), entry);
  g_signal_connect(entry, "changed", G_CALLBACK(on_changed), &field);
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), &field);
  g_signal_connect(window, "key-release-event", G_CALLBACK(on_key), &field);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus), &field);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus), &field);
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), &field);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(entry);
  gtk_main();
  std::fclose(field.keys);
  return 0;
}
