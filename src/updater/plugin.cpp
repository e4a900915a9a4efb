/*
 * Finds, downloads and installs a new application image, and exposes those steps as shell commands
 * that run on a blocking pool over one shared Updater. check() turns the fetched manifest into an
 * Update, download() streams its file to disk while hashing it and verifies the hash against the
 * signature, and install() hashes the file again while copying it beside the current image, then
 * renames the copy into place. Between commands the page holds updates and downloads by resource
 * id. Releasing an update sets its cancelled flag, which the curl callbacks poll. The clean-up
 * must run before the first download, because it empties the downloads folder.
 */
#include "updater/plugin.hpp"

#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "tandrill/base/base64.hpp"
#include "tandrill/base/json.hpp"
#include "tandrill/base/log.hpp"
#include "tandrill/base/pool.hpp"
#include "tandrill/base/url.hpp"
#include "tandrill/shell/args.hpp"
#include "commands/asset_transfer.hpp"
#include "context/context.hpp"
#include "updater/updater.hpp"

namespace tandrill::updater {

namespace fs = std::filesystem;
namespace json = base::json;

constexpr std::string_view kLog = "tandrill::updater";

// Must stay in step with the platform keys in read_manifest() and the comparison in check(). A
// build for any other architecture than aarch64 reports x86_64.
std::string_view this_platform() {
#if defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-x86_64";
#endif
}

// The file name is empty when no temporary file could be created, and keep is set once install()
// has removed the file itself.
Download::~Download() {
  if (!keep && !file.empty()) ::unlink(file.c_str());
}

namespace {

std::string sys_error(int err) { return std::strerror(err); }

std::string install_error(int err, const fs::path& path) {
  return "Could not install the update: " + sys_error(err) + " at " + json::quote(path.string());
}

// Closes the descriptor on every return path. Copying is deleted because two owners would close
// the same number twice, the second time perhaps after it was reused.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// A temporary file that is unlinked unless it is kept.
struct TempFile {
  fs::path path;
  bool keep = false;
  ~TempFile() {
    if (!keep && !path.empty()) ::unlink(path.c_str());
  }
};

// A write may take only part of the bytes: if 4096 of 10000 go out, the loop goes on with the
// remaining 5904. An interrupted call is repeated. On false, errno still holds the cause, which
// callers put in their message.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    auto n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// ---------------------------------------------------------------------------
// The manifest.

struct Entry {
  std::string url;
  std::uint64_t size = 0;
  std::string signature;
};

// Both platform entries are optional, so a manifest that lacks one still parses; check() reports
// the gap only if this build needs that entry.
struct Manifest {
  std::string version;
  std::optional<std::string> pub_date;
  std::optional<std::string> notes;
  std::optional<Entry> x86_64;
  std::optional<Entry> aarch64;
};

// Refuses a version that does not parse, which is what lets check() dereference the parsed version
// later without testing it.
json::Result<std::string> read_version(const json::Node& n) {
  auto s = json::read_string(n);
  if (!s) return s;
  if (!parse_semver(*s)) return std::unexpected(n.error(json::invalid_value(n.value(), "a semantic version")));
  return s;
}

json::Result<Entry> read_entry(const json::Node& n) {
  static const json::Record<Entry> record{
      "struct PlatformEntry",
      {json::field("url", &Entry::url, json::read_string), json::field("size", &Entry::size, json::read_u64),
       json::field("signature", &Entry::signature, json::read_string)},
      false};
  return record.read(n);
}

// The records are static, so they are built on the first call and reused by later ones.
json::Result<Manifest> read_manifest(const json::Node& n) {
  static const json::Record<Manifest> platforms_record{
      "a map",
      {json::field("linux-x86_64", &Manifest::x86_64, read_entry, json::Presence::Optional),
       json::field("linux-aarch64", &Manifest::aarch64, read_entry, json::Presence::Optional)},
      false};
  static const json::Record<Manifest> record{
      "struct Manifest",
      {json::field("version", &Manifest::version, read_version),
       json::field("pub_date", &Manifest::pub_date, json::read_string, json::Presence::Optional),
       json::field("notes", &Manifest::notes, json::read_string, json::Presence::Optional),
       json::Field<Manifest>{"platforms", json::Presence::Required,
                             [](const json::Node& p, Manifest& m) -> json::Result<void> {
                               // The nested platforms map has no struct of its own: its entries
                               // land in the same Manifest. The half-filled value is moved in and
                               // back out so that fields read before this one survive.
                               auto read = platforms_record.read(p, std::move(m));
                               if (!read) return std::unexpected(std::move(read.error()));
                               m = std::move(*read);
                               return {};
                             }}},
      false};
  return record.read(n);
}

// ---------------------------------------------------------------------------
// HTTP.

struct Exchange {
  CURL* easy = nullptr;
  std::string body;
  std::size_t limit = 0;
  bool too_large = false;
};

// Caps the body in memory. With a limit of 65536, a body of exactly that size passes and one more
// byte sets too_large. Returning fewer bytes than were offered makes curl abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  if (x->body.size() + n > x->limit) {
    x->too_large = true;
    return 0;
  }
  x->body.append(data, n);
  return n;
}

