/*
 * Serves one HTML page on a loopback port that the system picks, and hands the address the page's
 * own script posts back to a callback. A listener has its own thread, main context and loop: start
 * waits until the socket is bound, and a report or a stop, whichever comes first, ends the loop.
 * The registry finds listeners by port for stop and keeps their threads until they are joined.
 * Connections are accepted by hand so that their input can be wrapped in a counting filter, which
 * enforces the size limits beneath libsoup.
 */
#include "tandrill/shell/loopback.hpp"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "tandrill/base/log.hpp"

namespace tandrill::shell::loopback {
namespace {

// Used from listener threads.
const base::log::Logger kLog{"tandrill::shell::loopback"};

// Bytes of framing (chunk sizes) a report's body may carry beyond its
// content before the connection counts as oversized.
constexpr std::size_t kBodyFramingSlack = 4096;

struct Listener;

// ---------------------------------------------------------------- the input stream
//
// Each connection's input goes through this filter, which counts the bytes of
// the current request: its head up to the blank line, then its body. Past a
// limit the read fails, and the server drops the connection.

struct ConnState {
  // Cleared when the listener's loop has ended. A stream that outlives it then skips the limits
  // and leaves the connection map alone.
  Listener* listener = nullptr;
  GSocketConnection* connection = nullptr;  // owned
  // Made by peer_key from the same remote address that is passed to libsoup, so a message can be
  // traced back to its connection.
  std::string key;                          // the peer's address, the registry key
  GSource* idle_timer = nullptr;            // owned; attached while armed
  bool in_head = true;
  int line_state = 0;  // 1 after a line feed, 2 after a line feed and a carriage return
  std::size_t head_bytes = 0;
  std::size_t body_bytes = 0;
};

// A GObject instance, so the parent must be its first member. GObject allocates it without running
// C++ constructors, which is why the state is a plain pointer. The stream owns that state and
// frees it when finalized.
struct CountingInput {
  GFilterInputStream parent;
  ConnState* state;
};
struct CountingInputClass {
  GFilterInputStreamClass parent_class;
};

void counting_input_pollable_init(GPollableInputStreamInterface* iface);

// Defines counting_input_get_type and counting_input_parent_class. The pollable interface is
// needed because the server reads without blocking, from sources on the listener's context.
G_DEFINE_TYPE_WITH_CODE(CountingInput, counting_input, G_TYPE_FILTER_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_INPUT_STREAM, counting_input_pollable_init))

#define COUNTING_INPUT(o) (G_TYPE_CHECK_INSTANCE_CAST((o), counting_input_get_type(), CountingInput))

bool account(ConnState& s, const char* data, gssize n, std::size_t max_head, std::size_t max_body);
void forget_connection(ConnState* s);

GInputStream* base_of(gpointer self) { return g_filter_input_stream_get_base_stream(G_FILTER_INPUT_STREAM(self)); }

gssize finish_read(CountingInput* self, void* buffer, gssize n, GError** error);

// The blocking and the non-blocking read both end in finish_read, so the bytes are counted
// whichever way the server reads.
gssize counting_input_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable,
                           GError** error) {
  auto* self = COUNTING_INPUT(stream);
  const gssize n = g_input_stream_read(base_of(self), buffer, count, cancellable, error);
  return finish_read(self, buffer, n, error);
}

gssize counting_input_read_nonblocking(GPollableInputStream* stream, void* buffer, gsize count, GError** error) {
  auto* self = COUNTING_INPUT(stream);
  const gssize n =
      g_pollable_input_stream_read_nonblocking(G_POLLABLE_INPUT_STREAM(base_of(self)), buffer, count, nullptr, error);
  return finish_read(self, buffer, n, error);
}

// A filter can wrap a stream that is not pollable; asking the base first keeps the casts in the
// other pollable methods valid.
gboolean counting_input_can_poll(GPollableInputStream* stream) {
  return G_IS_POLLABLE_INPUT_STREAM(base_of(stream)) &&
         g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(base_of(stream)));
}

gboolean counting_input_is_readable(GPollableInputStream* stream) {
  return g_pollable_input_stream_is_readable(G_POLLABLE_INPUT_STREAM(base_of(stream)));
}

