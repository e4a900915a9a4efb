// The file-system plugin: each command checks its paths against the scopes
// that admitted the call, so a page reaches only its own folders.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>

#include "tandrill/shell/plugins.hpp"

namespace tandrill::shell {

namespace stdfs = std::filesystem;

namespace fs_scope {

namespace {

std::optional<stdfs::path> canonical_prefix(const stdfs::path& normal) {
  stdfs::path prefix = normal;
  std::vector<stdfs::path> rest;
  std::error_code ec;
  while (true) {
    auto st = stdfs::symlink_status(prefix, ec);
    if (!ec && st.type() != stdfs::file_type::not_found) break;
    if (!prefix.has_relative_path()) break;
    rest.push_back(prefix.filename());
    prefix = prefix.parent_path();
  }
  // A dangling link fails here rather than being taken as a plain name.
  auto canon = stdfs::canonical(prefix, ec);
  if (ec) return std::nullopt;
  for (auto it = rest.rbegin(); it != rest.rend(); ++it) canon /= *it;
  return canon;
}

bool below_or_equal(const stdfs::path& root, const stdfs::path& path, bool strictly) {
  auto r = root.begin(), p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty() && std::next(r) == root.end()) break;  // a trailing separator
    if (p == path.end() || *r != *p) return false;
  }
  bool longer = p != path.end() && !p->empty();
  return strictly ? longer : !longer;
}

std::string expand(std::string pattern, const Roots& roots) {
  auto swap = [&](std::string_view var, const stdfs::path& value) {
    if (pattern.starts_with(var) && (pattern.size() == var.size() || pattern[var.size()] == '/'))
      pattern = value.string() + pattern.substr(var.size());
  };
  swap("$APPDATA", roots.app_data);
  swap("$APPCACHE", roots.app_cache);
  return pattern;
}

bool matches(const JsonValue& entry, const stdfs::path& resolved, const Roots& roots) {
  if (!entry.is_object() || !entry.contains("path") || !entry["path"].is_string()) return false;
  auto pattern = expand(entry["path"].get<std::string>(), roots);
  bool tree = pattern.ends_with("/**");
  if (tree) pattern.resize(pattern.size() - 3);
  auto root = resolve(pattern, Follow::FinalLink);
  if (!root) return false;
  return below_or_equal(*root, resolved, tree);
}

}  // namespace

std::optional<stdfs::path> resolve(std::string_view text, Follow follow) {
  if (text.empty() || text.find('\0') != std::string_view::npos || text.front() != '/') return std::nullopt;
  stdfs::path raw{std::string(text)};
  for (const auto& part : raw)
    if (part == "..") return std::nullopt;
  auto normal = raw.lexically_normal();
  if (!normal.empty() && normal.filename().empty() && normal.has_relative_path())
    normal = normal.parent_path();
  if (follow == Follow::NotFinalLink && normal.has_relative_path()) {
    auto parent = canonical_prefix(normal.parent_path());
    if (!parent) return std::nullopt;
    return *parent / normal.filename();
  }
  return canonical_prefix(normal);
}

bool allowed(std::span<const Scope> scopes, std::string_view path, const Roots& roots, Follow follow) {
  auto resolved = resolve(path, follow);
  if (!resolved) return false;
  bool ok = false;
  for (const auto& s : scopes) {
    for (const auto& d : s.deny)
      if (matches(d, *resolved, roots)) return false;
    for (const auto& a : s.allow)
      if (matches(a, *resolved, roots)) ok = true;
  }
  return ok;
}

}  // namespace fs_scope