// An agent with the shared settings, without content decoding: the bytes
// counted and hashed are those the server sent.
std::optional<uploads::Agent> plain_agent(const uploads::Seams& seams) {
  auto a = uploads::agent(seams);
  // Null turns content decoding off, whereas an empty string would ask for every encoding curl
  // supports.
  if (a) curl_easy_setopt(a->get(), CURLOPT_ACCEPT_ENCODING, nullptr);
  return a;
}

// State shared by the curl callbacks of one download. The pointers are borrowed from download(),
// which stays inside curl_easy_perform() for as long as the callbacks can run.
struct Transfer {
  CURL* easy = nullptr;
  const Update* update = nullptr;
  const DownloadEvents* events = nullptr;
  int fd = -1;
  FileHash* hash = nullptr;
  // Body bytes accepted so far. It stays at or below the update's size, except after the too-long
  // failure, which ends the transfer.
  std::uint64_t received = 0;
  // Bytes written but not yet reported through the progress event.
  std::uint64_t pending = 0;
  std::chrono::steady_clock::time_point last_progress{};
  bool headers_done = false;
  // Set by a callback just before it aborts. download() prefers this text to curl's own code,
  // which would only say that a callback stopped the transfer.
  std::optional<std::string> failure;
};

// Reports the bytes gathered since the last event as one chunk, so the chunks add up to what was
// received. With nothing pending it sends no event and leaves the clock alone.
void flush_progress(Transfer& t) {
  if (t.pending == 0) return;
  if (t.events->progress) t.events->progress(t.pending);
  t.pending = 0;
  t.last_progress = std::chrono::steady_clock::now();
}

// Runs once the final response's headers are in: the status and the length
// are checked before any body byte is taken.
bool on_headers(Transfer& t) {
  t.headers_done = true;
  long status = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 300 && status < 400) {
    t.failure = std::string(kRedirect);
    return false;
  }
  if (status != 200) {
    t.failure = "The update download failed with HTTP status " + std::to_string(status);
    return false;
  }
  // The length stays at -1 when the server sends none. The check is then skipped, started receives
  // no length, and the byte count in transfer_body() and download() has to catch a wrong size.
  curl_off_t length = -1;
  curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length >= 0 && static_cast<std::uint64_t>(length) != t.update->size) {
    t.failure = std::string(kLengthMismatch);
    return false;
  }
  if (t.events->started)
    t.events->started(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt);
  // Starts the progress interval here, so the first event comes at the earliest 100 ms after the
  // headers.
  t.last_progress = std::chrono::steady_clock::now();
  return true;
}

// curl passes one header line per call, and the blank line marks the end of a header block.
// Returning 0 for that line aborts the transfer before any of the body is written.
std::size_t transfer_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    // An interim 1xx response is followed by the real one.
    if (status >= 100 && status < 200) return n;
    if (!on_headers(*t)) return 0;
  }
  return n;
}

std::size_t transfer_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // Covers a body that arrives without a blank header line having been seen, so the status and
  // length are still checked first.
  if (!t->headers_done && !on_headers(*t)) return 0;
  if (t->update->cancelled.load()) {
    t->failure = std::string(kCancelled);
    return 0;
  }
  // Taking one byte past the size is enough to know the body is too long.
  std::size_t take = n;
  // For a size of 100 with 90 bytes received, room is 11. A chunk of 20 is cut to 11, the total of
  // 101 exceeds 100, and the download fails without writing any of that chunk. Since received is
  // at most size here, room is at least 1 and the subtraction cannot wrap.
  const std::uint64_t room = t->update->size + 1 - t->received;
  if (take > room) take = static_cast<std::size_t>(room);
  std::string_view bytes(data, take);
  if (t->received + take > t->update->size) {
    t->received += take;
    t->failure = std::string(kTooLong);
    return 0;
  }
  if (!write_all(t->fd, bytes)) {
    t->failure = "Could not save the update: " + sys_error(errno);
    return 0;
  }
  // Hashes the bytes only after they are written, in file order, so the hash describes the content
  // of the file.
  t->hash->update(bytes);
  t->received += take;
  t->pending += take;
  // Limits progress events to about one per 100 ms, however small the chunks are. The remainder is
  // flushed at the end of download().
  if (std::chrono::steady_clock::now() - t->last_progress >= std::chrono::milliseconds(100)) flush_progress(*t);
  return n;
}

