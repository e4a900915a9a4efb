#include "harness.hpp"

#include <chrono>
#include <future>
#include <iostream>

#include "table.hpp"
#include "tandrill/base/pool.hpp"
#include "tandrill/shell/args.hpp"

namespace harness {

using namespace tandrill::shell;

Probe& probe() {
  static Probe p;
  return p;
}

WindowSettings main_settings() {
  WindowSettings s;
  s.label = "main";
  s.title = "Harness";
  s.inner_size = {360, 520};
  s.resizable = false;
  s.always_on_top = true;
  s.visible = false;
  return s;
}

namespace {

const std::vector<std::string_view>& own_names() {
  static const std::vector<std::string_view> names{
      "echo", "quick", "slow_task", "release", "stream", "open_resource", "resource_alive",
      "bytes_echo", "bad_utf8", "drop", "emit_from_worker", "reject_object", "shot_only",
      "noop_task", "bench_mark"};
  return names;
}

Capability capability(std::string id, std::string window, std::vector<std::string> perms) {
  Capability c{std::move(id), "", {std::move(window)}, {}};
  for (auto& p : perms) c.permissions.push_back(PermissionGrant{std::move(p), {}, {}});
  return c;
}

bool handle(Invocation& inv) {
  const auto& c = inv.command();
  if (c == "echo") {
    inv.resolve(inv.args());
  } else if (c == "quick" || c == "shot_only") {
    inv.resolve(c);
  } else if (c == "slow_task") {
    std::thread([inv = std::move(inv)]() mutable {
      while (!probe().release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      inv.resolve("slow done");
      ++probe().slow_finished;
    }).detach();
  } else if (c == "bench_mark") {
    {
      std::lock_guard lock(probe().mutex);
      probe().arrivals.push_back(
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count());
    }
    if (inv.args().contains("task")) {
      auto moved = std::make_shared<Invocation>(std::move(inv));
      (void)tandrill::base::pool::task_pool().submit([moved] { moved->resolve(nullptr); });
    } else {
      inv.resolve(nullptr);
    }
  } else if (c == "noop_task") {
    auto moved = std::make_shared<Invocation>(std::move(inv));
    (void)tandrill::base::pool::task_pool().submit([moved] { moved->resolve(nullptr); });
  } else if (c == "release") {
    probe().release = true;
    inv.resolve(nullptr);
  } else if (c == "stream") {
    auto ch = inv.channel("onMessage");
    if (!ch) return inv.reject(ch.error()), true;
    auto n = args::u32(inv, "count");
    if (!n) return inv.reject(n.error()), true;
    std::thread([inv = std::move(inv), ch = *ch, n = *n]() mutable {
      for (std::uint32_t i = 0; i < n; ++i) ch.send(i);
      inv.resolve(n);
    }).detach();
  } else if (c == "open_resource") {
    probe().resource_alive = true;
    std::shared_ptr<void> res(new int(1), [](void* p) {
      delete static_cast<int*>(p);
      probe().resource_alive = false;
    });
    auto rid = inv.add_resource(res);
    if (!rid) return inv.reject(rid.error()), true;
    inv.resolve(*rid);
  } else if (c == "resource_alive") {
    inv.resolve(probe().resource_alive.load());
  } else if (c == "bytes_echo") {
    auto b = inv.bytes();
    std::string out(reinterpret_cast<const char*>(b.data()), b.size());
    std::reverse(out.begin(), out.end());
    if (!inv.bytes_payload()) out = inv.args().dump();
    inv.resolve_bytes(out);
  } else if (c == "bad_utf8") {
    inv.resolve(Value(std::string("\xff\xfe")));
  } else if (c == "drop") {
    Invocation gone = std::move(inv);
  } else if (c == "reject_object") {
    inv.reject(Value{{"status", 409}, {"message", "conflict"}});
  } else if (c == "emit_from_worker") {
    auto event = args::string(inv, "event");
    if (!event) return inv.reject(event.error()), true;
    std::string to = inv.args().value("to", "");
    std::thread([inv = std::move(inv), event = *event, to]() mutable {
      App app = inv.app();
      for (int i = 0; i < 3; ++i) {
        auto r = to.empty() ? app.emit(event, Value{{"n", i}}) : app.emit_to(to, event, Value{{"n", i}});
        if (!r) return inv.reject(r.error());
      }
      inv.resolve(nullptr);
    }).detach();
  } else {
    return false;
  }
  return true;
}

}  // namespace

Context fixture_context() {
  Context ctx;
  ctx.product_name = "harness";
  ctx.identifier = "app.tandrill.harness";
  ctx.package = {"harness", "1.2.3"};
  ctx.csp = {
      {"default-src", {"'self'"}},
      {"connect-src", {"'self'", "ipc:", "asset:"}},
      {"img-src", {"'self'", "asset:"}},
      {"script-src", {"'self'"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
  };
  ctx.assets = harness_pages::table();
  for (auto n : own_names()) ctx.own_commands.emplace_back(n);
  auto manifests = shell_manifests();
  manifests.push_back(app_manifest(own_names()));
  std::vector<std::string> main_perms;
  for (auto n : own_names()) {
    if (n == "shot_only") continue;
    std::string p = "allow-" + std::string(n);
    std::replace(p.begin(), p.end(), '_', '-');
    main_perms.push_back(p);
  }
  for (const char* p : {"core:app:allow-name", "core:app:allow-version", "core:app:allow-identifier",
                        "core:event:allow-listen", "core:event:allow-unlisten", "core:path:allow-join",
                        "core:path:allow-resolve-directory", "core:window:allow-is-visible",
                        "core:window:allow-show", "core:window:allow-set-always-on-top",
                        "core:window:allow-start-dragging", "core:resources:allow-close",
                        "fs:allow-read-file"})
    main_perms.emplace_back(p);
  std::vector<Capability> caps{
      capability("main", "main", main_perms),
      capability("shot", "screenshot",
                 {"allow-shot-only", "allow-slow-task", "allow-release", "core:event:allow-listen"}),
      capability("kept", "kept", {"core:event:allow-listen"}),
  };
  auto acl = AccessList::resolve(manifests, caps);
  if (!acl) {
    std::cerr << "fixture access list: " << acl.error() << "\n";
    std::abort();
  }
  ctx.acl = std::move(*acl);
  return ctx;
}

int run(const std::function<void(App&)>& body, Options options) {
  auto ctx = fixture_context();
  ctx.windows = options.windows;
  Builder builder;
  builder.invoke_handler(handle);
  if (options.on_window_event) builder.on_window_event(options.on_window_event);
  auto app = builder.build(std::move(ctx));
  if (!app) {
    ADD_FAILURE() << "build: " << app.error();
    return -1;
  }
  std::thread worker;
  int code = app->run([&](App& a, RunEvent& ev) {
    if (options.on_run_event) options.on_run_event(a, ev);
    if (ev.kind == RunEvent::Kind::Ready) {
      worker = std::thread([a, &body]() mutable {
        body(a);
        a.exit(0);
      });
    }
  });
  if (worker.joinable()) worker.join();
  return code;
}

Value js_raw(App& app, const std::string& label, const std::string& code) {
  std::promise<std::expected<std::string, std::string>> done;
  auto fut = done.get_future();
  app.run_on_main([&] {
    auto w = app.get_window(label);
    if (!w) {
      done.set_value(std::unexpected("no window " + label));
      return;
    }
    // Through JSON.stringify: the view's own result conversion does not keep
    // member order.
    std::string wrapped = "const __r = await (async () => {\n" + code +
                          "\n})();\nreturn JSON.stringify(__r === undefined ? null : __r);";
    w->call_js(wrapped, [&done](std::expected<std::string, std::string> r) { done.set_value(std::move(r)); });
  });
  auto r = fut.get();
  if (!r) {
    ADD_FAILURE() << "js in " << label << ": " << r.error() << "\n" << code;
    return Value();
  }
  Value outer = Value::parse(*r);
  return outer.is_string() ? Value::parse(outer.get<std::string>()) : outer;
}

void wait_for(App& app, const std::string& label, const std::string& condition) {
  while (true) {
    Value v = js_raw(app, label, "try { return !!(" + condition + "); } catch (e) { return false; }");
    if (v.is_boolean() && v.get<bool>()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

Value js(App& app, const std::string& label, const std::string& code) {
  wait_for(app, label, "window.booted === true && document.readyState === 'complete'");
  return js_raw(app, label, code);
}

std::string sh(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

Loopback::Loopback() {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  ::listen(fd_, 16);
  thread_ = std::thread([this] {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) break;
      if (stop_) {
        ::close(c);
        break;
      }
      ++requests_;
      char buf[4096];
      (void)::recv(c, buf, sizeof buf, 0);
      const char* reply =
          "HTTP/1.1 200 OK\r\nContent-Type: text/javascript\r\nContent-Length: 23\r\nConnection: close\r\n\r\n"
          "window.loopbackRan = 1;";
      (void)::send(c, reply, std::strlen(reply), 0);
      ::close(c);
    }
  });
}

Loopback::~Loopback() {
  stop_ = true;
  ::shutdown(fd_, SHUT_RDWR);
  ::close(fd_);
  thread_.join();
}

}  // namespace harness
