/*
 * Exports the files of a copy and starts a GTK drag that offers them to other programs. The
 * command handler gathers its dependencies and moves to the blocking pool, where start_file_drag
 * claims the drag session, exports, and posts a job to the main thread. That job connects the drag
 * handlers, starts the drag and answers through a Channel shared with the waiting worker. The
 * session links the stages: it is claimed before the export and given back by the drag-end
 * handler, or by the stage that finds the drag did not start.
 */
#include "file_transfer/drag.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>

#include "commands/router.hpp"
#include "file_transfer/drag_icon.hpp"
#include "rich/rich.hpp"
#include "tandrill/base/log.hpp"
#include "tandrill/base/pool.hpp"

namespace tandrill::file_transfer {

namespace {

const base::log::Logger kLog{"tandrill::file_transfer"};
using Clock = std::chrono::steady_clock;
using Outcome = std::expected<void, std::string>;

long long whole_ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

// ---------------------------------------------------------------------------
// The seam in front of gtk_drag_begin_with_coordinates.

std::mutex& begin_mutex() {
  static std::mutex m;
  return m;
}
DragBegin& begin_override() {
  static DragBegin begin;
  return begin;
}

GdkDragContext* drag_begin(GtkWidget* widget, GtkTargetList* targets, GdkDragAction actions, gint button,
                           GdkEvent* event, gint x, gint y) {
  // Copied under the lock and called after it is released, so a replacement may call
  // set_drag_begin itself without deadlock.
  DragBegin begin;
  {
    std::lock_guard lock(begin_mutex());
    begin = begin_override();
  }
  if (begin) return begin(widget, targets, actions, button, event, x, y);
  return gtk_drag_begin_with_coordinates(widget, targets, actions, button, event, x, y);
}

// ---------------------------------------------------------------------------
// The reply channel between the command and the main thread.

struct Channel {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<Outcome> result;
  bool dropped = false;        // the sender went away without an answer
  bool receiver_gone = false;  // the command stopped waiting
};

// Held by the job posted to the main thread; a job destroyed unrun drops it.
class Sender {
 public:
  explicit Sender(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() {
    if (sent_) return;
    std::lock_guard lock(channel_->mutex);
    channel_->dropped = true;
    channel_->cv.notify_all();
  }

  // Hands the outcome over, or, once the command has stopped waiting, runs
  // `unclaimed` with it instead (under the channel's lock, so the command
  // cannot start waiting again in between).
  void send(Outcome outcome, const std::function<void(const Outcome&)>& unclaimed) {
    std::lock_guard lock(channel_->mutex);
    // Set on both paths, so the destructor stays quiet also when unclaimed took the outcome.
    sent_ = true;
    if (channel_->receiver_gone) {
      unclaimed(outcome);
      return;
    }
    channel_->result = std::move(outcome);
    channel_->cv.notify_all();
  }

 private:
  std::shared_ptr<Channel> channel_;
  bool sent_ = false;
};

// ---------------------------------------------------------------------------
// Handler state of one drag. Both handlers and the start routine share the
// two handler ids; everything here lives on the main thread.

struct HandlerIds {
  gulong data_get = 0;
  gulong end = 0;
};

struct EndState {
  std::shared_ptr<HandlerIds> ids;
  std::shared_ptr<DragSession> session;
  Clock::time_point started;
};

// Disconnecting also lets the closures' free functions run, which release the URI list and the
// EndState. The ids are zeroed, so a second call does nothing.
void disconnect(GtkWindow* window, HandlerIds& ids) {
  for (gulong* id : {&ids.data_get, &ids.end}) {
    if (*id != 0 && g_signal_handler_is_connected(window, *id)) g_signal_handler_disconnect(window, *id);
    *id = 0;
  }
}

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer uris) {
  // Every request gets the whole list, whatever target it names.
  gtk_selection_data_set_uris(data, static_cast<gchar**>(uris));
}

void free_uris(gpointer uris, GClosure*) { g_strfreev(static_cast<gchar**>(uris)); }

void on_drag_end(GtkWidget* widget, GdkDragContext* context, gpointer data) {
  // Copied out first: disconnecting releases the state this points to once
  // the emission is over.
  const EndState state = *static_cast<EndState*>(data);
  // Both handlers go before the session ends, so the next drag from this window finds no old
  // handler that would answer with the previous files.
  disconnect(GTK_WINDOW(widget), *state.ids);
  const GdkDragAction action = gdk_drag_context_get_selected_action(context);
  gchar* action_text = g_flags_to_string(GDK_TYPE_DRAG_ACTION, action);
  kLog.info("Native drag " + std::string(action_text) + " after " +
            std::to_string(whole_ms(Clock::now() - state.started)) + " ms of session");
  g_free(action_text);
  state.session->end();
}

void free_end_state(gpointer data, GClosure*) { delete static_cast<EndState*>(data); }

void set_icon(GdkDragContext* context) {
  const auto png = drag_icon_png();
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  bool ok = gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) != FALSE;
  // Closed even when the write failed, since a loader must be closed before its last reference
  // goes; hence the call stands left of the && operator.
  ok = gdk_pixbuf_loader_close(loader, nullptr) != FALSE && ok;
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  // The loader owns the pixbuf, so it is used before the unref. With an unreadable image no icon
  // is set and the drag goes on.
  if (pixbuf != nullptr) gtk_drag_set_icon_pixbuf(context, pixbuf, 0, 0);
  g_object_unref(loader);
}

}  // namespace

