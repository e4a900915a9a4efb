/*
 * Serves the clipboard commands that the router hands over: putting a stored item back on the
 * clipboard, pasting it, saving it to a file, and measuring or uploading its local asset. Handlers
 * parse their JSON arguments first and reject bad ones on the spot, then pass the work to
 * run_blocking, whose job resolves or rejects the command. Everything that touches the system goes
 * through one shared, constant ClipboardBindings. Clipboard writes remember a fingerprint under
 * the same lock as the write, while saves build a temporary file that replaces the target only as
 * the last step. Errors travel as std::expected values, so the first failing step ends a command
 * with its message.
 */
#include "commands/clipboard_items.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <map>
#include <system_error>
#include <variant>

#include "autopaste/autopaste.hpp"
#include "commands/blocking.hpp"
#include "commands/summon.hpp"
#include "img/img.hpp"
#include "rich/rich.hpp"
#include "state/app_state.hpp"
#include "tandrill/base/fd.hpp"
#include "tandrill/base/ids.hpp"
#include "tandrill/base/log.hpp"
#include "tandrill/base/pool.hpp"
#include "tandrill/base/url.hpp"
#include "tandrill/clipboard/services/fetch.hpp"
#include "tandrill/clipboard/services/replay.hpp"
#include "tandrill/clipboard_native/portable.hpp"
#include "tandrill/clipboard_native/self_write.hpp"
#include "tandrill/clipboard_native/staged_image.hpp"