namespace fs_plugin {

namespace {

using fs_scope::Follow;

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Open files handed to pages as resources. A rid names any page resource, so
// the plugin only trusts pointers it made itself.
struct OpenFile;
std::mutex g_files_mutex;
std::set<const OpenFile*> g_files;

struct OpenFile {
  Fd fd;
  explicit OpenFile(int f) : fd(f) {
    std::lock_guard lock(g_files_mutex);
    g_files.insert(this);
  }
  ~OpenFile() {
    std::lock_guard lock(g_files_mutex);
    g_files.erase(this);
  }
};

std::string sys_error(int err) { return std::strerror(err); }

struct Failure {
  std::string message;
};

std::expected<std::string, std::string> str_arg(const Value& args, const char* name, const char* command) {
  if (!args.is_object() || !args.contains(name))
    return std::unexpected(std::string("invalid args `") + name + "` for command `" + command +
                           "`: missing field `" + name + "`");
  if (!args[name].is_string())
    return std::unexpected(std::string("invalid args `") + name + "` for command `" + command +
                           "`: invalid type, expected a string");
  return args[name].get<std::string>();
}

bool opt_bool(const Value& options, const char* name, bool fallback) {
  if (options.is_object() && options.contains(name) && options[name].is_boolean())
    return options[name].get<bool>();
  return fallback;
}

std::optional<mode_t> opt_mode(const Value& options) {
  if (options.is_object() && options.contains("mode") && options["mode"].is_number_unsigned())
    return static_cast<mode_t>(options["mode"].get<std::uint64_t>() & 07777);
  return std::nullopt;
}

Value options_of(const Value& args) {
  if (args.is_object() && args.contains("options") && args["options"].is_object()) return args["options"];
  return Value::object();
}

fs_scope::Roots roots_of(const App& app) {
  fs_scope::Roots r;
  if (auto d = app.app_data_dir()) r.app_data = *d;
  if (auto c = app.app_cache_dir()) r.app_cache = *c;
  return r;
}

std::expected<void, std::string> mkdir_one(const std::string& path, std::optional<mode_t> mode) {
  if (::mkdir(path.c_str(), mode.value_or(0700)) != 0) return std::unexpected(sys_error(errno));
  if (mode && ::chmod(path.c_str(), *mode) != 0) return std::unexpected(sys_error(errno));
  return {};
}

std::expected<int, std::string> open_file(const std::string& path, int flags, std::optional<mode_t> mode) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode.value_or(0600));
  if (fd < 0) return std::unexpected(sys_error(errno));
  if (mode && (flags & O_CREAT) && ::fchmod(fd, *mode) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(sys_error(err));
  }
  return fd;
}

std::expected<void, std::string> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    auto n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(sys_error(errno));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

