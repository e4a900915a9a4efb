#pragma once
// Dragging a copy's files out of a window: the command exports them (see
// drag_out) on a blocking worker, then the main thread starts a GTK drag that
// offers them as a URI list, copy only.

#include <gtk/gtk.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tandrill/clipboard_native/drag_out.hpp"
#include "tandrill/shell/app.hpp"

namespace tandrill::commands {
class CommandRouter;
}

namespace tandrill::file_transfer {

using Path = std::filesystem::path;
namespace drag_out = clipboard_native::drag_out;
using drag_out::DragSession;

// How long the command waits for the main thread to start the drag.
inline constexpr std::chrono::milliseconds kHandOverWait{2000};

// The one drag session of the process, as managed state (the session holds
// a mutex, so the state holds it by pointer).
struct ManagedDragSession {
  std::shared_ptr<DragSession> session = std::make_shared<DragSession>();
};
void register_drag_session(shell::App& app);
// The registered session; null before start-up registered it.
std::shared_ptr<DragSession> drag_session(const shell::App& app);
// Whether a drag runs now: what hide_window asks before hiding.
bool drag_is_active(const shell::App& app);

// The application's cache directory, or "The cache directory is unavailable: {}".
std::expected<Path, std::string> cache_dir(const shell::App& app);

// What one drag needs of the program, so the command body can run against a
// plain GTK window in tests.
struct DragDeps {
  std::shared_ptr<DragSession> session;
  std::function<std::expected<Path, std::string>()> clipboard_root;
  std::function<std::expected<Path, std::string>()> cache_dir;
  // Posts a job to the main thread. A job destroyed without running counts
  // as a drag that never answered.
  std::function<void(std::function<void()>)> run_on_main;
  // Main thread only: the window the drag starts from, or the error text.
  std::function<std::expected<GtkWindow*, std::string>()> gtk_window;
};

// The command's body, on a blocking worker: begin the session, export, hand
// the drag to the main thread and wait up to kHandOverWait for its start.
// Success and an unanswered hand-over both reply null.
std::expected<void, std::string> start_file_drag(const DragDeps& deps, std::string_view item_id,
                                                 const std::vector<drag_out::DragFileRequest>& files);

// Main thread: starts the drag of `paths` from `window`. Its end handler ends
// `session`.
std::expected<void, std::string> start_native_drag(GtkWindow* window, const std::vector<Path>& paths,
                                                   std::shared_ptr<DragSession> session,
                                                   std::chrono::steady_clock::time_point started);

// Replaces gtk_drag_begin_with_coordinates, so tests can make the desktop
// refuse a drag. An empty function restores GTK's.
using DragBegin = std::function<GdkDragContext*(GtkWidget*, GtkTargetList*, GdkDragAction, gint, GdkEvent*, gint, gint)>;
void set_drag_begin(DragBegin begin);

// Registers start_file_drag: it drags from the calling window.
void register_drag_commands(commands::CommandRouter& router);

}  // namespace tandrill::file_transfer