void set_drag_begin(DragBegin begin) {
  std::lock_guard lock(begin_mutex());
  begin_override() = std::move(begin);
}

void register_drag_session(shell::App& app) { app.manage(ManagedDragSession{}); }

std::shared_ptr<DragSession> drag_session(const shell::App& app) {
  auto* managed = app.try_state<ManagedDragSession>();
  return managed ? managed->session : nullptr;
}

bool drag_is_active(const shell::App& app) {
  auto session = drag_session(app);
  return session && session->is_active(Clock::now());
}

std::expected<Path, std::string> cache_dir(const shell::App& app) {
  auto dir = app.app_cache_dir();
  if (!dir) return std::unexpected("The cache directory is unavailable: " + dir.error());
  return *dir;
}

std::expected<void, std::string> start_native_drag(GtkWindow* window, const std::vector<Path>& paths,
                                                   std::shared_ptr<DragSession> session,
                                                   Clock::time_point started) {
  std::vector<gchar*> list;
  const auto free_list = [&] {
    for (gchar* uri : list) g_free(uri);
  };
  for (const auto& p : paths) {
    gchar* uri = p.is_absolute() ? g_filename_to_uri(p.c_str(), nullptr, nullptr) : nullptr;
    if (uri == nullptr) {
      free_list();
      return std::unexpected(std::string("The exported file has no absolute path"));
    }
    list.push_back(uri);
  }
  // One zeroed slot more than the files ends the list: two files take three slots. From here the
  // array owns the strings, so free_list must not run again.
  gchar** uris = g_new0(gchar*, list.size() + 1);
  std::copy(list.begin(), list.end(), uris);

  auto ids = std::make_shared<HandlerIds>();
  // Both handlers are connected before the drag begins, so none of its signals is missed. The
  // closure owns uris and frees it when the handler goes.
  ids->data_get = g_signal_connect_data(window, "drag-data-get", G_CALLBACK(on_drag_data_get), uris, free_uris,
                                        GConnectFlags(0));
  // EndState shares ids rather than copying the numbers, because the id of this very handler is
  // known only once the call returns.
  ids->end = g_signal_connect_data(window, "drag-end", G_CALLBACK(on_drag_end),
                                   new EndState{ids, std::move(session), started}, free_end_state, GConnectFlags(0));

  GtkTargetEntry entry{const_cast<gchar*>("text/uri-list"), 0, 0};
  GtkTargetList* targets = gtk_target_list_new(&entry, 1);
  // There is no event to take a position from; -1 for both coordinates leaves it to GTK.
  GdkDragContext* context = drag_begin(GTK_WIDGET(window), targets, GDK_ACTION_COPY, 1, nullptr, -1, -1);
  gtk_target_list_unref(targets);
  // Without a context no drag-end will come, so the handlers are removed here; the session is
  // ended by start_file_drag or its posted job.
  if (context == nullptr) {
    disconnect(window, *ids);
    return std::unexpected(std::string("The desktop refused the drag"));
  }
  set_icon(context);
  return {};
}