// curl calls this even while no data arrives, so a cancel also takes effect during a stall, when
// transfer_body() is not running. A non-zero result aborts the transfer.
int transfer_tick(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->update->cancelled.load()) {
    t->failure = std::string(kCancelled);
    return 1;
  }
  return 0;
}

// Returns 0, meaning no failure, when no hook is set.
int fail_at(const Settings& s, InstallStep step) { return s.fail_install_at ? s.fail_install_at(step) : 0; }

// Matches the names install() gives its temporary copies: for an image called App, a file such as
// .App.update-a1B2c3. The template there and this prefix must change together.
bool starts_with_update_prefix(std::string_view name, std::string_view image) {
  const std::string prefix = "." + std::string(image) + ".update-";
  return name.starts_with(prefix);
}

}  // namespace

// ---------------------------------------------------------------------------

Updater::Updater(Settings settings) : settings_(std::move(settings)) {
  // A key that cannot be read does not stop construction. The reason is stored and check() returns
  // it; an empty key text leaves both members unset, which check() reports as having no signing
  // key.
  if (!settings_.pubkey.empty()) {
    auto text = base::base64::decode(settings_.pubkey);
    auto key = text ? parse_public_key(*text)
                    : std::expected<PublicKey, std::string>(std::unexpected(std::string("The update signing key is not valid base64")));
    if (key)
      key_ = *key;
    else
      key_error_ = key.error();
  }
  // host_ stays empty when the endpoint does not parse, and check() then refuses every download
  // address.
  if (auto u = base::url::parse(settings_.endpoint); u && u->host) host_ = *u->host;
  // Fills in both functions when the settings leave them unset, so the methods can call them
  // without testing for null.
  if (!settings_.appimage_kind) settings_.appimage_kind = [] { return updater::is_appimage(); };
  if (!settings_.appimage_path) settings_.appimage_path = []() -> std::optional<std::string> {
    const char* v = std::getenv("APPIMAGE");
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
}

std::expected<void, std::string> Updater::available() const {
  if (!settings_.appimage_kind()) return std::unexpected(std::string(kNotAvailable));
  return {};
}

std::expected<std::shared_ptr<Update>, std::string> Updater::check(std::chrono::milliseconds timeout) const {
  if (auto a = available(); !a) return std::unexpected(a.error());
  if (!key_) {
    if (!key_error_.empty()) return std::unexpected(key_error_);
    return std::unexpected(std::string(kNoSigningKey));
  }

  // Works on a copy, so one call's time-out does not leak into the shared settings.
  auto seams = settings_.seams;
  seams.exchange_timeout = timeout;
  // Connecting may not outlast the whole exchange: with a time-out of 2 s and a connect limit of
  // 10 s, the connect limit becomes 2 s.
  seams.connect_timeout = std::min(timeout, seams.connect_timeout.value_or(uploads::kConnectTimeout));
  auto agent = plain_agent(seams);
  if (!agent) return std::unexpected(std::string("The update check failed: libcurl could not start"));
  Exchange x;
  x.easy = agent->get();
  x.limit = kMaxManifestBytes;
  curl_easy_setopt(x.easy, CURLOPT_URL, settings_.endpoint.c_str());
  curl_easy_setopt(x.easy, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(x.easy, CURLOPT_WRITEDATA, &x);
  const CURLcode rc = curl_easy_perform(x.easy);
  // Must come before the test of rc: an oversized body also makes curl fail with a write error,
  // which would hide the real cause.
  if (x.too_large) return std::unexpected(std::string(kManifestInvalid) + "more than 65536 bytes");
  if (rc != CURLE_OK) return std::unexpected(std::string("The update check failed: ") + curl_easy_strerror(rc));
  long status = 0;
  curl_easy_getinfo(x.easy, CURLINFO_RESPONSE_CODE, &status);
  // No content means the server has no update to offer, so the result is null and not an error.
  if (status == 204) return std::shared_ptr<Update>();
  if (status >= 300 && status < 400) return std::unexpected(std::string(kRedirect));
  if (status != 200) return std::unexpected("The update check failed with HTTP status " + std::to_string(status));

  auto manifest = json::read_text(x.body, read_manifest);
  if (!manifest) return std::unexpected(std::string(kManifestInvalid) + manifest.error().to_string());
  const auto& platform = settings_.platform;
  // The conditional yields a copy of the chosen entry, and the const reference keeps that
  // temporary alive to the end of the function. A platform other than these two ends up with no
  // entry.
  const std::optional<Entry>& entry =
      platform == "linux-aarch64" ? manifest->aarch64 : (platform == "linux-x86_64" ? manifest->x86_64 : std::nullopt);
  if (!entry) return std::unexpected("The update manifest has no build for " + platform);

  // The file must come over https from the same host as the manifest, with no port or credentials
  // in the address. The test for an empty host_ refuses the entry when the endpoint had no usable
  // host to compare with.
  auto url = base::url::parse(entry->url);
  if (!url || url->scheme != "https" || !url->host || *url->host != host_ || host_.empty() || url->port ||
      url->has_credentials())
    return std::unexpected(std::string(kNotOnHost));
  // download() treats this size as the exact length of the file, so zero is refused here and the
  // upper bound limits how much it will write to disk.
  if (entry->size == 0 || entry->size > settings_.max_bytes)
    return std::unexpected(std::string(kManifestInvalid) + "invalid value: integer `" + std::to_string(entry->size) +
                           "`, expected a size from 1 to " + std::to_string(settings_.max_bytes) + " bytes");

  // Checks the signature text against the key before anything is downloaded. The verified
  // signature is kept in the Update, and download() later holds the file's hash against it.
  auto signature = verify_signature_text(*key_, entry->signature);
  if (!signature) return std::unexpected(signature.error());
  if (settings_.require_signed_version)
    if (auto v = check_signed_version(*signature, manifest->version, platform); !v) return std::unexpected(v.error());

  auto offered = parse_semver(manifest->version);
  auto current = parse_semver(settings_.current_version);
  if (!current) return std::unexpected("The running version " + settings_.current_version + " is not a semantic version");
  // An equal or older version gives null, just as a 204 does. When running 1.4.0, an offer of
  // 1.4.0 is logged and ignored, while 1.4.1 goes on.
  if (compare(*offered, *current) != std::strong_ordering::greater) {
    base::log::info(kLog, "Ignored update " + manifest->version + ": not newer than " + settings_.current_version);
    return std::shared_ptr<Update>();
  }

  // Static, so ids are unique across all Updater objects in the process. They start at 1, so a
  // Download still at its default update_id of 0 matches no update made here.
  static std::atomic<std::uint64_t> next_id{1};
  auto update = std::make_shared<Update>();
  update->id = next_id++;
  update->current_version = settings_.current_version;
  update->version = manifest->version;
  update->date = manifest->pub_date;
  update->notes = manifest->notes;
  // Stores the address as the parser writes it out, so what is fetched is the form that passed the
  // checks above.
  update->url = url->href();
  update->size = entry->size;
  update->signature = std::move(*signature);
  return update;
}

std::expected<std::shared_ptr<Download>, std::string> Updater::download(const std::shared_ptr<Update>& update,
                                                                        const DownloadEvents& events) const {
  if (auto a = available(); !a) return std::unexpected(a.error());
  if (!key_) return std::unexpected(std::string(kNoSigningKey));
  if (update->cancelled.load()) return std::unexpected(std::string(kCancelled));

  std::error_code ec;
  fs::create_directories(settings_.downloads, ec);
  if (ec) return std::unexpected("Could not save the update: " + ec.message());
  ::chmod(settings_.downloads.c_str(), 0700);
  // Created before the transfer so that it owns the file early: every error return below destroys
  // it and so deletes the partial file.
  auto download = std::make_shared<Download>();
  std::string tmpl = (settings_.downloads / "download-XXXXXX").string();
  // mkstemp() replaces the X characters inside the string, so tmpl holds the real file name
  // afterwards.
  Fd fd(::mkstemp(tmpl.data()));
  if (fd.fd < 0) return std::unexpected("Could not save the update: " + sys_error(errno));
  // Set only after mkstemp() has succeeded; on failure the name stays empty and the destructor has
  // nothing to unlink.
  download->file = tmpl;
  download->update_id = update->id;
  ::fchmod(fd.fd, 0600);

  auto seams = settings_.seams;
  seams.connect_timeout = settings_.download_connect_timeout;
  auto agent = plain_agent(seams);
  if (!agent) return std::unexpected(std::string("The update download failed: libcurl could not start"));
  FileHash hash;
  Transfer t;
  t.easy = agent->get();
  t.update = update.get();
  t.events = &events;
  t.fd = fd.fd;
  t.hash = &hash;
  CURL* e = t.easy;
  curl_easy_setopt(e, CURLOPT_URL, update->url.c_str());
  // Zero lifts the limit on total time, since a large image on a slow line may take hours. The
  // low-speed pair below ends a stalled transfer instead: by default, one under 1024 bytes per
  // second for 60 seconds.
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, 0L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, settings_.low_speed_limit);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings_.low_speed_time.count()));
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, transfer_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, transfer_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  // curl calls the progress function, and so transfer_tick(), only while this option is off.
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, transfer_tick);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
  const CURLcode rc = curl_easy_perform(e);
  if (t.failure) return std::unexpected(*t.failure);
  // Catches a cancel that arrived after the last callback had looked at the flag.
  if (update->cancelled.load()) return std::unexpected(std::string(kCancelled));
  // A connection that ends or breaks before the whole body is in.
  if (rc == CURLE_PARTIAL_FILE || rc == CURLE_RECV_ERROR || rc == CURLE_GOT_NOTHING ||
      (rc == CURLE_OK && t.received < update->size))
    return std::unexpected(std::string(kIncomplete));
  if (rc != CURLE_OK) return std::unexpected(std::string("The update download failed: ") + curl_easy_strerror(rc));
  // Forces the data to disk before the file counts as downloaded, which also brings out write
  // errors the system had deferred.
  if (::fsync(fd.fd) != 0) return std::unexpected("Could not save the update: " + sys_error(errno));
  // Reports what the 100 ms limit held back. The received count equals the update's size by now,
  // so the progress chunks add up to exactly that size.
  flush_progress(t);

  download->hash = hash.finish();
  // The signature covers the hash of the whole file, so it can be checked only now. On a mismatch
  // the file is deleted and finished is not sent, even though progress has already reached the
  // full size.
  if (auto v = verify_file_hash(*key_, update->signature, download->hash); !v) return std::unexpected(v.error());
  if (events.finished) events.finished();
  return download;
}