GSource* counting_input_create_source(GPollableInputStream* stream, GCancellable* cancellable) {
  GSource* base = g_pollable_input_stream_create_source(G_POLLABLE_INPUT_STREAM(base_of(stream)), cancellable);
  // The callback that the caller sets must receive this stream, not the base.
  GSource* source = g_pollable_source_new_full(stream, base, cancellable);
  // The wrapping source holds its own reference to the base source, so ours is dropped here.
  g_source_unref(base);
  return source;
}

void counting_input_pollable_init(GPollableInputStreamInterface* iface) {
  iface->can_poll = counting_input_can_poll;
  iface->is_readable = counting_input_is_readable;
  iface->create_source = counting_input_create_source;
  iface->read_nonblocking = counting_input_read_nonblocking;
}

// The last reference to the stream ends the connection: its state leaves the map, its timer stops
// and its socket is closed. The parent's finalize comes last because it releases what the filter
// itself holds.
void counting_input_finalize(GObject* object) {
  auto* self = COUNTING_INPUT(object);
  forget_connection(self->state);
  G_OBJECT_CLASS(counting_input_parent_class)->finalize(object);
}

void counting_input_class_init(CountingInputClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = counting_input_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = counting_input_read;
}

// Null until on_incoming assigns the state; finish_read and forget_connection both accept a stream
// that has none.
void counting_input_init(CountingInput* self) { self->state = nullptr; }

// ---------------------------------------------------------------- the listener

struct Listener {
  // Set by start before the thread exists and not changed afterwards, so the thread reads the page
  // and the limits without a lock.
  std::string page;
  ReportHandler on_report;
  Limits limits;
  // 0 until serve has bound the socket. Also the key in the registry and part of the Host value
  // that a report must carry.
  std::uint16_t port = 0;

  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  // Set by whichever comes first, the report or a stop; the other does nothing.
  std::atomic<bool> ended{false};
  std::atomic<bool> finished{false};  // the thread is about to return
  // Connections by peer address, on the listener's thread only.
  std::map<std::string, ConnState*> connections;
  std::jthread thread;

  // The thread uses the loop and the context until it returns, so it is joined before they are
  // released. A thread cannot join itself, hence the comparison of ids.
  ~Listener() {
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
    if (loop) g_main_loop_unref(loop);
    if (context) g_main_context_unref(context);
  }
  void request_quit();
};

// May be called from another thread: attaching a source to a context is thread-safe and wakes it.
// A source attached early waits in the context until the loop runs, whereas a quit before
// g_main_loop_run would be lost. The source holds its own reference to the loop.
void Listener::request_quit() {
  // An idle source, not g_main_loop_quit: a stop may come before the loop runs.
  GSource* s = g_idle_source_new();
  g_source_set_callback(
      s,
      [](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
      },
      g_main_loop_ref(loop), reinterpret_cast<GDestroyNotify>(g_main_loop_unref));
  g_source_attach(s, context);
  g_source_unref(s);
}

// The mutex guards both containers. A listener leaves the live map as soon as it is reported to or
// stopped, but stays among the threads until joined, so its memory outlasts its thread's work.
struct Registry {
  std::mutex mutex;
  std::map<std::uint16_t, std::shared_ptr<Listener>> live;
  // Every listener whose thread has not been joined yet.
  std::vector<std::shared_ptr<Listener>> threads;

  // Joins the threads that have ended; called with the mutex held.
  void reap() {
    // Joining under the mutex cannot deadlock: serve sets finished after its last use of the
    // registry, so a thread seen as finished no longer needs this lock. Threads still at work are
    // kept for a later pass.
    std::erase_if(threads, [](const std::shared_ptr<Listener>& l) {
      if (!l->finished.load()) return false;
      if (l->thread.joinable() && l->thread.get_id() != std::this_thread::get_id()) l->thread.join();
      return true;
    });
  }
};

// Never destroyed: a listener thread may still look it up while the process exits.
Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

// Destroying the source detaches it from the context, so its callback cannot run afterwards with a
// dangling state; the unref then gives up our own reference. Does nothing when no timer is armed.
void disarm(ConnState& s) {
  if (s.idle_timer) {
    g_source_destroy(s.idle_timer);
    g_source_unref(s.idle_timer);
    s.idle_timer = nullptr;
  }
}