std::expected<void, std::string> start_file_drag(const DragDeps& deps, std::string_view item_id,
                                                 const std::vector<drag_out::DragFileRequest>& files) {
  const auto& session = deps.session;
  // Claims the session before the slow export, so a second command is turned away at once. A
  // missing session gets the same reply.
  if (!session || !session->begin(Clock::now())) return std::unexpected(std::string("A drag is already running"));
  const auto preparing = Clock::now();
  // The steps return through one value, so the session is ended in one place whichever fails
  // first.
  auto exported = [&]() -> std::expected<std::vector<Path>, std::string> {
    auto root = deps.clipboard_root();
    if (!root) return std::unexpected(root.error());
    auto cache = deps.cache_dir();
    if (!cache) return std::unexpected(cache.error());
    return drag_out::prepare_drag(*root, *cache, item_id, files);
  }();
  kLog.info("File drag prepared in " + std::to_string(whole_ms(Clock::now() - preparing)) + " ms");
  if (!exported) {
    session->end();
    return std::unexpected(exported.error());
  }

  // Shared, since the worker may return after its wait while the job still has to use the channel.
  auto channel = std::make_shared<Channel>();
  // Only the posted job holds the sender, so a job dropped unrun is seen.
  deps.run_on_main([sender = std::make_shared<Sender>(channel), session, paths = std::move(*exported), gtk_window = deps.gtk_window]() {
    // Taken on the main thread, so the session time logged at the end leaves out the export and
    // the queueing.
    const auto started = Clock::now();
    Outcome outcome = [&]() -> Outcome {
      auto window = gtk_window();
      if (!window) return std::unexpected(window.error());
      return start_native_drag(*window, paths, session, started);
    }();
    // Nobody waits any more: a drag that did not start must still free the
    // session, or every drag would be refused for two minutes.
    sender->send(std::move(outcome), [&](const Outcome& o) {
      if (!o) session->end();
    });
  });

  std::unique_lock lock(channel->mutex);
  // The condition is checked before sleeping too, so an answer that came early is not lost.
  const bool answered = channel->cv.wait_for(lock, kHandOverWait, [&] { return channel->result || channel->dropped; });
  if (!answered) {
    // Set under the lock that send() takes, so the job either answered in time or sees the flag.
    // If it answers after 2500 ms, the command has already returned success at 2000, and a failed
    // start ends the session through the callback.
    channel->receiver_gone = true;
    return {};
  }
  if (channel->result) {
    Outcome result = std::move(*channel->result);
    lock.unlock();
    if (result) return {};
    session->end();
    return std::unexpected("Could not start the drag: " + result.error());
  }
  // The job went away without an answer, so no drag-end handler will end the session and the
  // worker does it.
  lock.unlock();
  session->end();
  return std::unexpected(std::string("Could not start the drag"));
}

void register_drag_commands(commands::CommandRouter& router) {
  router.register_handler("start_file_drag", [](shell::Invocation inv) {
    auto item_id = base::json::required_arg(inv.json(), "itemId", base::json::read_string);
    if (!item_id) return inv.reject(item_id.error());
    auto files = base::json::required_arg(inv.json(), "files", [](const base::json::Node& n) {
      return base::json::read_seq<drag_out::DragFileRequest>(n, drag_out::read_drag_file_request);
    });
    if (!files) return inv.reject(files.error());

    auto app = inv.app();
    DragDeps deps;
    deps.session = drag_session(app);
    deps.clipboard_root = [app] { return rich::clipboard_root(app.app_data_dir()); };
    deps.cache_dir = [app] { return cache_dir(app); };
    deps.run_on_main = [app](std::function<void()> job) { app.run_on_main(std::move(job)); };
    deps.gtk_window = [window = inv.window(),
                       label = inv.window_label()]() -> std::expected<GtkWindow*, std::string> {
      if (window) {
        if (GtkWindow* w = window->gtk_window()) return w;
        // Asked only for its error, which is reported in place of the fallback text below; the
        // visibility itself is not used.
        if (auto visible = window->is_visible(); !visible) return std::unexpected(visible.error());
      }
      return std::unexpected("window `" + label + "` no longer exists");
    };

    // An export may copy up to a gigabyte and then waits for the main
    // thread: that belongs on the blocking pool, not on a task thread.
    auto moved = std::make_shared<shell::Invocation>(std::move(inv));
    (void)base::pool::blocking_pool().submit(
        [moved, deps = std::move(deps), item_id = std::move(*item_id), files = std::move(*files)] {
          auto r = start_file_drag(deps, item_id, files);
          if (r)
            moved->resolve(nullptr);
          else
            moved->reject(r.error());
        });
  });
}

}  // namespace tandrill::file_transfer