namespace tandrill::commands {

namespace fs = std::filesystem;
namespace json = base::json;
namespace model = clipboard::model;
namespace save = clipboard::services::save;
namespace replay = clipboard::services::replay;
namespace fetch = clipboard::services::fetch;
namespace self_write = clipboard_native::self_write;
namespace staged_image = clipboard_native::staged_image;

namespace {

const base::log::Logger kLog{"tandrill::commands"};

// The order matters: read_save_kind turns index 0 into Image and anything else into Text.
constexpr std::array<std::string_view, 2> kSaveKindWords = {"image", "text"};
// 8 * 1024 * 1024 bytes, the largest preview asset that preview_bytes will load.
constexpr std::uint64_t kPreviewLimit = 8'388'608;

std::string error_text(int err) { return std::error_code(err, std::generic_category()).message(); }

using Fd = base::Fd;

// write may take only part of the bytes, so the view shrinks by what was taken until it is empty.
// A signal that interrupts the call is no failure and the same bytes are tried again. Empty input
// succeeds without a call.
std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(error_text(errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Reads at most `limit` bytes.
std::expected<std::string, std::string> read_up_to(int fd, std::size_t limit) {
  // The whole limit is allocated up front and cut to the bytes read at the end, so the limit is a
  // memory cost even for a small file.
  std::string bytes(limit, '\0');
  std::size_t got = 0;
  while (got < limit) {
    const ssize_t n = ::read(fd, bytes.data() + got, limit - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(error_text(errno));
    // End of file before the limit is a normal, shorter result; callers that need an exact length
    // must compare it themselves.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

// A new file beside the target, named ".tmp" and six id symbols, removed
// unless it was renamed onto the target.
class TempFile {
 public:
  static std::expected<TempFile, std::string> create_beside(const fs::path& target) {
    // The same folder keeps both names on one file system in the usual case, and rename cannot
    // move a file across file systems.
    const fs::path folder = target.parent_path();
    for (;;) {
      fs::path path = folder / (".tmp" + base::ids::new_id().substr(0, 6));
      // 0666 before the umask: what a plain create of the target would give.
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) return TempFile(std::move(path), Fd(fd));
      // O_EXCL makes open fail with EEXIST when the name is taken, so an existing file is never
      // opened here. Only that error draws a new id; others, such as a missing folder, end the
      // loop.
      if (errno != EEXIST) return std::unexpected(error_text(errno));
    }
  }
  // The moved-from object is marked done, so its destructor does not unlink the file that the new
  // object now owns.
  TempFile(TempFile&& o) noexcept : path_(std::move(o.path_)), fd_(std::move(o.fd_)), done_(std::exchange(o.done_, true)) {}
  TempFile(const TempFile&) = delete;
  ~TempFile() {
    if (!done_) ::unlink(path_.c_str());
  }

  const fs::path& path() const { return path_; }
  int fd() const { return fd_.get(); }

  // Flushes, takes the replaced file's mode, and renames onto `target`.
  std::expected<void, std::string> commit(const fs::path& target) {
    struct stat st {};
    // Without this step a replaced file would get the mode of a fresh one. For a target with mode
    // 0100600 the mask leaves 0600, which goes onto the temporary file before it takes the name. A
    // target that does not exist keeps the mode that open gave.
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::fchmod(fd_.get(), st.st_mode & 07777) != 0) return std::unexpected(error_text(errno));
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the target's
    // name on a file with missing content.
    if (::fsync(fd_.get()) != 0) return std::unexpected(error_text(errno));
    // Closing can still report a write error, so it comes before the rename, while the old target
    // is untouched.
    if (auto ec = fd_.close()) return std::unexpected(ec.message());
    if (::rename(path_.c_str(), target.c_str()) != 0) return std::unexpected(error_text(errno));
    // From here path_ no longer names this object's file, and the destructor must not unlink
    // whatever may take that name later.
    done_ = true;
    // The rename itself survives a crash only once the folder is flushed;
    // the file is in place either way, so a failure here is not the save's.
    Fd dir(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) (void)::fsync(dir.get());
    return {};
  }

 private:
  TempFile(fs::path path, Fd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  fs::path path_;
  Fd fd_;
  // True once the file was renamed or the object was moved from; until then the destructor removes
  // the file.
  bool done_ = false;
};

// The fingerprint of exactly the flavor the writer will put on the clipboard.
std::expected<std::optional<self_write::Fingerprint>, std::string> written_fingerprint(
    const replay::ResolvedClipboardSnapshot& plan) {
  // The choice stays alive in this local because the view taken from it below may point into it.
  const auto choice = clipboard_native::portable::select_write(plan);
  if (!choice) return std::unexpected(choice.error());
  const std::string_view chosen = std::visit([](const auto& c) -> std::string_view {
    if constexpr (std::is_same_v<std::decay_t<decltype(c)>, clipboard_native::portable::TextChoice>) {
      return c.text;
    } else {
      return c.bytes;
    }
  }, *choice);
  // Compares address and length, not content: a flavor matches when the writer's choice is a view
  // of that flavor's own buffer. This needs no byte comparison and reads only the first item, so
  // the plan must have one.
  for (const auto& flavor : plan.items.front().flavors) {
    if (flavor.bytes.data() == chosen.data() && flavor.bytes.size() == chosen.size()) {
      // A snapshot of this one flavor is hashed, because the other flavors of the plan will not
      // reach the clipboard.
      replay::ResolvedClipboardSnapshot one;
      one.items.push_back(replay::ResolvedItem{{flavor}});
      return self_write::snapshot_fingerprint(one);
    }
  }
  // Reached when the chosen bytes are not one of the flavor buffers; the fingerprint then covers
  // the whole plan.
  return self_write::snapshot_fingerprint(plan);
}

// Decodes each valid escape once and copies everything else unchanged, a plus sign included. In
// "a%20b" the escape gives 2 * 16 + 0 = 32, a space, and the index skips the two digits. A cut-off
// "%4" or a non-hex "%zz" stays as written.
std::string percent_decode(std::string_view s) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool looks_like_url(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s.front()))) return false;
  for (char c : s) {
    if (c == ':') return true;
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

// Returns the bare error, which converts to a std::expected of whatever value type the caller
// returns.
std::unexpected<std::string> fail(std::string_view message) { return std::unexpected(std::string(message)); }

std::expected<std::string, std::string> preview_bytes(const fs::path& root, const save::LocalPreview& plan) {
  auto path = model::resolve_local_asset(root, plan.path);
  if (!path) return std::unexpected(path.error());
  Fd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(error_text(errno));
  struct stat st {};
  // The size is taken from the open descriptor, not the path, so it belongs to the same file that
  // is read below even if the path is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(error_text(errno));
  if (static_cast<std::uint64_t>(st.st_size) != plan.byte_length || plan.byte_length > kPreviewLimit) {
    return fail("Preview asset length does not match its manifest");
  }
  // The extra byte reveals growth past the limit. If the manifest says 8388608 and the file gains
  // a byte after the check, 8388609 bytes come back and the length test fails instead of returning
  // a truncated asset.
  auto bytes = read_up_to(fd.get(), kPreviewLimit + 1);
  if (!bytes) return bytes;
  if (bytes->size() != plan.byte_length) return fail("Preview asset changed while reading");
  return bytes;
}

std::expected<std::string, std::string> local_image_bytes(const fs::path& root, const std::string& handle) {
  auto path = img::local_handle_path(root, handle);
  if (!path) return std::unexpected(path.error());
  // The lookup has three outcomes: an error, a path, or success without a path, which means the
  // string is not a local handle.
  if (!*path) return fail("Invalid local image handle");
  auto bytes = img::read_image_bytes(**path);
  if (!bytes) return bytes;
  // Decoding serves only as a check. The original encoded bytes are returned, so the saved file
  // keeps its format.
  if (auto image = staged_image::decode_limited(*bytes); !image) return std::unexpected(image.error());
  return bytes;
}

}  // namespace

json::Result<SaveKind> read_save_kind(const json::Node& n) {
  auto index = json::read_unit_variant(n, kSaveKindWords);
  if (!index) return std::unexpected(std::move(index.error()));
  return *index == 0 ? SaveKind::Image : SaveKind::Text;
}

ClipboardBindings program_clipboard_bindings() {
  ClipboardBindings b;
  b.clipboard_root = [](shell::App& app) { return rich::clipboard_root(app.app_data_dir()); };
  b.write_snapshot = [](const replay::ResolvedClipboardSnapshot& plan) { return clipboard_native::write_snapshot(plan); };
  b.write_image_rgba = [](std::uint64_t w, std::uint64_t h, std::string px) {
    return clipboard_native::write_image_rgba(w, h, std::move(px));
  };
  b.hide_window = [](shell::App& app) { return commands::hide_window(app); };
  b.paste = [] { return autopaste::paste_from_clipboard(); };
  b.transfer = https_asset_transfer();
  b.dialogs = [](shell::App& app) { return shell::dialog::gtk_provider(app); };
  return b;
}

WriteReply write_clipboard_item(const model::ClipboardContent& content, model::ReplayMode mode, shell::App& app,
                                const ClipboardBindings& b) {
  auto root = b.clipboard_root(app);
  if (!root) return std::unexpected(root.error());
  auto& state = app.state<state::AppState>();

  // A plain image in Original mode is written as decoded pixels. Content with rich data, any other
  // mode, or no image goes through resolve_snapshot below.
  if (mode == model::ReplayMode::Original && !content.rich_content && content.image) {
    const std::string& image = *content.image;
    // Runs before the reference is used for either a file read or a download.
    if (auto r = save::reject_image_reference(image); !r) return std::unexpected(r.error());
    auto local = img::local_handle_path(*root, image);
    if (!local) return std::unexpected(local.error());
    std::string bytes;
    // No path here means the reference is not a local handle, so it is downloaded instead.
    if (*local) {
      auto read = img::read_image_bytes(**local);
      if (!read) return std::unexpected(read.error());
      bytes = std::move(*read);
    } else {
      fetch::BufferWriter writer(bytes);
      auto got = b.transfer->download(image, writer);
      if (!got) return std::unexpected(got.error());
    }
    auto decoded = staged_image::decode_limited(bytes);
    if (!decoded) return std::unexpected(decoded.error());
    // Must be computed before the write, because the pixels are moved into that call. Width and
    // height are part of the hash, so equal pixel bytes in another shape are told apart.
    const auto fingerprint = self_write::image_hash(decoded->width, decoded->height, decoded->pixels);

    // Taken only now, so that a slow download or decode does not hold up others who need the
    // clipboard. It stays held until return: nobody else holding this lock can run between the
    // write and the remembering of its fingerprint.
    auto guard = state.clipboard->lock();
    if (!guard) return fail(state::kClipboardUnavailable);
    // A failed write returns before anything is remembered, so no fingerprint stands for content
    // that never got there.
    if (auto w = b.write_image_rgba(decoded->width, decoded->height, std::move(decoded->pixels)); !w) {
      return std::unexpected(w.error());
    }
    (*guard)->self_writes.remember(fingerprint, self_write::Clock::now());
    return model::ClipboardWriteResult{model::Fidelity::Plain, {}};
  }

  auto plan = replay::resolve_snapshot(content, mode, *root);
  if (!plan) return std::unexpected(plan.error());
  // Computed before the lock is taken; it also fails early when the writer would find nothing it
  // can write.
  auto fingerprint = written_fingerprint(*plan);
  if (!fingerprint) return std::unexpected(fingerprint.error());

  auto guard = state.clipboard->lock();
  if (!guard) return fail(state::kClipboardUnavailable);
  if (auto w = b.write_snapshot(*plan); !w) return std::unexpected(w.error());
  // The fingerprint is optional: without one the write still succeeds and nothing is remembered.
  if (*fingerprint) (*guard)->self_writes.remember(**fingerprint, self_write::Clock::now());
  return model::ClipboardWriteResult{plan->fidelity, std::move(plan->missing_types)};
}

WriteReply select_clipboard_item(const model::ClipboardContent& content, model::ReplayMode mode, shell::App& app,
                                 const ClipboardBindings& b) {
  auto written = write_clipboard_item(content, mode, app, b);
  if (!written) return written;
  bool paste_on_select = false;
  {
    // The setting is copied out in its own scope, so the state lock is released before the window
    // is hidden and the paste runs.
    auto guard = app.state<state::AppState>().inner->lock();
    if (!guard) return fail(state::kClipboardUnavailable);
    paste_on_select = (*guard)->paste_on_select;
  }
  if (!paste_on_select) return written;
  // Hiding comes first, because the paste is meant for the destination app and not for this
  // window. If hiding fails, the command is rejected although the clipboard already holds the
  // item.
  if (auto hidden = b.hide_window(app); !hidden) return std::unexpected(hidden.error());
  // The message says that the copy worked, since the clipboard is not rolled back and a manual
  // paste is still possible.
  if (auto pasted = b.paste(); !pasted) {
    return std::unexpected("Copied to clipboard, but automatic paste failed: " + pasted.error() +
                           ". Paste manually in the destination app.");
  }
  return written;
}

std::expected<fs::path, std::string> chosen_save_path(const fs::path& answer) {
  const std::string& text = answer.native();
  fs::path path = answer;
  // A path starting with '/' is taken literally, so a percent sign in a real file name is not
  // decoded.
  if (!text.starts_with('/') && looks_like_url(text)) {
    const auto url = base::url::parse(text);
    // Only file URLs without a host or with "localhost" name a path on this machine.
    if (!url || url->scheme != "file" || (url->host && !url->host->empty() && *url->host != "localhost")) {
      return fail("URL is not a valid path");
    }
    std::string joined;
    for (const auto& segment : url->path) joined += "/" + percent_decode(segment);
    // A URL without segments means the root folder, which the file name test below then refuses.
    if (joined.empty()) joined = "/";
    path = joined;
  }
  // Applies to both kinds of answer. A trailing slash leaves no file name, and a NUL, which "%00"
  // decodes to, would cut the path short in the system calls that take C strings.
  if (!path.is_absolute() || !path.has_filename() || path.native().find('\0') != std::string::npos) {
    return fail("The save dialog returned an unusable path");
  }
  return path;
}

std::expected<void, std::string> write_save_plan(const save::SavePlan& plan, const fs::path& target, shell::App& app,
                                                 const ClipboardBindings& b) {
  // A remote image is streamed into the temporary file rather than into memory, then read back by
  // path and decoded. Only a download that proves to be an acceptable image replaces the target.
  if (const auto* remote = std::get_if<save::RemoteImage>(&plan)) {
    auto tmp = TempFile::create_beside(target);
    if (!tmp) return std::unexpected(tmp.error());
    fetch::FileWriter writer(tmp->fd(), tmp->path());
    auto got = b.transfer->download(remote->url, writer);
    if (!got) return std::unexpected("Failed to download image: " + got.error());
    // Brings out late write errors before the file is read back; commit flushes again, after it
    // may have changed the mode.
    if (::fsync(tmp->fd()) != 0) return std::unexpected(error_text(errno));
    auto bytes = img::read_image_bytes(tmp->path());
    if (!bytes) return std::unexpected(bytes.error());
    if (auto image = staged_image::decode_limited(*bytes); !image) return std::unexpected(image.error());
    return tmp->commit(target);
  }

  // The other plans have their bytes complete and checked before a temporary file exists, so a bad
  // source never touches the target's folder.
  std::string bytes;
  if (const auto* text = std::get_if<save::Text>(&plan)) {
    bytes = text->text;
  } else {
    auto root = b.clipboard_root(app);
    if (!root) return std::unexpected(root.error());
    // Relies on LocalImage and LocalPreview being the only kinds left. A further kind in SavePlan
    // needs its own branch, or std::get throws.
    auto read = std::holds_alternative<save::LocalImage>(plan)
                    ? local_image_bytes(*root, std::get<save::LocalImage>(plan).handle)
                    : preview_bytes(*root, std::get<save::LocalPreview>(plan));
    if (!read) return std::unexpected(read.error());
    bytes = std::move(*read);
  }
  auto tmp = TempFile::create_beside(target);
  if (!tmp) return std::unexpected(tmp.error());
  if (auto w = write_all(tmp->fd(), bytes); !w) return w;
  return tmp->commit(target);
}

std::expected<bool, std::string> save_to_file(const model::ClipboardContent& content, SaveKind kind, shell::App& app,
                                              const ClipboardBindings& b) {
  // This first plan is thrown away; it only refuses content that cannot be saved before the user
  // is asked for a path.
  if (auto planned = save::plan_save(content); !planned) return std::unexpected(planned.error());
  shell::dialog::SaveFilter filter =
      kind == SaveKind::Image
          ? shell::dialog::SaveFilter{"Image", {"*.png", "*.jpg", "*.jpeg", "*.gif", "*.webp", "*.bmp", "*.ico"}}
          : shell::dialog::SaveFilter{"Text", {"*.txt", "*.md", "*.html", "*.css", "*.js", "*.json", "*.xml", "*.csv"}};
  // Holds the thread until the user answers, so this function belongs on the blocking pool.
  auto answer = b.dialogs(app)->save_blocking("", {std::move(filter)});
  if (!answer) return std::unexpected(answer.error());
  // An empty answer is a cancelled dialog, reported as false and not as an error.
  if (!*answer) return false;
  auto target = chosen_save_path(**answer);
  if (!target) return std::unexpected(target.error());
  auto plan = save::plan_save(content);
  if (!plan) return std::unexpected(plan.error());
  if (auto w = write_save_plan(*plan, *target, app, b); !w) return std::unexpected(w.error());
  return true;
}

std::expected<fs::path, uploads::UploadError> upload_source_path(shell::App& app, std::string_view source,
                                                                 const ClipboardBindings& b) {
  // Lookup failures of every sort are reported as this one kind, so the caller does not learn the
  // detail.
  const uploads::UploadError unsupported{uploads::UploadError::Kind::UnsupportedSource};
  auto root = b.clipboard_root(app);
  if (!root) return std::unexpected(unsupported);
  auto path = img::local_handle_path(*root, source);
  // The sealed lookup is tried only when the first one succeeded without finding a path; an error
  // there is final.
  if (path && !*path) path = img::sealed_handle_path(*root, source);
  if (!path || !*path) return std::unexpected(unsupported);
  return std::move(**path);
}

std::expected<std::uint64_t, uploads::UploadError> describe_clipboard_asset(std::string_view source,
                                                                            shell::App& app,
                                                                            const ClipboardBindings& b) {
  auto path = upload_source_path(app, source, b);
  if (!path) return std::unexpected(path.error());
  struct stat st {};
  // Reads the size from the file's metadata without opening it. The upload cap is not applied
  // here.
  if (::stat(path->c_str(), &st) != 0) {
    return std::unexpected(uploads::UploadError{uploads::UploadError::Kind::UnsupportedSource});
  }
  return static_cast<std::uint64_t>(st.st_size);
}

uploads::UploadPolicy clipboard_upload_policy() {
  // Keeps just the host rule of the S3 fetch policy, in shared storage that outlives the temporary
  // policy object.
  auto rule = std::make_shared<const fetch::HostRule>(fetch::FetchPolicy::s3().host_rule);
  return uploads::UploadPolicy{std::move(rule), {"if-none-match", "content-length"}, kUploadCap, true};
}

std::expected<std::uint64_t, uploads::UploadError> upload_clipboard_asset(std::string_view source,
                                                                          uploads::UploadTicket ticket, shell::App& app,
                                                                          const ClipboardBindings& b) {
  // The inner function joins the lookup and the transfer into one result, so a failure of either
  // is logged in one place.
  auto sent = [&]() -> std::expected<std::uint64_t, uploads::UploadError> {
    auto path = upload_source_path(app, source, b);
    if (!path) return std::unexpected(path.error());
    return b.transfer->put_file(clipboard_upload_policy(), ticket, *path);
  }();
  if (!sent) {
    kLog.warn("Clipboard asset upload failed: " + sent.error().text());
    return sent;
  }
  kLog.info("Uploaded clipboard asset: " + std::to_string(*sent) + " bytes");
  return sent;
}

namespace {

using shell::Invocation;

void reject_args(Invocation& inv, const std::string& message) { inv.reject(shell::Value(message)); }

// One non-string value fails the whole map. Names are compared exactly: a repeated name keeps the
// later value, while "Range" and "range" would be two entries.
json::Result<std::map<std::string, std::string>> read_headers(const json::Node& n) {
  if (!n.is_object()) return std::unexpected(n.error(json::invalid_type(n.value(), "a map")));
  std::map<std::string, std::string> out;
  for (std::size_t i = 0; i < n.size(); ++i) {
    auto v = json::read_string(n.member(i));
    if (!v) return std::unexpected(std::move(v.error()));
    out.insert_or_assign(n.key(i), std::move(*v));
  }
  return out;
}

using Writer = WriteReply (*)(const model::ClipboardContent&, model::ReplayMode, shell::App&, const ClipboardBindings&);

// Shared by recopy and select, which differ only in the writer passed in. Arguments are read
// before inv is moved into run_blocking, so a bad one is rejected without using the pool. The job
// owns the parsed content and a share of the bindings, as this function returns before the job has
// finished.
void write_command(Invocation inv, std::shared_ptr<const ClipboardBindings> b, Writer writer) {
  auto content = json::required_arg(inv.json(), "copiedContent", model::read_clipboard_content);
  if (!content) return reject_args(inv, content.error());
  auto mode = json::required_arg(inv.json(), "mode", model::read_replay_mode);
  if (!mode) return reject_args(inv, mode.error());
  run_blocking(std::move(inv), [b, writer, content = std::move(*content), mode = *mode](
                                   shell::App& app) -> std::expected<shell::Value, std::string> {
    auto r = writer(content, mode, app, *b);
    if (!r) return std::unexpected(r.error());
    return model::to_json(*r);
  });
}

}  // namespace

void register_clipboard_commands(CommandRouter& router, ClipboardBindings bindings) {
  // Each handler and each queued job holds a share, so the bindings live as long as the last of
  // them; being const, they can be read by several jobs at once.
  auto b = std::make_shared<const ClipboardBindings>(std::move(bindings));
  router.register_handler("recopy_clipboard_item",
                          [b](Invocation inv) { write_command(std::move(inv), b, write_clipboard_item); });
  router.register_handler("select_clipboard_item",
                          [b](Invocation inv) { write_command(std::move(inv), b, select_clipboard_item); });
  router.register_handler("save_to_file", [b](Invocation inv) {
    auto content = json::required_arg(inv.json(), "copiedContent", model::read_clipboard_content);
    if (!content) return reject_args(inv, content.error());
    auto kind = json::required_arg(inv.json(), "kind", read_save_kind);
    if (!kind) return reject_args(inv, kind.error());
    run_blocking(std::move(inv), [b, content = std::move(*content), kind = *kind](
                                     shell::App& app) -> std::expected<shell::Value, std::string> {
      auto r = save_to_file(content, kind, app, *b);
      if (!r) return std::unexpected(r.error());
      return shell::Value(*r);
    });
  });
  router.register_handler("describe_clipboard_asset", [b](Invocation inv) {
    auto source = json::required_arg(inv.json(), "source", json::read_string);
    if (!source) return reject_args(inv, source.error());
    run_blocking(std::move(inv), [b, source = std::move(*source)](
                                     shell::App& app) -> std::expected<shell::Value, std::string> {
      auto r = describe_clipboard_asset(source, app, *b);
      // The caller gets the short code; the full text of a failed upload goes to the log in
      // upload_clipboard_asset.
      if (!r) return std::unexpected(r.error().code());
      return shell::Value(*r);
    });
  });
  router.register_handler("upload_clipboard_asset", [b](Invocation inv) {
    auto source = json::required_arg(inv.json(), "source", json::read_string);
    if (!source) return reject_args(inv, source.error());
    uploads::UploadTicket ticket;
    auto url = json::required_arg(inv.json(), "url", json::read_string);
    if (!url) return reject_args(inv, url.error());
    auto content_type = json::required_arg(inv.json(), "contentType", json::read_string);
    if (!content_type) return reject_args(inv, content_type.error());
    auto headers = json::required_arg(inv.json(), "headers", read_headers);
    if (!headers) return reject_args(inv, headers.error());
    auto max_bytes = json::required_arg(inv.json(), "maxBytes", json::read_u64);
    if (!max_bytes) return reject_args(inv, max_bytes.error());
    // Built only after all four fields parsed, so a partly filled ticket never reaches the
    // transfer.
    ticket = uploads::UploadTicket{std::move(*url), std::move(*content_type), std::move(*headers), *max_bytes};
    run_blocking(std::move(inv), [b, source = std::move(*source), ticket = std::move(ticket)](
                                     shell::App& app) -> std::expected<shell::Value, std::string> {
      auto r = upload_clipboard_asset(source, ticket, app, *b);
      if (!r) return std::unexpected(r.error().code());
      return shell::Value(*r);
    });
  });
  router.register_handler("hide_window", [b](Invocation inv) {
    run_blocking(std::move(inv), [b](shell::App& app) -> std::expected<shell::Value, std::string> {
      auto r = b->hide_window(app);
      if (!r) return std::unexpected(r.error());
      // Success carries no data, so the command resolves with null.
      return shell::Value(nullptr);
    });
  });
}

}  // namespace tandrill::commands