// Starts the timer afresh. It is armed when a request begins and not again as bytes arrive, so the
// limit covers the time a whole request takes to come in, not the gap between two reads. A
// negative limit counts as 0, which fires at the next turn of the loop.
void arm(ConnState& s) {
  disarm(s);
  const auto ms = s.listener->limits.idle.count();
  s.idle_timer = g_timeout_source_new(static_cast<guint>(ms < 0 ? 0 : ms));
  g_source_set_callback(
      s.idle_timer,
      [](gpointer data) -> gboolean {
        auto* st = static_cast<ConnState*>(data);
        // Ends the connection from below: the server reads end-of-stream and
        // lets go of it.
        g_socket_shutdown(g_socket_connection_get_socket(st->connection), TRUE, TRUE, nullptr);
        // The context still holds the source while it dispatches, so our reference can go here.
        // Clearing the pointer keeps a later disarm from releasing it twice.
        g_source_unref(st->idle_timer);
        st->idle_timer = nullptr;
        return G_SOURCE_REMOVE;
      },
      &s, nullptr);
  g_source_attach(s.idle_timer, s.listener->context);
}

// Counts the bytes of one read and returns false once a limit is passed. The state carries over
// between calls, so a blank line split across two reads is still found. For "GET /
// HTTP/1.1\r\n\r\n" the first line feed sets line_state to 1, the carriage return sets it to 2,
// and the second line feed ends the head after 18 bytes. Two bare line feeds end it as well.
bool account(ConnState& s, const char* data, gssize n, std::size_t max_head, std::size_t max_body) {
  for (gssize i = 0; i < n; ++i) {
    if (!s.in_head) {
      // The rest of the buffer belongs to the body and is added in one step: with n 100 and the
      // head ending at index 59, i is 60 and 40 bytes are added.
      s.body_bytes += static_cast<std::size_t>(n - i);
      return s.body_bytes <= max_body;
    }
    ++s.head_bytes;
    const char c = data[i];
    if (c == '\n') {
      if (s.line_state != 0) {
        s.in_head = false;
        s.line_state = 0;
        continue;
      }
      s.line_state = 1;
    } else if (c == '\r') {
      // A carriage return counts only directly after a line feed. The one that closes an ordinary
      // line leaves the state at 0, and the line feed behind it then sets 1.
      s.line_state = s.line_state == 1 ? 2 : 0;
    } else {
      s.line_state = 0;
    }
    if (s.head_bytes > max_head) return false;
  }
  return true;
}

// End of stream, read errors and "would block" pass through untouched. Past a limit the bytes
// already in the buffer are given up: the caller sees -1 and an error, as if the read itself had
// failed.
gssize finish_read(CountingInput* self, void* buffer, gssize n, GError** error) {
  if (n <= 0 || !self->state || !self->state->listener) return n;
  auto& s = *self->state;
  const auto& limits = s.listener->limits;
  // The body limit here is a coarse one on raw bytes, framing included; is_report checks the
  // decoded body against max_report exactly.
  if (!account(s, static_cast<const char*>(buffer), n, limits.max_head, limits.max_report + kBodyFramingSlack)) {
    kLog.warn("Dropped a connection whose request is too large");
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_MESSAGE_TOO_LARGE, "request too large");
    return -1;
  }
  return n;
}

// Frees the state, so it must run once per connection; the stream's finalize is its one caller.
// The timer goes first, since its callback holds a bare pointer to the state.
void forget_connection(ConnState* s) {
  if (!s) return;
  disarm(*s);
  // After the loop has ended the listener pointer is null and the map has already been emptied, so
  // there is nothing to erase.
  if (s->listener) s->listener->connections.erase(s->key);
  if (s->connection) {
    g_io_stream_close(G_IO_STREAM(s->connection), nullptr, nullptr);
    g_object_unref(s->connection);
  }
  delete s;
}

