// The page side's way in: the three schemes, the command bridge and its
// access check, events into pages, channels and page-owned resources.

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "internal.hpp"
#include "tandrill/shell/download.hpp"
#include "tandrill/shell/args.hpp"

namespace tandrill::shell {

namespace {

constexpr std::string_view kAppOrigin = "tandrill://localhost";
constexpr std::string_view kPagePrefix = "tandrill://localhost/";
constexpr std::size_t kMaxBody = 64u * 1024 * 1024;

using Headers = std::vector<std::pair<std::string, std::string>>;

// Finishes the request, so it may be called once per request. The body moves into a heap string
// that belongs to the GBytes and is freed when the stream has let go of it; the unrefs at the end
// give up just this function's own references.
void respond(WebKitURISchemeRequest* req, int status, std::string_view type, std::string body,
             const Headers& headers = {}) {
  auto* held = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(held->data(), held->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, held);
  gsize size = g_bytes_get_size(bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(r, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(r, std::string(type).c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The page reads the type from the headers, which replace the one set above.
  soup_message_headers_replace(h, "Content-Type", std::string(type).c_str());
  for (const auto& [k, v] : headers) soup_message_headers_append(h, k.c_str(), v.c_str());
  webkit_uri_scheme_response_set_http_headers(r, h);
  webkit_uri_scheme_request_finish_with_response(req, r);
  g_object_unref(r);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The page's origin is tandrill, so a fetch from ipc or asset crosses origins, and without this
// header the page could not read the answer.
const Headers& cors() {
  static const Headers h{{"Access-Control-Allow-Origin", std::string(kAppOrigin)}};
  return h;
}

// The part of `uri` after `prefix`, without query and fragment, decoded.
std::optional<std::string> request_path(std::string_view uri, std::string_view prefix) {
  if (!uri.starts_with(prefix)) return std::nullopt;
  auto rest = uri.substr(prefix.size());
  // Query and fragment are cut before decoding, so an encoded question mark stays part of the
  // path: a%3Fb?x=1 gives a?b.
  auto cut = rest.find_first_of("?#");
  if (cut != std::string_view::npos) rest = rest.substr(0, cut);
  return detail::percent_decode(rest);
}

std::string json_text(const Value& v) { return v.dump(); }

}  // namespace

// Malformed escapes are kept as they are: 100% and %zz come out unchanged, and a plus sign is not
// turned into a space. The output can hold any byte, a zero byte from %00 included, so callers
// that need a clean path check for that.
std::string detail::percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Two characters must follow the percent sign. In %41 the last one is at index 2 of 3, and 4 *
    // 16 + 1 = 65 gives A; %4 is too short and is copied.
    if (text[i] == '%' && i + 2 < text.size() + 0 && i + 2 <= text.size() - 1 + 0) {
      int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// Both sides of the event system use this rule: event_payload for names sent by native code and
// the listen command for names a page asks for.
bool is_valid_event_name(std::string_view name) {
  if (name.empty() || name.size() > 128) return false;
  return std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
  });
}

std::string join_paths(std::span<const std::string> parts) {
  // An absolute part replaces what came before it, so a and /b give /b. Normalizing works on the
  // text alone, without the disk: /a and ../b give /b, and links are not resolved.
  std::filesystem::path p;
  for (const auto& part : parts) p /= part;
  return p.lexically_normal().string();
}

// ---------------------------------------------------------------------------
// The init script.

std::string detail::init_script(std::string_view label) {
  // Written as a JSON string, so quotes and backslashes in the label cannot end the script's
  // string literal early.
  std::string quoted = Value(std::string(label)).dump();
  // Installs one frozen object per page; the check at the top makes a second run harmless to
  // registered callbacks. Native code reaches the page through dispatch, which removes a one-time
  // callback before calling it and rethrows its errors from a timer. A left press in a drag region
  // starts moving the window, unless it hit a control nested in the region. That request is sent
  // as text/plain, which needs no preflight and which on_ipc still parses as JSON.
  return R"JS((() => {
  if (window.__TANDRILL_SHELL__) return;
  const callbacks = new Map();
  let next = 1;
  const registry = Object.freeze({
    register(fn, once = false) { const id = next++; callbacks.set(id, { fn, once }); return id; },
    unregister(id) { callbacks.delete(id); },
  });
  const dispatch = (id, payload) => {
    const c = callbacks.get(id);
    if (!c) return;
    if (c.once) callbacks.delete(id);
    try { c.fn(payload); } catch (e) { setTimeout(() => { throw e; }); }
  };
  const shell = Object.freeze({
    label: )JS" + quoted + R"JS(,
    platform: "linux",
    ipc: "ipc://localhost/",
    asset: "asset://localhost/",
    callbacks: registry,
    dispatch,
  });
  Object.defineProperty(window, "__TANDRILL_SHELL__", { value: shell, writable: false, configurable: false });
  const controls = "a[href],button,input,select,textarea,label,summary,[contenteditable=''],[contenteditable='true'],[role='button']";
  window.addEventListener("mousedown", (e) => {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    const region = e.target.closest("[data-tandrill-drag-region]");
    if (!region) return;
    const control = e.target.closest(controls);
    if (control && region.contains(control) && control !== region) return;
    fetch(shell.ipc + encodeURIComponent("plugin:window|start_dragging"),
          { method: "POST", body: "{}", headers: { "Content-Type": "text/plain" } }).catch(() => {});
  }, true);
})();)JS";
}

// ---------------------------------------------------------------------------
// Invocations.

struct Invocation::Impl {
  std::shared_ptr<App::Impl> app;
  std::shared_ptr<Window::Impl> window;
  // The page's generation when the call came in. on_load_changed raises the window's number on
  // each new page, so a mismatch later means that the caller is gone.
  std::uint64_t generation = 0;
  WebKitURISchemeRequest* request = nullptr;  // one reference, released on the main thread
  base::json::Invocation json;
  // Refers to a member of the same object, so an Impl must stay at its address; Invocation
  // therefore moves the pointer to it, not the Impl.
  const std::string& command = json.command;
  std::string body;
  std::vector<Scope> scopes;
  // Atomic because a handler may answer from another thread.
  std::atomic<bool> answered{false};
  std::function<void(Invocation::Reply)> sink;