// Gives the reply, or the error text the page sees.
std::expected<Value, std::string> run(Invocation& inv, std::string_view cmd, std::string* bytes_out) {
  const Value& args = inv.args();
  auto roots = roots_of(inv.app());
  const auto& scopes = inv.scopes();
  auto check = [&](const std::string& path, Follow follow) -> std::expected<void, std::string> {
    if (!fs_scope::allowed(scopes, path, roots, follow)) return std::unexpected("forbidden path: " + path);
    return {};
  };
  auto failed = [&](const std::string& path, const std::string& e) {
    return std::unexpected(std::string(cmd) + " " + path + ": " + e);
  };
  std::string command(cmd);

  if (cmd == "rename" || cmd == "copy_file") {
    const char* from_name = cmd == "rename" ? "oldPath" : "fromPath";
    const char* to_name = cmd == "rename" ? "newPath" : "toPath";
    auto from = str_arg(args, from_name, command.c_str());
    if (!from) return std::unexpected(from.error());
    auto to = str_arg(args, to_name, command.c_str());
    if (!to) return std::unexpected(to.error());
    if (auto r = check(*from, cmd == "rename" ? Follow::NotFinalLink : Follow::FinalLink); !r) return std::unexpected(r.error());
    if (auto r = check(*to, Follow::FinalLink); !r) return std::unexpected(r.error());
    if (cmd == "rename") {
      if (::rename(from->c_str(), to->c_str()) != 0) return failed(*from, sys_error(errno));
      return nullptr;
    }
    Fd in(::open(from->c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0) return failed(*from, sys_error(errno));
    auto out = open_file(*to, O_WRONLY | O_CREAT | O_TRUNC, std::nullopt);
    if (!out) return failed(*to, out.error());
    Fd out_fd(*out);
    char buf[65536];
    while (true) {
      auto n = ::read(in.fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return failed(*from, sys_error(errno));
      if (n == 0) break;
      if (auto w = write_all(out_fd.fd, {reinterpret_cast<const std::uint8_t*>(buf), static_cast<std::size_t>(n)}); !w)
        return failed(*to, w.error());
    }
    return nullptr;
  }

  if (cmd == "write") {
    if (!args.is_object() || !args.contains("rid") || !args["rid"].is_number_unsigned())
      return std::unexpected(std::string("invalid args `rid` for command `write`: missing field `rid`"));
    auto rid = args["rid"].get<std::uint64_t>();
    auto res = rid <= UINT32_MAX ? inv.resource(static_cast<std::uint32_t>(rid)) : nullptr;
    bool ours = false;
    if (res) {
      std::lock_guard lock(g_files_mutex);
      ours = g_files.contains(static_cast<const OpenFile*>(res.get()));
    }
    if (!ours) return std::unexpected("resource id " + std::to_string(rid) + " is invalid");
    auto* file = static_cast<OpenFile*>(res.get());
    if (auto w = write_all(file->fd.fd, inv.bytes()); !w) return std::unexpected("write: " + w.error());
    return Value(inv.bytes().size());
  }

  auto path = str_arg(args, "path", command.c_str());
  if (!path) return std::unexpected(path.error());
  Value options = options_of(args);
  if (auto r = check(*path, cmd == "remove" ? Follow::NotFinalLink : Follow::FinalLink); !r)
    return std::unexpected(r.error());

  if (cmd == "exists") {
    struct stat st {};
    return Value(::stat(path->c_str(), &st) == 0);
  }
  if (cmd == "mkdir") {
    auto mode = opt_mode(options);
    if (!opt_bool(options, "recursive", false)) {
      if (auto r = mkdir_one(*path, mode); !r) return failed(*path, r.error());
      return nullptr;
    }
    stdfs::path acc;
    for (const auto& part : stdfs::path(*path).lexically_normal()) {
      if (part.empty()) continue;
      acc /= part;
      struct stat st {};
      if (::stat(acc.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) return failed(*path, sys_error(ENOTDIR));
        continue;
      }
      if (auto r = mkdir_one(acc.string(), mode); !r && errno != EEXIST) return failed(*path, r.error());
    }
    return nullptr;
  }
  if (cmd == "remove") {
    std::error_code ec;
    if (opt_bool(options, "recursive", false)) {
      stdfs::remove_all(*path, ec);
      if (ec) return failed(*path, ec.message());
      return nullptr;
    }
    struct stat st {};
    if (::lstat(path->c_str(), &st) != 0) return failed(*path, sys_error(errno));
    int r = S_ISDIR(st.st_mode) ? ::rmdir(path->c_str()) : ::unlink(path->c_str());
    if (r != 0) return failed(*path, sys_error(errno));
    return nullptr;
  }
  if (cmd == "read_file") {
    Fd in(::open(path->c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0) return failed(*path, sys_error(errno));
    std::string data;
    char buf[65536];
    while (true) {
      auto n = ::read(in.fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return failed(*path, sys_error(errno));
      if (n == 0) break;
      data.append(buf, static_cast<std::size_t>(n));
    }
    *bytes_out = std::move(data);
    return nullptr;
  }
  if (cmd == "write_file" || cmd == "open") {
    bool write_file = cmd == "write_file";
    bool append = opt_bool(options, "append", false);
    bool create_new = opt_bool(options, "createNew", false);
    bool create = opt_bool(options, "create", write_file) || create_new;
    bool read = !write_file && opt_bool(options, "read", false);
    bool write = write_file || opt_bool(options, "write", false) || append;
    bool truncate = write_file ? !append : opt_bool(options, "truncate", false);
    int flags = read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
    if (create) flags |= O_CREAT;
    if (create_new) flags |= O_CREAT | O_EXCL;
    if (truncate) flags |= O_TRUNC;
    if (append) flags |= O_APPEND;
    auto fd = open_file(*path, flags, opt_mode(options));
    if (!fd) return failed(*path, fd.error());
    if (write_file) {
      Fd owned(*fd);
      if (auto w = write_all(owned.fd, inv.bytes()); !w) return failed(*path, w.error());
      return nullptr;
    }
    auto file = std::make_shared<OpenFile>(*fd);
    auto rid = inv.add_resource(file);
    if (!rid) return std::unexpected(rid.error());
    return Value(*rid);
  }
  return std::unexpected(std::string("unhandled"));
}

constexpr std::string_view kCommands[] = {"exists", "mkdir", "remove", "rename", "copy_file",
                                          "read_file", "write_file", "open", "write"};

}  // namespace

Plugin plugin() {
  return Plugin{"fs", [](Invocation& inv) {
                  std::string_view c = inv.command();
                  constexpr std::string_view prefix = "plugin:fs|";
                  if (!c.starts_with(prefix)) return false;
                  auto cmd = c.substr(prefix.size());
                  if (std::find(std::begin(kCommands), std::end(kCommands), cmd) == std::end(kCommands))
                    return false;
                  std::string bytes;
                  bool bytes_reply = cmd == "read_file";
                  auto r = run(inv, cmd, &bytes);
                  if (!r)
                    inv.reject(r.error());
                  else if (bytes_reply)
                    inv.resolve_bytes(std::move(bytes));
                  else
                    inv.resolve(*r);
                  return true;
                }};
}

}  // namespace fs_plugin

}  // namespace tandrill::shell