std::string peer_key(GSocketAddress* address) {
  if (!address || !G_IS_INET_SOCKET_ADDRESS(address)) return {};
  auto* inet = G_INET_SOCKET_ADDRESS(address);
  gchar* host = g_inet_address_to_string(g_inet_socket_address_get_address(inet));
  std::string key = std::string(host) + ":" + std::to_string(g_inet_socket_address_get_port(inet));
  g_free(host);
  return key;
}

// Null when the connection is not in the map; both signal handlers then do nothing.
ConnState* connection_of(Listener& l, SoupServerMessage* msg) {
  auto it = l.connections.find(peer_key(soup_server_message_get_remote_address(msg)));
  return it == l.connections.end() ? nullptr : it->second;
}

// A request begins: at connection and after each response.
void on_request_started(SoupServer*, SoupServerMessage* msg, gpointer data) {
  auto& l = *static_cast<Listener*>(data);
  if (auto* s = connection_of(l, msg)) {
    // The counts start over here, so the limits hold for a single request and not for the sum of
    // those sent over a kept-alive connection.
    s->in_head = true;
    s->line_state = 0;
    s->head_bytes = 0;
    s->body_bytes = 0;
    arm(*s);
  }
}

// The request has arrived in full, so the time spent answering it, or leaving a report paused, no
// longer counts against the limit.
void on_request_read(SoupServer*, SoupServerMessage* msg, gpointer data) {
  auto& l = *static_cast<Listener*>(data);
  if (auto* s = connection_of(l, msg)) disarm(*s);
}

// Copies the body out, since the flattened bytes are released before returning. An empty body may
// come with a null data pointer, which std::string must not be given, hence the "".
std::string request_body(SoupServerMessage* msg) {
  SoupMessageBody* body = soup_server_message_get_request_body(msg);
  if (!body) return {};
  GBytes* bytes = soup_message_body_flatten(body);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string out(data ? data : "", size);
  g_bytes_unref(bytes);
  return out;
}

bool is_report(Listener& l, SoupServerMessage* msg) {
  if (std::string_view(soup_server_message_get_method(msg)) != "POST") return false;
  GUri* uri = soup_server_message_get_uri(msg);
  if (!uri || std::string_view(g_uri_get_path(uri)) != "/report") return false;
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
  const char* mark = soup_message_headers_get_one(headers, "Tandrill-Report");
  if (!mark || std::string_view(mark) != "1") return false;
  const char* host = soup_message_headers_get_one(headers, "Host");
  if (!host || std::string_view(host) != "127.0.0.1:" + std::to_string(l.port)) return false;
  return request_body(msg).size() <= l.limits.max_report;
}

// Answers with the page, whatever the path or method. The script posts location.href because a
// browser does not send the fragment, the part after "#", in its request; only code in the page
// can read it. keepalive lets the post finish even if the page is closed meanwhile.
void serve_page(Listener& l, SoupServerMessage* msg) {
  static constexpr std::string_view kScript =
      "<script>fetch(\"/report\", {method: \"POST\", keepalive: true, headers: {\"Tandrill-Report\": \"1\"}, "
      "body: location.href});</script>";
  std::string body = l.page;
  body += kScript;
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  // The address of this page may carry the values being reported, so the page is not to be stored,
  // nor its address passed on as a referrer.
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  soup_message_headers_replace(headers, "Referrer-Policy", "no-referrer");
  soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
  // The body is a local string, so libsoup is told to copy it.
  soup_server_message_set_response(msg, "text/html; charset=utf-8", SOUP_MEMORY_COPY, body.data(), body.size());
}

// Compares the listener as well as the port: once the socket is closed the system may give the
// same port to a newer listener, whose entry must stay. Takes the registry's mutex, so it must not
// be called with that held.
void unregister(Listener& l) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.live.find(l.port);
  if (it != r.live.end() && it->second.get() == &l) r.live.erase(it);
}