  // Posts the reply; it is dropped when the page is gone by then.
  void answer(int status, std::string type, std::string body_text) {
    // The first answer wins and later ones are ignored, whichever thread they come from.
    if (answered.exchange(true)) return;
    // Detached invocations get their reply right here, on the answering thread, without passing
    // through the queue.
    if (sink) {
      sink(Invocation::Reply{status, std::move(type), std::move(body_text)});
      return;
    }
    // The request's reference moves into the job, which both responds and releases it on the main
    // thread, where WebKit objects belong.
    auto req = request;
    request = nullptr;
    auto w = window;
    auto gen = generation;
    auto job = [req, w, gen, status, type = std::move(type), body_text = std::move(body_text)]() mutable {
      // After a navigation the view is the same but the generation differs, so the old page's
      // reply is skipped while the reference is still released.
      if (w && w->alive && w->view && w->generation == gen)
        respond(req, status, type, std::move(body_text), cors());
      g_object_unref(req);
    };
    if (!app->queue->post(std::move(job))) {
      // The loop is gone: nobody waits for the reply any more.
    }
  }
};

Invocation::Invocation(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Builds a call that comes from no page: there is no request, and the reply goes to the given
// function.
Invocation Invocation::detached(App app, std::string command, Value args, bool bytes_payload,
                                std::function<void(Reply)> reply, std::string window_label) {
  auto impl = std::make_unique<Impl>();
  impl->app = app.impl();
  impl->json.command = std::move(command);
  impl->json.args = std::move(args);
  impl->json.bytes_payload = bytes_payload;
  impl->sink = std::move(reply);
  // A placeholder that carries the label alone. As it is not alive, window() gives nothing, while
  // window_label() works as usual.
  impl->window = std::make_shared<Window::Impl>();
  impl->window->label = std::move(window_label);
  impl->window->alive = false;
  return Invocation(std::move(impl));
}
Invocation::Invocation(Invocation&&) noexcept = default;
Invocation& Invocation::operator=(Invocation&& other) noexcept {
  if (this != &other) {
    // An unanswered call that is about to be overwritten is rejected first; otherwise the page
    // would wait for it without end. A moved-from invocation has no impl_ and is skipped.
    if (impl_ && !impl_->answered) reject("Command " + impl_->command + " ended without a reply");
    impl_ = std::move(other.impl_);
  }
  return *this;
}
Invocation::~Invocation() {
  // A handler may move the invocation elsewhere and answer later. If it is dropped on the way, the
  // page still gets a rejection from here.
  if (impl_ && !impl_->answered) reject("Command " + impl_->command + " ended without a reply");
}

const std::string& Invocation::command() const { return impl_->json.command; }
const base::json::Invocation& Invocation::json() const { return impl_->json; }
const Value& Invocation::args() const { return impl_->json.args; }
bool Invocation::bytes_payload() const { return impl_->json.bytes_payload; }
// A view into the stored body, valid as long as the invocation. It is empty for JSON calls, whose
// body is parsed into args instead.
std::span<const std::uint8_t> Invocation::bytes() const {
  return {reinterpret_cast<const std::uint8_t*>(impl_->body.data()), impl_->body.size()};
}
const std::string& Invocation::window_label() const { return impl_->window->label; }
std::optional<Window> Invocation::window() const {
  if (!impl_->window || !impl_->window->alive) return std::nullopt;
  return Window(impl_->window);
}
App Invocation::app() const { return App(impl_->app); }
const std::vector<Scope>& Invocation::scopes() const { return impl_->scopes; }
bool Invocation::answered() const { return impl_->answered; }

void Invocation::resolve(const Value& result) {
  std::string text;
  try {
    // dump throws on text that is not valid UTF-8. The page then gets status 500 with the reason,
    // written with replacement characters so that this second dump cannot fail in the same way.
    text = result.dump();
  } catch (const std::exception& e) {
    impl_->answer(500, "application/json", Value(std::string(e.what())).dump(-1, ' ', false,
                                                                            Value::error_handler_t::replace));
    return;
  }
  impl_->answer(200, "application/json", std::move(text));
}

void Invocation::resolve_bytes(std::string bytes) {
  impl_->answer(200, "application/octet-stream", std::move(bytes));
}

void Invocation::reject(const Value& error) {
  // Invalid UTF-8 is replaced rather than thrown on, because the destructor also comes through
  // here.
  std::string text = error.dump(-1, ' ', false, Value::error_handler_t::replace);
  impl_->answer(400, "application/json", std::move(text));
}


struct Channel::Impl {
  // Weak references, so a channel kept by a long-running job holds neither the application nor the
  // window alive.
  std::weak_ptr<App::Impl> app;
  std::weak_ptr<Window::Impl> window;
  std::uint64_t generation = 0;
  std::uint32_t id = 0;
  // Numbers the messages from 0, so the page can restore their order when several threads send at
  // once.
  std::atomic<std::uint64_t> index{0};
};

bool Channel::send(const Value& message) const {
  auto app = impl_->app.lock();
  auto w = impl_->window.lock();
  if (!app || !w || !w->alive) return false;
  std::string text;
  try {
    text = message.dump();
  } catch (const std::exception&) {
    return false;
  }
  // Taken after the message was serialized, so a message that cannot be written leaves no gap in
  // the numbering.
  auto index = impl_->index.fetch_add(1);
  auto gen = impl_->generation;
  auto id = impl_->id;
  // True means queued, not delivered: the page can be replaced before the job runs, and the
  // message is then dropped.
  return app->queue->post([w, gen, id, index, text = std::move(text)] {
    if (!w->view || w->generation != gen) return;
    // For callback 7 the page runs dispatch(7,{"index":0,"message":"hi"}). The message is already
    // JSON text and is inserted unquoted.
    std::string js = "window.__TANDRILL_SHELL__.dispatch(" + std::to_string(id) + ",{\"index\":" +
                     std::to_string(index) + ",\"message\":" + text + "})";
    webkit_web_view_evaluate_javascript(w->view, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

std::uint32_t Channel::id() const { return impl_->id; }

std::expected<Channel, std::string> Invocation::channel(std::string_view key) const {
  auto v = args::value(*this, key);
  if (!v) return std::unexpected(v.error());
  const Value& x = **v;
  // The argument has to look like {"__channel__": 7}. A negative, fractional or missing id is
  // refused, and so is 4294967296, which does not fit in 32 bits.
  auto it = x.is_object() ? x.find("__channel__") : x.end();
  if (!x.is_object() || it == x.end() || !it->is_number_unsigned() || it->get<std::uint64_t>() > UINT32_MAX)
    return std::unexpected(args::invalid_args(command(), key, "invalid type: " + std::string(x.is_object() ? "map" : "value") + ", expected a channel"));
  auto impl = std::make_shared<Channel::Impl>();
  impl->app = impl_->app;
  impl->window = impl_->window;
  // Ties the channel to the page that made the call; after a navigation the same number could
  // belong to another callback.
  impl->generation = impl_->generation;
  impl->id = static_cast<std::uint32_t>(it->get<std::uint64_t>());
  return Channel(impl);
}

std::shared_ptr<void> Invocation::resource(std::uint32_t rid) const {
  auto w = impl_->window;
  auto gen = impl_->generation;
  // Page state belongs to the main thread, so the lookup goes there. An unknown id, a replaced
  // page and an ended loop all give null. The returned reference keeps the resource alive even if
  // the page closes it meanwhile.
  std::shared_ptr<void> out;
  (void)App(impl_->app).run_on_main_sync([&] {
    if (!w->view || w->generation != gen) return;
    auto it = w->page.resources.find(rid);
    if (it != w->page.resources.end()) out = it->second;
  });
  return out;
}

std::expected<std::uint32_t, std::string> Invocation::add_resource(std::shared_ptr<void> resource) const {
  auto w = impl_->window;
  auto gen = impl_->generation;
  // Stays in place when the job finds the view gone or the page replaced, so the caller learns
  // that nothing was stored.
  std::expected<std::uint32_t, std::string> out = std::unexpected(detail::no_window(w->label));
  auto r = App(impl_->app).run_on_main_sync([&] {
    if (!w->view || w->generation != gen) return;
    // Ids count up within the page state, so they have a meaning just for the page that made the
    // call.
    auto rid = w->page.next_rid++;
    w->page.resources.emplace(rid, std::move(resource));
    out = rid;
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

// ---------------------------------------------------------------------------
// Events.

void App::Impl::dispatch_event(Window::Impl& w, std::string_view event, const std::string& payload_json) {
  if (!w.view) return;
  // Calls the page once for each matching listener, with the event name, the listener's id and the
  // payload. The scripts run later in the web process, so a callback that unregisters itself does
  // not disturb this loop.
  for (const auto& [id, l] : w.page.listeners) {
    if (l.event != event) continue;
    std::string js = "window.__TANDRILL_SHELL__.dispatch(" + std::to_string(l.handler) + ",{\"event\":" +
                     Value(std::string(event)).dump() + ",\"id\":" + std::to_string(id) +
                     ",\"payload\":" + payload_json + "})";
    webkit_web_view_evaluate_javascript(w.view, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}

namespace {

std::expected<std::string, std::string> event_payload(std::string_view event, const Value& payload) {
  // Name and payload are checked on the calling thread, before anything is queued, so the sender
  // gets the error directly. The text is made once and shared by the windows it goes to.
  if (!is_valid_event_name(event))
    return std::unexpected("invalid event name `" + std::string(event) +
                           "`: use 1-128 letters, digits, '-', '/', ':' or '_'");
  try {
    return payload.dump();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace

std::expected<void, std::string> App::emit(std::string_view event, const Value& payload) const {
  auto text = event_payload(event, payload);
  if (!text) return std::unexpected(text.error());
  auto impl = impl_;
  impl->queue->post([impl, event = std::string(event), text = std::move(*text), payload] {
    // Copied first, so each window stays alive during the loop and views may change meanwhile.
    std::vector<std::shared_ptr<Window::Impl>> targets;
    for (auto& [view, w] : impl->views) targets.push_back(w);
    for (auto& w : targets) impl->dispatch_event(*w, event, text);
    std::vector<NativeEventListener> natives;
    {
      // Matching listeners are copied out and called without the lock, so a listener may call
      // App::listen without blocking on the same mutex.
      std::lock_guard lock(impl->native_listeners_mutex);
      for (const auto& [name, listener] : impl->native_listeners)
        if (name == event) natives.push_back(listener);
    }
    for (const auto& listener : natives) listener(payload);
  });
  return {};
}

// These listeners run on the main thread, after the pages were sent the event, and are reached by
// App::emit; emit_to and Window::emit go to a page alone.
void App::listen(std::string event, NativeEventListener listener) const {
  std::lock_guard lock(impl_->native_listeners_mutex);
  impl_->native_listeners.emplace_back(std::move(event), std::move(listener));
}

std::expected<void, std::string> App::emit_to(std::string_view label, std::string_view event,
                                              const Value& payload) const {
  auto w = get_window(label);
  if (!w) return std::unexpected("no window with label `" + std::string(label) + "`");
  return w->emit(event, payload);
}

std::expected<void, std::string> Window::emit(std::string_view event, const Value& payload) const {
  auto text = event_payload(event, payload);
  if (!text) return std::unexpected(text.error());
  auto app = impl_->app.lock();
  // An early check so the caller hears about a closed window. It can still close before the job
  // runs, which dispatch_event covers by testing the view again.
  if (!app || !impl_->alive) return std::unexpected(detail::no_window(impl_->label));
  auto w = impl_;
  app->queue->post([app, w, event = std::string(event), text = std::move(*text)] {
    app->dispatch_event(*w, event, text);
  });
  return {};
}

// ---------------------------------------------------------------------------
// The core plugins: app, event, path, window, resources.

namespace {

bool core_plugin(App::Impl& app, Invocation& inv, const std::shared_ptr<Window::Impl>& w,
                 std::uint64_t generation) {
  // A result of true means that the command was answered, with an error or without. False leaves
  // it unanswered, and on_ipc goes on to the registered plugins.
  const std::string& c = inv.command();
  auto reply = [&](std::expected<Value, std::string> r) {
    if (r)
      inv.resolve(*r);
    else
      inv.reject(r.error());
  };
  if (c == "plugin:app|name") return reply(Value(app.context.product_name)), true;
  if (c == "plugin:app|version") return reply(Value(app.context.package.version)), true;
  if (c == "plugin:app|identifier") return reply(Value(app.context.identifier)), true;

  if (c == "plugin:event|listen") {
    auto event = args::string(inv, "event");
    if (!event) return reply(std::unexpected(event.error())), true;
    if (!is_valid_event_name(*event))
      return reply(std::unexpected(args::invalid_args(c, "event", "invalid event name `" + *event + "`"))), true;
    auto handler = args::u32(inv, "handler");
    if (!handler) return reply(std::unexpected(handler.error())), true;
    // A listener stored under another generation would send a new page events for a callback
    // number that it never registered.
    if (w->generation != generation) return reply(std::unexpected(detail::no_window(w->label))), true;
    auto id = w->page.next_event_id++;
    w->page.listeners.emplace(id, detail::PageState::Listener{*event, *handler});
    return reply(Value(id)), true;
  }
  if (c == "plugin:event|unlisten") {
    auto event = args::string(inv, "event");
    if (!event) return reply(std::unexpected(event.error())), true;
    auto id = args::u32(inv, "eventId");
    if (!id) return reply(std::unexpected(id.error())), true;
    auto it = w->page.listeners.find(*id);
    // The event name must match the id. An unknown id or another name removes nothing and still
    // counts as success, so unlistening twice does no harm.
    if (it != w->page.listeners.end() && it->second.event == *event) w->page.listeners.erase(it);
    return reply(Value(nullptr)), true;
  }

  if (c == "plugin:path|resolve_directory") {
    // The order must match the chain of comparisons below, because variant returns the position:
    // AppConfig is 3 and picks app_config_dir.
    static constexpr std::string_view kDirs[] = {"AppData", "AppLocalData", "AppCache", "AppConfig", "AppLog"};
    auto d = args::variant(inv, "directory", kDirs);
    if (!d) return reply(std::unexpected(d.error())), true;
    App a = app.handle();
    std::expected<std::filesystem::path, std::string> p =
        *d == 0 ? a.app_data_dir()
        : *d == 1 ? a.app_local_data_dir()
        : *d == 2 ? a.app_cache_dir()
        : *d == 3 ? a.app_config_dir()
                  : a.app_log_dir();
    if (!p) return reply(std::unexpected(p.error())), true;
    return reply(Value(p->string())), true;
  }
  if (c == "plugin:path|join") {
    auto parts = args::strings(inv, "paths");
    if (!parts) return reply(std::unexpected(parts.error())), true;
    return reply(Value(join_paths(*parts))), true;
  }

  if (c.starts_with("plugin:window|")) {
    Window win(w);
    if (c == "plugin:window|is_visible") {
      auto r = win.is_visible();
      return reply(r ? std::expected<Value, std::string>(Value(*r)) : std::unexpected(r.error())), true;
    }
    std::expected<void, std::string> r;
    if (c == "plugin:window|show") {
      r = win.show();
    } else if (c == "plugin:window|start_dragging") {
      r = win.start_dragging();
    } else if (c == "plugin:window|set_always_on_top") {
      auto on = args::boolean(inv, "value");
      if (!on) return reply(std::unexpected(on.error())), true;
      r = win.set_always_on_top(*on);
    } else {
      // Other window commands are passed on, so a registered plugin named window can provide them.
      return false;
    }
    return reply(r ? std::expected<Value, std::string>(Value(nullptr)) : std::unexpected(r.error())), true;
  }

  if (c == "plugin:resources|close") {
    auto rid = args::u32(inv, "rid");
    if (!rid) return reply(std::unexpected(rid.error())), true;
    // erase gives 0 for an id that is not there, so closing the same resource twice is an error
    // the second time.
    if (w->generation != generation || !w->page.resources.erase(*rid))
      return reply(std::unexpected("resource id " + std::to_string(*rid) + " is invalid")), true;
    return reply(Value(nullptr)), true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Scheme handlers.

bool caller_is_local(WebKitURISchemeRequest* req, const std::shared_ptr<Window::Impl>& w) {
  if (!w || !w->view) return false;
  // The check is on the address the view shows now, so a window of this application that shows
  // anything but its own pages does not count as local.
  const char* uri = webkit_web_view_get_uri(w->view);
  if (!uri || !std::string_view(uri).starts_with(kPagePrefix)) return false;
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req);
  if (h) {
    // A request without an Origin header passes on the view's address alone; a header that is
    // present has to match exactly, which keeps frames of other origins out.
    const char* origin = soup_message_headers_get_one(h, "Origin");
    if (origin && std::string_view(origin) != kAppOrigin) return false;
  }
  return true;
}

// Gives nullopt when reading fails and an empty text when there is no body. With too_large set the
// text is incomplete, so the caller has to look at the flag first.
std::optional<std::string> read_body(WebKitURISchemeRequest* req, bool& too_large) {
  too_large = false;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(req);
  std::string out;
  if (!stream) return out;
  char buf[64 * 1024];
  while (true) {
    GError* err = nullptr;
    gssize n = g_input_stream_read(stream, buf, sizeof buf, nullptr, &err);
    if (n < 0) {
      if (err) g_error_free(err);
      g_object_unref(stream);
      return std::nullopt;
    }
    if (n == 0) break;
    // Tested before appending, so the text does not grow past kMaxBody; a body of exactly 64 MiB
    // is still accepted.
    if (out.size() + static_cast<std::size_t>(n) > kMaxBody) {
      too_large = true;
      break;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  g_object_unref(stream);
  return out;
}

// Takes a call from a page through fixed stages: preflight, method, body, known command, access
// check, arguments, and then the plugins or the application's handler. No argument is parsed
// before the access check has passed.
void on_ipc(WebKitURISchemeRequest* req, gpointer data) {
  auto& app = *static_cast<App::Impl*>(data);
  const char* method = webkit_uri_scheme_request_get_http_method(req);
  std::string_view m = method ? method : "GET";
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(req);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  // Byte payloads and the Tandrill-Invoke-Args header make the browser ask first. The answer names
  // exactly what the bridge takes and may be reused for ten minutes.
  if (m == "OPTIONS") {
    if (origin && std::string_view(origin) == kAppOrigin)
      respond(req, 204, "text/plain", "",
              {{"Access-Control-Allow-Origin", std::string(kAppOrigin)},
               {"Access-Control-Allow-Methods", "POST, OPTIONS"},
               {"Access-Control-Allow-Headers", "Content-Type, Tandrill-Invoke-Args"},
               {"Access-Control-Max-Age", "600"}});
    else
      respond(req, 403, "text/plain", "");
    return;
  }
  auto name = request_path(webkit_uri_scheme_request_get_uri(req), "ipc://localhost/");
  if (m != "POST" || !name) {
    respond(req, 400, "application/json", json_text(Value("the ipc scheme takes only POST")), cors());
    return;
  }
  bool too_large = false;
  auto body = read_body(req, too_large);
  if (too_large) {
    respond(req, 413, "application/json", json_text(Value("request too large")), cors());
    return;
  }
  if (!body) {
    respond(req, 400, "application/json", json_text(Value("the request body could not be read")), cors());
    return;
  }

  auto impl = std::make_unique<Invocation::Impl>();
  impl->app = app.shared_from_this();
  impl->json.command = *name;
  // WebKit's own reference is not enough once this function returns, since the reply may come much
  // later; answer releases this one.
  impl->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(req));
  auto w = app.find_view(webkit_uri_scheme_request_get_web_view(req));
  bool local = caller_is_local(req, w);
  if (!w) {
    // A view that is not ours: give it a placeholder caller that nothing admits.
    w = std::make_shared<Window::Impl>();
    w->alive = false;
  }
  impl->window = w;
  impl->generation = w->generation;
  // Answers to a foreign view go straight out: there is no page state to check.
  auto refuse_now = [&](int status, const std::string& msg) {
    impl->answered = true;
    respond(req, status, "application/json", json_text(Value(msg)), cors());
    g_object_unref(impl->request);
    impl->request = nullptr;
  };

  const std::string& cmd = impl->command;
  bool plugin = cmd.starts_with("plugin:");
  // The application's commands must be listed to exist at all, which gives 404. Plugin commands
  // skip this list, but both kinds go through the access check below.
  if (!plugin && std::find(app.context.own_commands.begin(), app.context.own_commands.end(), cmd) ==
                     app.context.own_commands.end())
    return refuse_now(404, "command " + cmd + " not found");
  auto scopes = app.context.acl.check(cmd, w->label, local && w->view != nullptr);
  if (!scopes) return refuse_now(403, "Command " + cmd + " not allowed by ACL");
  // Copied, so the handler keeps the scopes that admitted this call for as long as it holds the
  // invocation.
  for (const Scope* s : *scopes) impl->scopes.push_back(*s);

  const char* type = headers ? soup_message_headers_get_content_type(headers, nullptr) : nullptr;
  // With raw bytes the body is the payload itself, so the JSON arguments travel percent-encoded in
  // a header. Any other content type means that the body is the JSON.
  if (type && std::string_view(type) == "application/octet-stream") {
    impl->json.bytes_payload = true;
    impl->body = std::move(*body);
    const char* packed = soup_message_headers_get_one(headers, "Tandrill-Invoke-Args");
    std::string text = packed ? detail::percent_decode(packed) : "";
    if (!text.empty()) {
      auto parsed = detail::parse_arguments(text);
      if (!parsed)
        return refuse_now(400, "invalid JSON arguments for command `" + cmd + "`: " + parsed.error());
      impl->json.args = std::move(*parsed);
    }
  } else if (!body->empty()) {
    auto parsed = detail::parse_arguments(*body);
    if (!parsed) return refuse_now(400, "invalid JSON arguments for command `" + cmd + "`: " + parsed.error());
    impl->json.args = std::move(*parsed);
  }

  // Saved first, because the next line moves impl away.
  auto generation = impl->generation;
  Invocation inv(std::move(impl));
  if (plugin) {
    if (core_plugin(app, inv, w, generation)) return;
    auto bar = cmd.find('|');
    // The prefix is 7 characters long: in plugin:window|show the bar is at 13, and 13 - 7 = 6
    // characters give window. Without a bar the whole rest is the name.
    std::string pname = cmd.substr(7, bar == std::string::npos ? std::string::npos : bar - 7);
    // Plugins are asked in order of registration, and one that returns false passes the command on
    // to the next of the same name.
    for (auto& p : app.plugins)
      if (p.name == pname && p.handle && p.handle(inv)) return;
    inv.reject("Command " + cmd + " is not built yet");
    return;
  }
  if (!app.handler) {
    inv.reject("Command " + cmd + " is not built yet");
    return;
  }
  // A handler that has moved the invocation away has to return true, since answered() reads the
  // state that went with it.
  if (!app.handler(inv) && !inv.answered()) {
    // Not the handler's: it must not count as dropped, so answer here.
    inv.reject("command " + cmd + " not found");
  }
}

void on_page(WebKitURISchemeRequest* req, gpointer data) {
  auto& app = *static_cast<App::Impl*>(data);
  auto path = request_path(webkit_uri_scheme_request_get_uri(req), kPagePrefix);
  if (!path) {
    respond(req, 404, "text/plain", "not found");
    return;
  }
  auto page = serve_page(app.context.assets, app.csp, "/" + *path);
  Headers h;
  if (page.csp) h.emplace_back("Content-Security-Policy", *page.csp);
  respond(req, page.status, page.content_type, std::move(page.body), h);
}

void respond_status(WebKitURISchemeRequest* req, int status) {
  respond(req, status, "text/plain", status == 404 ? "not found" : "forbidden", cors());
}

bool has_dotdot(std::string_view p) {
  // Compares whole segments: /a/../b is refused, while /a..b and /a/...b pass. A closing slash
  // leaves an empty last part, which is why start may equal the size.
  std::size_t start = 0;
  while (start <= p.size()) {
    auto slash = p.find('/', start);
    auto part = p.substr(start, slash == std::string_view::npos ? p.npos : slash - start);
    if (part == "..") return true;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return false;
}

void on_asset(WebKitURISchemeRequest* req, gpointer data) {
  auto& app = *static_cast<App::Impl*>(data);
  auto path = request_path(webkit_uri_scheme_request_get_uri(req), "asset://localhost/");
  if (!path || path->empty() || (*path)[0] != '/' || path->find('\0') != std::string::npos || has_dotdot(*path))
    return respond_status(req, 403);
  auto data_dir = App(app.shared_from_this()).app_data_dir();
  if (!data_dir) return respond_status(req, 403);
  std::error_code ec;
  // Root and target are both resolved to real paths before they are compared, so a link inside the
  // folder that leads elsewhere is judged by where it ends. If the folder does not exist yet, the
  // request is refused.
  auto root = std::filesystem::canonical(*data_dir / "clipboard", ec);
  if (ec) return respond_status(req, 403);
  std::filesystem::path target(*path);
  // Looks at the link itself, so a dangling one counts as present here and gets its 404 from
  // canonical below.
  if (!std::filesystem::exists(std::filesystem::symlink_status(target, ec))) return respond_status(req, 404);
  auto real = std::filesystem::canonical(target, ec);
  if (ec) return respond_status(req, 404);
  // With the root /d/clipboard, the file /d/clipboard/a.png gives a.png, while /d/other gives
  // ../other and is refused. The folder itself gives a single dot and fails the regular-file test.
  auto rel = real.lexically_relative(root);
  if (rel.empty() || *rel.begin() == "..") return respond_status(req, 403);
  struct stat st{};
  if (::stat(real.c_str(), &st) != 0) return respond_status(req, 404);
  if (!S_ISREG(st.st_mode)) return respond_status(req, 403);
  GFile* file = g_file_new_for_path(real.c_str());
  GFileInputStream* in = g_file_read(file, nullptr, nullptr);
  g_object_unref(file);
  if (!in) return respond_status(req, 404);
  // The file is streamed rather than read into memory; the size from stat tells WebKit how much to
  // expect.
  WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(G_INPUT_STREAM(in), st.st_size);
  webkit_uri_scheme_response_set_status(r, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(r, std::string(content_type_for(real.string())).c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Access-Control-Allow-Origin", std::string(kAppOrigin).c_str());
  soup_message_headers_replace(h, "Content-Type", std::string(content_type_for(real.string())).c_str());
  webkit_uri_scheme_response_set_http_headers(r, h);
  webkit_uri_scheme_request_finish_with_response(req, r);
  g_object_unref(r);
  g_object_unref(in);
}

// ---------------------------------------------------------------------------
// View signals.

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  // Links that ask for a new window are ignored, so a view is not opened behind the application's
  // back; on_create returns null for the same purpose.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // The page's own blob URLs pass: an <a download> of one becomes a download,
    // which the download handler then places.
    if (!uri || !(std::string_view(uri).starts_with(kPagePrefix) || download::accepted(uri, kAppOrigin))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  // Not handled here, so WebKit goes on with its default, which lets the accepted navigations
  // proceed.
  return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

struct ViewData {
  // Weak, because the view's signal data would otherwise keep the window alive for as long as the
  // view exists.
  std::weak_ptr<Window::Impl> window;
};

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto w = static_cast<ViewData*>(data)->window.lock();
  if (!w) return;
  // Acts on commit, not on start: a navigation that fails earlier leaves the old page in place,
  // and its listeners and pending replies must go on working.
  if (event == WEBKIT_LOAD_COMMITTED) {
    // Raised before the state is cleared; from here on, replies, channel messages and resource
    // lookups made for the old page find another number and stop.
    ++w->generation;
    w->page.clear();
  }
}

gboolean on_button_press(GtkWidget*, GdkEvent* event, gpointer data) {
  auto w = static_cast<ViewData*>(data)->window.lock();
  if (!w) return FALSE;
  // One copy of the latest press is kept, because GTK's event is gone after the handler returns.
  // The result is FALSE so that the page still gets the click.
  if (w->last_press) gdk_event_free(w->last_press);
  w->last_press = gdk_event_copy(event);
  return FALSE;
}

#ifdef TANDRILL_SHELL_TEST_FEATURES
// WebDriver drives the view of "main" (or of the first window there is).
WebKitWebView* on_create_automation_view(WebKitAutomationSession*, gpointer data) {
  auto* app = static_cast<App::Impl*>(data);
  std::lock_guard lock(app->windows_mutex);
  auto it = app->windows.find("main");
  if (it == app->windows.end() && !app->windows.empty()) it = app->windows.begin();
  return it == app->windows.end() ? nullptr : it->second->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* app = static_cast<App::Impl*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, app->context.product_name.c_str());
  // Parts that the version text lacks stay 0, so 1.4 is reported as 1.4.0.
  unsigned v[3] = {0, 0, 0};
  std::sscanf(app->context.package.version.c_str(), "%u.%u.%u", &v[0], &v[1], &v[2]);
  webkit_application_info_set_version(info, v[0], v[1], v[2]);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_automation_view), data);
}
#endif

}  // namespace

void detail::install_view_signals(App::Impl&, const std::shared_ptr<Window::Impl>& w) {
  // One object serves two signals, and the load-changed connection owns it: its destroy notify
  // frees it. Disconnecting that handler alone would leave button-press-event with a dangling
  // pointer.
  auto* data = new ViewData{w};
  GObject* view = G_OBJECT(w->view);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), data);
  g_signal_connect_data(
      view, "load-changed", G_CALLBACK(on_load_changed), data,
      [](gpointer p, GClosure*) { delete static_cast<ViewData*>(p); }, GConnectFlags(0));
}

void App::Impl::register_schemes() {
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(web_context);
  // Secure keeps WebKit from treating these schemes as insecure content, and CORS-enabled lets the
  // page at tandrill fetch from ipc and asset.
  for (const char* scheme : {"tandrill", "asset", "ipc"}) {
    webkit_security_manager_register_uri_scheme_as_secure(sm, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, scheme);
  }
  // The handlers get a plain pointer to this object, which does not keep it alive; the destructor
  // gives up the web context along with it.
  webkit_web_context_register_uri_scheme(web_context, "tandrill", on_page, this, nullptr);
  webkit_web_context_register_uri_scheme(web_context, "asset", on_asset, this, nullptr);
  webkit_web_context_register_uri_scheme(web_context, "ipc", on_ipc, this, nullptr);
  detail::install_download_handler(web_context);
#ifdef TANDRILL_SHELL_TEST_FEATURES
  if (automation) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), this);
  }
#endif
}

void detail::call_javascript(WebKitWebView* view, const std::string& body,
                             std::function<void(std::expected<std::string, std::string>)> done) {
  using Done = std::function<void(std::expected<std::string, std::string>)>;
  // The function crosses a C callback as a plain pointer. The callback puts it into a unique_ptr,
  // so it is freed on the error path as well as after success.
  auto* cb = new Done(std::move(done));
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Done> done(static_cast<Done*>(data));
        GError* err = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &err);
        // A null result means that the script threw or could not run, and done gets the message as
        // an error.
        if (!v) {
          std::string msg = err ? err->message : "javascript failed";
          if (err) g_error_free(err);
          (*done)(std::unexpected(msg));
          return;
        }
        // Used when the script returns undefined or a value with no JSON form, so on success done
        // receives JSON text either way.
        std::string out = "null";
        if (!jsc_value_is_undefined(v)) {
          char* json = jsc_value_to_json(v, 0);
          if (json) {
            out = json;
            g_free(json);
          }
        }
        g_object_unref(v);
        (*done)(out);
      },
      cb);
}

}  // namespace tandrill::shell