// Until the rename, the work is done on a temporary copy, so any earlier failure leaves the
// current image as it was and removes the copy.
std::expected<void, std::string> Updater::install(const Update& update, Download& download) const {
  if (auto a = available(); !a) return std::unexpected(a.error());
  // The hash was verified against one update's signature, so a download made for update 1 cannot
  // be installed as update 2.
  if (download.update_id != update.id) return std::unexpected(std::string(kNotThisUpdate));
  auto image = settings_.appimage_path();
  if (!image) return std::unexpected(std::string(kNotAvailable));
  const fs::path target = *image;

  struct stat st {};
  // lstat() does not follow links, so a symbolic link at the target is refused with EINVAL. The
  // rename below would replace the link itself and leave the file it points to unchanged.
  if (::lstat(target.c_str(), &st) != 0) return std::unexpected(install_error(errno, target));
  if (S_ISDIR(st.st_mode)) return std::unexpected(install_error(EISDIR, target));
  if (!S_ISREG(st.st_mode)) return std::unexpected(install_error(EINVAL, target));

  // With O_NOFOLLOW the open fails if the downloaded file has been replaced by a symbolic link.
  Fd in(::open(download.file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (in.fd < 0) return std::unexpected(install_error(errno, download.file));

  // A bare file name has an empty parent path, which stands for the current directory.
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  TempFile copy;
  // The copy goes into the target's own folder because rename() cannot move a file between file
  // systems, and the downloads folder may be on another one.
  std::string tmpl = (folder / ("." + target.filename().string() + ".update-XXXXXX")).string();
  Fd out(::mkstemp(tmpl.data()));
  if (out.fd < 0) return std::unexpected(install_error(errno, tmpl));
  copy.path = tmpl;

  FileHash hash;
  char buf[65536];
  while (true) {
    auto n = ::read(in.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(install_error(errno, download.file));
    }
    if (n == 0) break;
    std::string_view bytes(buf, static_cast<std::size_t>(n));
    // Asked before each chunk is written, so a test hook can let some chunks through and fail a
    // later one.
    if (int err = fail_at(settings_, InstallStep::Write); err != 0) return std::unexpected(install_error(err, copy.path));
    if (!write_all(out.fd, bytes)) return std::unexpected(install_error(errno, copy.path));
    hash.update(bytes);
  }
  // Compares the bytes actually copied with the hash verified in download(). This catches a file
  // that changed between the two steps or while it was being read.
  if (hash.finish() != download.hash) return std::unexpected(std::string(kChangedAfterCheck));
  // mkstemp() creates the copy with mode 0600, so without this the new image could not be
  // executed. The mask drops the file type bits: a mode of 0100755 becomes 0755.
  if (::fchmod(out.fd, st.st_mode & 07777) != 0) return std::unexpected(install_error(errno, copy.path));
  if (int err = fail_at(settings_, InstallStep::Fsync); err != 0) return std::unexpected(install_error(err, copy.path));
  // The content must reach the disk before the rename does; otherwise a power loss could leave the
  // image's name on an incomplete file.
  if (::fsync(out.fd) != 0) return std::unexpected(install_error(errno, copy.path));
  if (int err = fail_at(settings_, InstallStep::Rename); err != 0) return std::unexpected(install_error(err, target));
  // Replaces the image in one step: anyone opening the path gets either the old file or the new
  // one. A process running from the old image keeps its open file.
  if (::rename(copy.path.c_str(), target.c_str()) != 0) return std::unexpected(install_error(errno, target));
  // The temporary name no longer exists after the rename, so the destructor must not unlink it.
  copy.keep = true;
  // Syncing the folder makes the rename itself durable. A failure here is not reported, because
  // the new image is already in place.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd >= 0) ::fsync(dir.fd);
  // The new image is in place; the download has served.
  ::unlink(download.file.c_str());
  // The destructor has nothing left to delete. A second install with the same Download fails when
  // it opens the missing file.
  download.keep = true;
  base::log::info(kLog, "Installed update " + update.version);
  return {};
}

// Best effort: errors are swallowed, and a missing downloads folder simply ends the first loop.
void Updater::clean_up() const {
  std::error_code ec;
  // Removes every regular file and link directly in the folder, whatever its name, so nothing else
  // may be stored there. Subfolders are left alone.
  for (auto it = fs::directory_iterator(settings_.downloads, ec); !ec && it != fs::directory_iterator();
       it.increment(ec))
    if (it->is_regular_file(ec) || it->is_symlink(ec)) fs::remove(it->path(), ec);
  if (!settings_.appimage_kind()) return;
  auto image = settings_.appimage_path();
  // An empty path would give an empty image name, and the second loop would then search the
  // current directory for a meaningless prefix.
  if (!image || image->empty()) return;
  const fs::path target = *image;
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  const std::string name = target.filename().string();
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (starts_with_update_prefix(entry, name) && !it->is_directory(ec)) fs::remove(it->path(), ec);
  }
}

// ---------------------------------------------------------------------------
// The program's settings.

Settings program_settings(const shell::App& app) {
  Settings s;
  const auto entry = context::updater_entry();
  s.endpoint = entry.at("endpoints").at(0).get<std::string>();
  s.pubkey = entry.at("pubkey").get<std::string>();
  s.require_signed_version = entry.at("requireSignedVersion").get<bool>();
  s.max_bytes = context::update_max_bytes();
  s.current_version = app.package_info().version;
  if (auto cache = app.app_cache_dir()) s.downloads = *cache / "updates";
  s.seams = commands::transfer_seams_from_environment();
  return s;
}

// ---------------------------------------------------------------------------
// The shell commands.

namespace {

// A rid names any page resource, so the plugin trusts only pointers it made.
std::mutex g_resources_mutex;
// Holds the addresses of live UpdateResource objects, and g_downloads those of DownloadResource
// objects. Keeping the two apart lets find_resource() tell the types apart before it casts. Both
// are guarded by g_resources_mutex.
std::set<const void*> g_updates;
std::set<const void*> g_downloads;

struct UpdateResource {
  std::shared_ptr<Update> update;
  explicit UpdateResource(std::shared_ptr<Update> u) : update(std::move(u)) {
    std::lock_guard lock(g_resources_mutex);
    g_updates.insert(this);
  }
  ~UpdateResource() {
    // Releasing the update stops its download.
    update->cancelled = true;
    std::lock_guard lock(g_resources_mutex);
    g_updates.erase(this);
  }
};

// Keeps a finished download alive between the download and install commands. If the page releases
// it without installing, the last reference to the Download goes and its file is deleted.
struct DownloadResource {
  std::shared_ptr<Download> download;
  explicit DownloadResource(std::shared_ptr<Download> d) : download(std::move(d)) {
    std::lock_guard lock(g_resources_mutex);
    g_downloads.insert(this);
  }
  ~DownloadResource() {
    std::lock_guard lock(g_resources_mutex);
    g_downloads.erase(this);
  }
};

// The cast from an untyped pointer is valid only because the address was found in the set that
// belongs to T; the caller must pass the matching set. Holding res keeps the object alive, so its
// destructor cannot remove the address between the lookup and the cast.
template <class T>
std::shared_ptr<T> find_resource(const shell::Invocation& inv, std::uint32_t rid, const std::set<const void*>& ours) {
  auto res = inv.resource(rid);
  if (!res) return nullptr;
  std::lock_guard lock(g_resources_mutex);
  if (!ours.contains(res.get())) return nullptr;
  return std::static_pointer_cast<T>(res);
}

std::string invalid_rid(std::uint32_t rid) { return "resource id " + std::to_string(rid) + " is invalid"; }

// Turns "plugin:updater|check" into "check". Without a bar, find() returns npos, adding 1 wraps to
// 0, and the whole string comes back.
std::string short_name(const shell::Invocation& inv) {
  const auto& c = inv.command();
  return c.substr(c.find('|') + 1);
}

std::expected<std::uint32_t, std::string> rid_arg(const shell::Invocation& inv, std::string_view key) {
  return json::required_arg(inv.json(), key, json::read_u32);
}

// Each function captures its own copy of the channel, so the events do not depend on the caller's
// reference. The result of a send is dropped: a page that no longer listens does not stop the
// download.
DownloadEvents channel_events(const shell::Channel& channel) {
  DownloadEvents events;
  events.started = [channel](std::optional<std::uint64_t> length) {
    shell::Value data = shell::Value::object();
    data["contentLength"] = length ? shell::Value(*length) : shell::Value(nullptr);
    (void)channel.send({{"event", "Started"}, {"data", data}});
  };
  events.progress = [channel](std::uint64_t n) {
    (void)channel.send({{"event", "Progress"}, {"data", {{"chunkLength", n}}}});
  };
  events.finished = [channel] { (void)channel.send({{"event", "Finished"}}); };
  return events;
}

std::expected<shell::Value, std::string> run_check(const Updater& updater, shell::Invocation& inv) {
  auto timeout = json::optional_arg(inv.json(), "timeout", json::read_u64);
  if (!timeout) return std::unexpected(timeout.error());
  // A missing time-out means 30000 ms. Zero is refused along with anything above 120000, so
  // check() is given a finite, non-zero limit.
  const std::uint64_t ms = timeout->value_or(kDefaultCheckTimeout.count());
  if (ms < 1 || ms > static_cast<std::uint64_t>(kMaxCheckTimeout.count()))
    return std::unexpected(json::invalid_args(inv.command(), "timeout",
                                              "invalid value: integer `" + std::to_string(ms) +
                                                  "`, expected a time-out from 1 to 120000 ms"));
  auto found = updater.check(std::chrono::milliseconds(ms));
  if (!found) return std::unexpected(found.error());
  if (!*found) return shell::Value(nullptr);
  const auto& u = **found;
  // If the resource cannot be added, the temporary wrapper is destroyed, which also marks the
  // update as cancelled.
  auto rid = inv.add_resource(std::make_shared<UpdateResource>(*found));
  if (!rid) return std::unexpected(rid.error());
  return shell::Value{{"rid", *rid},
                      {"currentVersion", u.current_version},
                      {"version", u.version},
                      {"date", u.date ? shell::Value(*u.date) : shell::Value(nullptr)},
                      {"body", u.notes ? shell::Value(*u.notes) : shell::Value(nullptr)}};
}

// Hands the update back through the last parameter because download_and_install needs it again for
// the install step.
std::expected<std::shared_ptr<Download>, std::string> run_download(const Updater& updater, shell::Invocation& inv,
                                                                   std::shared_ptr<Update>& update) {
  auto rid = rid_arg(inv, "rid");
  if (!rid) return std::unexpected(rid.error());
  auto channel = inv.channel("onEvent");
  if (!channel) return std::unexpected(channel.error());
  // Only the update itself is kept: holding the resource would keep a close
  // of the rid from cancelling the download.
  {
    auto res = find_resource<UpdateResource>(inv, *rid, g_updates);
    if (!res) return std::unexpected(invalid_rid(*rid));
    update = res->update;
  }
  return updater.download(update, channel_events(*channel));
}

// Any name not matched below falls through to download_and_install. A command added to kCommands
// in plugin() therefore needs its own branch here.
std::expected<shell::Value, std::string> run(const Updater& updater, shell::Invocation& inv) {
  if (auto a = updater.available(); !a) return std::unexpected(a.error());
  const std::string name = short_name(inv);
  if (name == "check") return run_check(updater, inv);
  if (name == "download") {
    std::shared_ptr<Update> update;
    auto download = run_download(updater, inv, update);
    if (!download) return std::unexpected(download.error());
    auto rid = inv.add_resource(std::make_shared<DownloadResource>(*download));
    if (!rid) return std::unexpected(rid.error());
    return shell::Value(*rid);
  }
  if (name == "install") {
    auto update_rid = rid_arg(inv, "updateRid");
    if (!update_rid) return std::unexpected(update_rid.error());
    auto bytes_rid = rid_arg(inv, "bytesRid");
    if (!bytes_rid) return std::unexpected(bytes_rid.error());
    // These pointers are held until the install returns, so a page that closes either id meanwhile
    // cannot delete the file being copied.
    auto update = find_resource<UpdateResource>(inv, *update_rid, g_updates);
    if (!update) return std::unexpected(invalid_rid(*update_rid));
    auto bytes = find_resource<DownloadResource>(inv, *bytes_rid, g_downloads);
    if (!bytes) return std::unexpected(invalid_rid(*bytes_rid));
    if (auto r = updater.install(*update->update, *bytes->download); !r) return std::unexpected(r.error());
    return shell::Value(nullptr);
  }
  // download_and_install
  std::shared_ptr<Update> update;
  // No resource is registered for this download, so the page gets no id for it, and a failed
  // install deletes the file on return.
  auto download = run_download(updater, inv, update);
  if (!download) return std::unexpected(download.error());
  if (auto r = updater.install(*update, **download); !r) return std::unexpected(r.error());
  return shell::Value(nullptr);
}

struct PluginState {
  std::mutex mutex;
  std::shared_ptr<Updater> updater;
  std::function<Settings(const shell::App&)> make;

  // Makes the Updater on the first call and returns the same one afterwards. The lock keeps two
  // callers from each making their own.
  std::shared_ptr<Updater> get(const shell::App& app) {
    std::lock_guard lock(mutex);
    if (!updater) updater = std::make_shared<Updater>(make(app));
    return updater;
  }
};

}  // namespace

shell::Plugin plugin(std::function<Settings(const shell::App&)> settings) {
  auto state = std::make_shared<PluginState>();
  state->make = std::move(settings);
  shell::Plugin p;
  p.name = "updater";
  // Before any command can start a download, so the clean-up never meets a
  // file of this run.
  p.init = [state](shell::App& app) { state->get(app)->clean_up(); };
  p.handle = [state](shell::Invocation& inv) {
    // Compares full command names; returning false leaves any other command unhandled by this
    // plugin.
    static constexpr std::string_view kCommands[] = {"plugin:updater|check", "plugin:updater|download",
                                                     "plugin:updater|install", "plugin:updater|download_and_install"};
    if (std::find(std::begin(kCommands), std::end(kCommands), inv.command()) == std::end(kCommands)) return false;
    // Has to come before the move below, after which inv must not be used. The task owns the moved
    // invocation and answers it from the pool, because a download blocks its thread until the
    // transfer ends.
    auto updater = state->get(inv.app());
    auto moved = std::make_shared<shell::Invocation>(std::move(inv));
    (void)base::pool::blocking_pool().submit([updater, moved] {
      auto r = run(*updater, *moved);
      if (r)
        moved->resolve(*r);
      else
        moved->reject(r.error());
    });
    // Claims the command at once; the page gets its answer later, when the task resolves or
    // rejects.
    return true;
  };
  return p;
}

}  // namespace tandrill::updater