void on_request(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
  auto& l = *static_cast<Listener*>(data);
  if (!is_report(l, msg)) {
    serve_page(l, msg);
    return;
  }
  // The report stays unanswered; the connection goes with the server.
  soup_server_message_pause(msg);
  // Only the first report gets past this line, and none does after a stop. Later ones stay paused
  // until the server goes.
  if (l.ended.exchange(true)) return;
  // From here on a stop of this port is refused. The mutex is free again before the handler runs.
  unregister(l);
  std::string address = request_body(msg);
  if (l.on_report) {
    // The handler runs on the listener's thread, called from libsoup's C code, and an exception
    // must not unwind through that.
    try {
      l.on_report(std::move(address));
    } catch (const std::exception& e) {
      kLog.error(std::string("The report handler failed: ") + e.what());
    }
  }
  // Asked for only after the handler has returned; the loop then ends and serve tears everything
  // down.
  l.request_quit();
}

gboolean on_incoming(GSocket* listening, GIOCondition, gpointer data) {
  auto& l = *static_cast<Listener*>(data);
  SoupServer* server = static_cast<SoupServer*>(g_object_get_data(G_OBJECT(listening), "tandrill-server"));
  // One wake-up may stand for several waiting connections, so it accepts until the non-blocking
  // socket has no more. Other accept errors are logged and the source stays attached.
  for (;;) {
    GError* error = nullptr;
    GSocket* sock = g_socket_accept(listening, nullptr, &error);
    if (!sock) {
      if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK))
        kLog.warn(std::string("Could not accept a connection: ") + error->message);
      g_error_free(error);
      return G_SOURCE_CONTINUE;
    }
    g_socket_set_blocking(sock, FALSE);
    GSocketConnection* connection = g_socket_connection_factory_create_connection(sock);
    GSocketAddress* local = g_socket_get_local_address(sock, nullptr);
    GSocketAddress* remote = g_socket_get_remote_address(sock, nullptr);
    // The connection holds its own reference to the socket.
    g_object_unref(sock);

    // The state takes over the reference to the connection and is itself owned by the counting
    // stream below, so neither is freed in this function.
    auto* state = new ConnState;
    state->listener = &l;
    state->connection = connection;
    state->key = peer_key(remote);
    auto* input = static_cast<CountingInput*>(g_object_new(
        counting_input_get_type(), "base-stream", g_io_stream_get_input_stream(G_IO_STREAM(connection)),
        "close-base-stream", TRUE, nullptr));
    input->state = state;
    // Entered before libsoup receives the stream, so that the first request-started finds the
    // state and can arm its timer.
    l.connections[state->key] = state;
    GIOStream* stream =
        g_simple_io_stream_new(G_INPUT_STREAM(input), g_io_stream_get_output_stream(G_IO_STREAM(connection)));
    g_object_unref(input);
    if (!soup_server_accept_iostream(server, stream, local, remote, &error)) {
      kLog.warn(std::string("Could not serve a connection: ") + error->message);
      g_error_free(error);
    }
    // libsoup keeps its own reference if it took the stream. If it did not, this drops the last
    // one, and finalizing the input closes the connection and frees its state.
    g_object_unref(stream);
    if (local) g_object_unref(local);
    if (remote) g_object_unref(remote);
  }
}

// The body of the listener's thread. It must fulfil the promise on both paths, because start waits
// for it. Taking a shared pointer keeps the listener alive while the thread runs.
void serve(std::shared_ptr<Listener> self, std::promise<std::expected<std::uint16_t, std::string>> bound) {
  Listener& l = *self;
  // Makes the sources that GIO and libsoup create on this thread attach to the listener's context,
  // the one its loop runs, instead of the process's default one.
  g_main_context_push_thread_default(l.context);

  GError* error = nullptr;
  GSocket* listening = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &error);
  if (listening) {
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    // Port 0 lets the system choose a free port; it is read back from the socket once bound.
    GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
    g_object_unref(loopback);
    const bool ok = g_socket_bind(listening, address, FALSE, &error) && g_socket_listen(listening, &error);
    g_object_unref(address);
    // Clears the pointer, so a failed bind or listen is handled together with a failed socket
    // below.
    if (!ok) g_clear_object(&listening);
  }
  if (!listening) {
    bound.set_value(std::unexpected(std::string(error ? error->message : "Could not open a socket")));
    if (error) g_error_free(error);
    g_main_context_pop_thread_default(l.context);
    // Set on failure too: start files the listener among the threads either way, and reap joins
    // only finished ones.
    l.finished = true;
    return;
  }
  g_socket_set_blocking(listening, FALSE);
  GSocketAddress* local = g_socket_get_local_address(listening, nullptr);
  l.port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local));
  g_object_unref(local);

  SoupServer* server = soup_server_new(nullptr, nullptr);
  // A null path makes this the handler for all paths; on_request tells reports and page requests
  // apart.
  soup_server_add_handler(server, nullptr, on_request, &l, nullptr);
  g_signal_connect(server, "request-started", G_CALLBACK(on_request_started), &l);
  g_signal_connect(server, "request-read", G_CALLBACK(on_request_read), &l);
  g_object_set_data(G_OBJECT(listening), "tandrill-server", server);
  GSource* incoming = g_socket_create_source(listening, G_IO_IN, nullptr);
  g_source_set_callback(incoming, G_SOURCE_FUNC(on_incoming), &l, nullptr);
  g_source_attach(incoming, l.context);

  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // Registered before the promise is fulfilled, so a caller that has the port can stop it at
    // once.
    r.live[l.port] = self;
  }
  bound.set_value(l.port);

  g_main_loop_run(l.loop);

  // New connections are cut off first, then the server lets go of the existing ones.
  g_source_destroy(incoming);
  g_source_unref(incoming);
  g_socket_close(listening, nullptr);
  g_object_unref(listening);
  soup_server_disconnect(server);
  g_object_unref(server);
  // Lets the dropped connections finish closing on this context.
  while (g_main_context_iteration(l.context, FALSE)) {
  }
  // Streams still referenced elsewhere may be finalized after this point. Without a listener they
  // no longer reach for its map or limits, and their timers are gone from its context.
  for (auto& [key, state] : l.connections) {
    disarm(*state);
    state->listener = nullptr;
  }
  l.connections.clear();
  unregister(l);
  g_main_context_pop_thread_default(l.context);
  // Must stay last: from here on another thread may join this one while holding the registry's
  // mutex.
  l.finished = true;
}

}  // namespace

// Blocks until the thread has bound its socket or failed to, and returns the port or the error
// text. The handler is called at most once, on the listener's thread.
std::expected<std::uint16_t, std::string> start(std::string page, ReportHandler on_report, Limits limits) {
  auto l = std::make_shared<Listener>();
  l->page = std::move(page);
  l->on_report = std::move(on_report);
  l->limits = limits;
  l->context = g_main_context_new();
  l->loop = g_main_loop_new(l->context, FALSE);
  std::promise<std::expected<std::uint16_t, std::string>> bound;
  auto result = bound.get_future();
  l->thread = std::jthread([l, bound = std::move(bound)]() mutable { serve(l, std::move(bound)); });
  auto port = result.get();
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // Threads of earlier listeners are joined when the next start or stop comes along, so ended ones
  // do not pile up.
  r.reap();
  r.threads.push_back(std::move(l));
  return port;
}

// Ends the listener on a port without waiting for its thread, which is joined later. An unknown
// port, or one whose report came first, gives an error.
std::expected<void, std::string> stop(std::uint16_t port) {
  std::shared_ptr<Listener> l;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.reap();
    auto it = r.live.find(port);
    if (it != r.live.end()) {
      l = it->second;
      r.live.erase(it);
    }
  }
  // The exchange settles the race with an arriving report: whoever turns the flag first goes on,
  // and the other backs off.
  if (!l || l->ended.exchange(true)) return std::unexpected(std::string("Connection refused"));
  l->request_quit();
  return {};
}

// Ends the listeners and waits for their threads, including a report handler still at work.
void stop_all() {
  std::vector<std::shared_ptr<Listener>> all;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.live.clear();
    // The list is taken out under the lock but joined without it: a thread that is shutting down
    // needs the same mutex in unregister, and joining it here would deadlock.
    all.swap(r.threads);
  }
  for (auto& l : all) {
    l->ended = true;
    // Quits are requested in a first pass and joined in a second, so the listeners shut down side
    // by side.
    if (!l->finished.load()) l->request_quit();
  }
  for (auto& l : all)
    if (l->thread.joinable() && l->thread.get_id() != std::this_thread::get_id()) l->thread.join();
}

}  // namespace tandrill::shell::loopback
