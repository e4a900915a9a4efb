/*
 * Reads and writes the clipboard and the primary selection over Wayland or X11, names the
 * application holding the X11 clipboard, and presses key chords through XTEST. In a Wayland
 * environment that protocol is tried first, and an error leads on to X11 only if it reports
 * falls_back(). One-shot reads use a reader kept behind reader_mutex; writes use one
 * ClipboardHandle kept behind writer_mutex, because a selection's owner has to stay connected to
 * serve the data it offers. A failure in read_x11 or with_writer empties its slot, so the next
 * call connects afresh. Captured images pass size and header checks before they are decoded.
 */
#include "tandrill/clipboard_native/linux_clipboard.hpp"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <deque>
#include <mutex>

#include "tandrill/base/log.hpp"
#include "tandrill/base/siphash.hpp"
#include "tandrill/base/text.hpp"
#include "tandrill/copy_detection/image_limits.hpp"
#include "wayland_client.hpp"
#include "wayland_writer.hpp"
#include "x11_reader.hpp"
#include "x11_server.hpp"
#include "xcb_util.hpp"

namespace tandrill::clipboard_native::linux_clipboard {

namespace {

using x11::ReadError;

std::string size_message(std::string_view mime, std::size_t limit) {
  return "Clipboard " + std::string(mime) + " exceeds " + std::to_string(limit) + " bytes";
}

// The limit is used for Exceeds alone; the other kinds carry their wording in e.text, and two of
// them gain a prefix. The return after the switch answers for a kind outside the listed ones, so
// the function yields a string on every path.
std::string read_message(const ReadError& e, std::string_view mime, std::size_t limit) {
  switch (e.kind) {
    case ReadError::Kind::Unavailable: return "Clipboard unavailable: " + e.text;
    case ReadError::Kind::Failed: return "Clipboard read failed: " + e.text;
    case ReadError::Kind::NoAnswer:
    case ReadError::Kind::Unreadable: return e.text;
    case ReadError::Kind::Exceeds: return size_message(mime, limit);
    case ReadError::Kind::Refused: return e.text;
  }
  return e.text;
}

// The refusal of a capture-side read over its limit, naming what was
// refused, by how much and the limit; never any of the content.
std::string over_limit(std::string_view what, std::uint64_t size, bool exact, std::string_view unit,
                       std::uint64_t limit) {
  // With exact false the size is only a lower bound, as when a transfer was stopped early: size
  // 100 and limit 100 read as "is more than 100 bytes, over the limit of 100".
  return "Clipboard " + std::string(what) + " is " + (exact ? "" : "more than ") + std::to_string(size) + " " +
         std::string(unit) + ", over the limit of " + std::to_string(limit);
}

constexpr std::string_view kLogTarget = "tandrill_clipboard_native::linux_clipboard";

// Why an image is refused by its header alone: too many pixels or a zero
// side. Nothing while the header is incomplete or unknown, or when it is
// within the limit.
std::optional<std::string> image_header_refusal(std::string_view bytes) {
  // X11Handle::get_image also hands this function to the reader as a check on incoming data, which
  // is why a header that cannot be judged yet must give nothing instead of a refusal.
  const auto format = staged_image::guess_format(bytes);
  if (!format) return std::nullopt;
  const auto dims = staged_image::probe_dimensions(*format, bytes);
  if (!dims || copy_detection::image_limits::check_dimensions(dims->width, dims->height)) return std::nullopt;
  // A zero side is sorted out before the pixel count is worded, since the product would be 0 and
  // the message would claim that 0 pixels are over the limit.
  if (dims->width == 0 || dims->height == 0) {
    return std::string(copy_detection::image_limits::ImageLimitError::kText);
  }
  // One side is widened before multiplying: 70000 by 70000 is 4,900,000,000, which does not fit in
  // 32 bits.
  return over_limit("image", std::uint64_t(dims->width) * dims->height, true, "pixels",
                    copy_detection::image_limits::kMaxPixels);
}

// Decodes a captured image; an image refused by a limit is logged once with
// the reason, and is no image.
std::optional<staged_image::RgbaImage> decode_captured(std::string_view bytes) {
  // The tests run from cheapest to dearest: the byte count, then the header, then the full decode.
  // Wayland reads get their header check here, while X11 reads have already had one during the
  // transfer.
  if (bytes.size() > staged_image::kMaxEncodedBytes) {
    base::log::warn(kLogTarget, over_limit("image", bytes.size(), true, "bytes", staged_image::kMaxEncodedBytes));
    return std::nullopt;
  }
  if (auto refused = image_header_refusal(bytes)) {
    base::log::warn(kLogTarget, *refused);
    return std::nullopt;
  }
  // A decode failure is not logged, unlike the two refusals above; the caller just sees no image.
  auto image = staged_image::decode_limited(bytes);
  if (!image) return std::nullopt;
  return std::move(*image);
}

// The reader slot: X11 reads run one at a time, and a failed read leaves it
// empty so that the next read starts on a fresh connection.
std::mutex reader_mutex;
// Guarded by reader_mutex, which read_x11 holds for the whole read, so a slow selection owner
// makes other callers of read_x11 wait.
std::optional<x11::Reader> reader_slot;

std::expected<std::optional<std::string>, std::string> read_x11(std::string_view mime, std::size_t limit,
                                                                const EnvView& env) {
  std::lock_guard lock(reader_mutex);
  std::optional<x11::Reader> ctx;
  // The reader is taken out of the slot, not used in place. An early error return then destroys it
  // along with ctx, and only the two paths that finish a good exchange put it back.
  ctx.swap(reader_slot);
  if (!ctx) {
    auto made = x11::Reader::make(env);
    if (!made) return std::unexpected("Clipboard unavailable: " + made.error());
    ctx.emplace(std::move(*made));
  }
  const auto atom = ctx->intern(mime);
  if (!atom) return std::unexpected("Clipboard unavailable: " + atom.error());
  const auto offered = ctx->targets(ctx->atom_clipboard());
  if (!offered) return std::unexpected(read_message(offered.error(), mime, limit));
  // A format the owner does not offer is an ordinary answer, not a failure: the connection is
  // still in step, so the reader goes back to the slot before nothing is returned.
  if (std::find(offered->begin(), offered->end(), *atom) == offered->end()) {
    reader_slot = std::move(ctx);
    return std::nullopt;
  }
  auto value = ctx->load(ctx->atom_clipboard(), *atom, limit);
  if (!value) return std::unexpected(read_message(value.error(), mime, limit));
  reader_slot = std::move(ctx);
  // An empty value counts as no value. The reader is stored first, because the exchange itself
  // succeeded.
  if (value->empty()) return std::nullopt;
  return std::move(*value);
}

}  // namespace

// Three outcomes are kept apart: the bytes, nothing when the clipboard has no such format, and an
// error text. On Wayland the X11 path is reached only by an error that falls back; a timeout, an
// oversized value or a failed read is final there.
std::expected<std::optional<std::string>, std::string> read_format(std::string_view mime, std::size_t limit,
                                                                   const EnvView& env) {
  if (is_wayland(env)) {
    const std::string_view wanted[] = {mime};
    auto read = wayland::read_selection(env, Selection::Clipboard, wanted, limit, wayland::deadline_from_now());
    if (read) return std::move(read->bytes);
    const wayland::Error& e = read.error();
    if (e.nothing()) return std::nullopt;
    // No usable data control here: XWayland serves the same clipboard.
    if (!e.falls_back()) {
      if (e.kind == wayland::Error::Kind::NoAnswer) return std::unexpected(e.text);
      if (e.kind == wayland::Error::Kind::Exceeds) return std::unexpected(size_message(mime, limit));
      return std::unexpected("Clipboard read failed: " + e.text);
    }
  }
  return read_x11(mime, limit, env);
}

// ---------------------------------------------------------------- icons

std::vector<Icon> split_icons(std::span<const std::uint32_t> values) {
  // The values hold icons back to back, each a width, a height and width times height pixels. For
  // {1,1,p, 2,1,q,r} the first icon takes three values and the second starts at 3 with exactly two
  // left for its pixels. The spans point into the caller's values, which must outlive the result.
  std::vector<Icon> icons;
  std::size_t at = 0;
  while (values.size() - at >= 2) {
    const std::uint64_t w = values[at], h = values[at + 1];
    // Two 32-bit sides multiplied in 64 bits cannot overflow, so the comparison with what is left
    // holds even for absurd sizes.
    const std::uint64_t count = w * h;
    const std::size_t left = values.size() - at - 2;
    // A zero or cut-off icon ends the walk, since the start of the next one can no longer be
    // trusted; icons found before it are kept. Because count never exceeds left, at stays within
    // the size and the unsigned subtraction in the loop condition cannot wrap.
    if (count == 0 || count > left) break;
    icons.push_back(Icon{std::uint32_t(w), std::uint32_t(h), values.subspan(at + 2, std::size_t(count))});
    at += 2 + std::size_t(count);
  }
  return icons;
}

// Prefers the narrowest icon at least 64 wide, so that scaling to 64 loses little, and otherwise
// takes the widest. Widths 16, 128, 64, 256 give index 2; widths 16, 48, 32 give index 1. Height
// plays no part. Among equal widths the first wins in the wide case and the last in the other.
std::optional<std::size_t> choose_icon(const std::vector<Icon>& icons) {
  std::optional<std::size_t> narrowest_wide, widest;
  for (std::size_t i = 0; i < icons.size(); ++i) {
    const auto w = icons[i].width;
    if (w >= 64 && (!narrowest_wide || w < icons[*narrowest_wide].width)) narrowest_wide = i;
    if (!widest || w >= icons[*widest].width) widest = i;
  }
  return narrowest_wide ? narrowest_wide : widest;
}

// Gives nothing when the values hold no complete icon or the encoding fails. The output is 64 by
// 64 whatever the size or shape of the chosen icon.
std::optional<std::string> icon_png(std::span<const std::uint32_t> values) {
  const auto icons = split_icons(values);
  const auto chosen = choose_icon(icons);
  if (!chosen) return std::nullopt;
  const Icon& icon = icons[*chosen];
  staged_image::RgbaImage image{icon.width, icon.height, {}};
  image.pixels.resize(icon.argb.size() * 4);
  for (std::size_t i = 0; i < icon.argb.size(); ++i) {
    // Each value packs alpha, red, green and blue from the top byte down, while the image wants
    // the bytes red, green, blue, alpha: 0x80112233 becomes 11 22 33 80. Shifting makes this
    // independent of the machine's byte order.
    const std::uint32_t p = icon.argb[i];
    image.pixels[i * 4 + 0] = static_cast<char>((p >> 16) & 0xFF);
    image.pixels[i * 4 + 1] = static_cast<char>((p >> 8) & 0xFF);
    image.pixels[i * 4 + 2] = static_cast<char>(p & 0xFF);
    image.pixels[i * 4 + 3] = static_cast<char>(p >> 24);
  }
  const auto scaled = staged_image::resize_triangle(image, 64, 64);
  auto png = staged_image::encode_png(64, 64, scaled.pixels);
  if (!png) return std::nullopt;
  return std::move(*png);
}

// ---------------------------------------------------------------- owner

namespace {

// The owner's icon is scaled and encoded on every capture, and an
// application keeps its icon: the last few conversions are kept, keyed by a
// hash of the icon property's values, so a copy from a known application
// costs a hash instead of a resize and a PNG encoding.
std::optional<std::string> cached_icon_png(std::span<const std::uint32_t> values) {
  // Entries leave in order of insertion. A hit does not move its entry forward, so an icon in
  // steady use is still converted again after 16 newer ones.
  constexpr std::size_t kKept = 16;
  struct Entry {
    std::uint64_t hash;
    std::size_t count;
    // A failed conversion is stored too, as an empty png, so a broken icon is not tried again
    // while its entry lasts.
    std::optional<std::string> png;
  };
  static std::mutex mutex;
  static std::deque<Entry> kept;
  auto h = base::siphash::sip13_zero();
  h.write(values.data(), values.size_bytes());
  const std::uint64_t hash = h.finish();
  {
    // The lock is released between lookup and insertion so that the resize and encoding do not
    // hold up other callers. Two threads meeting the same new icon may both convert it and store
    // equal entries; the lookup takes the first.
    std::lock_guard lock(mutex);
    for (const auto& e : kept)
      if (e.hash == hash && e.count == values.size()) return e.png;
  }
  auto png = icon_png(values);
  std::lock_guard lock(mutex);
  kept.push_front(Entry{hash, values.size(), png});
  if (kept.size() > kKept) kept.pop_back();
  return png;
}

}  // namespace

// Answers for X11 only, and gives nothing whenever the chain from selection owner to a listed
// window to its class name breaks. A missing icon does not break it: the name is then returned
// alone.
std::optional<Owner> owner(const EnvView& env) {
  if (is_wayland(env)) return std::nullopt;
  auto conn = xcb::Connection::open(env);
  if (!conn) return std::nullopt;
  xcb_connection_t* c = conn->get();
  const auto clipboard = conn->intern("CLIPBOARD");
  if (!clipboard) return std::nullopt;
  xcb::Reply<xcb_get_selection_owner_reply_t> sel(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, *clipboard), nullptr));
  if (!sel || sel->owner == XCB_NONE) return std::nullopt;
  const xcb_screen_t* screen = conn->screen();
  if (screen == nullptr) return std::nullopt;
  const auto client_list = conn->intern("_NET_CLIENT_LIST");
  if (!client_list) return std::nullopt;
  xcb::Reply<xcb_get_property_reply_t> clients(xcb_get_property_reply(
      c, xcb_get_property(c, 0, screen->root, *client_list, XCB_ATOM_WINDOW, 0, 4096), nullptr));
  if (!clients || clients->format != 32) return std::nullopt;
  // The window that owns a selection is often a hidden helper absent from the client list, so
  // windows are matched by client instead. X gives each client its own high bits in resource ids:
  // with a mask of 0x1fffff, 0x02a00007 and 0x02a00015 both reduce to 0x02a00000 and belong
  // together. The first listed match is used.
  const std::uint32_t mask = xcb_get_setup(c)->resource_id_mask;
  const auto* windows = static_cast<const xcb_window_t*>(xcb_get_property_value(clients.get()));
  const int count = xcb_get_property_value_length(clients.get()) / 4;
  const auto match = std::find_if(windows, windows + count,
                                  [&](xcb_window_t w) { return (w & ~mask) == (sel->owner & ~mask); });
  if (match == windows + count) return std::nullopt;

  xcb::Reply<xcb_get_property_reply_t> wm_class(xcb_get_property_reply(
      c, xcb_get_property(c, 0, *match, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 4096), nullptr));
  if (!wm_class) return std::nullopt;
  const std::string_view value(static_cast<const char*>(xcb_get_property_value(wm_class.get())),
                               static_cast<std::size_t>(xcb_get_property_value_length(wm_class.get())));
  // WM_CLASS holds an instance name and a class name, each ended by a NUL. From "edit\0Editor\0"
  // the class "Editor" is taken; a missing final NUL is tolerated, a missing first one means no
  // answer.
  const std::size_t nul = value.find('\0');
  if (nul == std::string_view::npos) return std::nullopt;
  const std::string_view rest = value.substr(nul + 1);
  Owner answer{base::text::repair_utf8(rest.substr(0, rest.find('\0'))), std::nullopt};

  if (const auto icon_atom = conn->intern("_NET_WM_ICON")) {
    xcb::Reply<xcb_get_property_reply_t> icon(xcb_get_property_reply(
        c, xcb_get_property(c, 0, *match, *icon_atom, XCB_ATOM_CARDINAL, 0, 1'048'576), nullptr));
    // XCB delivers format 32 data as packed 32-bit values, so the byte length over 4 is their
    // count. Checking the format keeps other data from being read as such values.
    if (icon && icon->format == 32) {
      const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(icon.get()));
      answer.icon_png = cached_icon_png(std::span(v, std::size_t(xcb_get_property_value_length(icon.get()) / 4)));
    }
  }
  return answer;
}

// ---------------------------------------------------------------- the handle

namespace {

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  // The cast matters where char is signed: byte 0xE9 would otherwise arrive as a negative number
  // instead of U+00E9.
  for (const char b : bytes) base::text::append_utf8(out, static_cast<unsigned char>(b));
  return out;
}

std::string utf8_to_latin1(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // The decoder moves pos forward, and nothing else in the loop does. A code point above 0xFF
    // and a malformed sequence both become a question mark, so "é€" turns into the byte E9
    // followed by "?".
    const auto c = base::text::decode_utf8(text, pos);
    out.push_back(c && *c <= 0xFF ? static_cast<char>(*c) : '?');
  }
  return out;
}

// Reads and writes use separate connections: server_ owns selections and answers for them, reader_
// fetches. Only the reads take read_mutex_, so a read waiting on a slow owner does not hold that
// lock against a write.
class X11Handle final : public ClipboardHandle {
 public:
  X11Handle(EnvView env, std::unique_ptr<x11::Server> server) : env_(std::move(env)), server_(std::move(server)) {}

  std::expected<std::optional<std::string>, std::string> get_text(Selection selection) override {
    std::lock_guard lock(read_mutex_);
    auto reader = reader_for_read();
    if (!reader) return std::unexpected(reader.error());
    const xcb_atom_t sel = selection == Selection::Clipboard ? reader_->atom_clipboard() : reader_->atom_primary();
    const auto offered = reader_->targets(sel);
    if (!offered) return fail(offered.error(), "TARGETS", 0);
    // The names stand in order of preference, and the first one offered decides: if its value is
    // empty the answer is nothing, without trying the rest. STRING comes last because it is
    // Latin-1 and cannot carry most characters.
    for (const char* name : {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "STRING"}) {
      const auto atom = reader_->intern(name);
      if (!atom) return fail(ReadError{ReadError::Kind::Unavailable, atom.error()}, name, 0);
      if (std::find(offered->begin(), offered->end(), *atom) == offered->end()) continue;
      auto value = reader_->load(sel, *atom, kCaptureTextLimit);
      if (!value) {
        // Handled apart from fail() because this message tells the size found, which read_message
        // does not. The reader is dropped here too, as its transfer was not finished.
        if (value.error().kind == ReadError::Kind::Exceeds) {
          reader_.reset();
          return std::unexpected(
              over_limit("text", value.error().size, value.error().size_exact, "bytes", kCaptureTextLimit));
        }
        return fail(value.error(), name, kCaptureTextLimit);
      }
      if (value->empty()) return std::nullopt;
      if (std::string_view(name) == "STRING") return latin1_to_utf8(*value);
      return base::text::repair_utf8(*value);
    }
    return std::nullopt;
  }

  // An image that cannot be had is simply absent for the caller. Only a refusal by a limit reaches
  // the log; connection and transfer errors pass silently.
  std::optional<staged_image::RgbaImage> get_image(Selection selection) override {
    std::lock_guard lock(read_mutex_);
    if (!reader_for_read()) return std::nullopt;
    const xcb_atom_t sel = selection == Selection::Clipboard ? reader_->atom_clipboard() : reader_->atom_primary();
    const auto offered = reader_->targets(sel);
    if (!offered) {
      reader_.reset();
      return std::nullopt;
    }
    for (const char* name : {"image/png", "image/jpeg", "image/webp", "image/gif", "image/bmp"}) {
      const auto atom = reader_->intern(name);
      if (!atom) return std::nullopt;
      if (std::find(offered->begin(), offered->end(), *atom) == offered->end()) continue;
      // The header check goes along with the byte limit, so an image with too many pixels can end
      // the load with Refused, whose text is logged below.
      auto value = reader_->load(sel, *atom, staged_image::kMaxEncodedBytes, image_header_refusal);
      if (!value) {
        reader_.reset();
        if (value.error().kind == ReadError::Kind::Exceeds) {
          base::log::warn(kLogTarget, over_limit("image", value.error().size, value.error().size_exact, "bytes",
                                                 staged_image::kMaxEncodedBytes));
        } else if (value.error().kind == ReadError::Kind::Refused) {
          base::log::warn(kLogTarget, value.error().text);
        }
        return std::nullopt;
      }
      return decode_captured(*value);
    }
    return std::nullopt;
  }

  std::expected<void, std::string> set_text(Selection selection, std::string_view text) override {
    auto offer = std::make_shared<x11::Offer>();
    const std::string utf8(text);
    // UTF8_STRING must stay first: the TEXT entry borrows its atom from the front of the list.
    // TEXT leaves the encoding to the owner, who has to name the real one in the reply, hence the
    // differing second atom.
    for (const char* name : {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "TEXT", "STRING"}) {
      const auto atom = server_->intern(name);
      if (!atom) return std::unexpected(atom.error());
      const bool latin1 = std::string_view(name) == "STRING";
      const bool generic = std::string_view(name) == "TEXT";
      offer->entries.push_back(
          {*atom, generic ? offer->entries.front().target : *atom, latin1 ? utf8_to_latin1(utf8) : utf8});
    }
    // Ownership is claimed only once the offer is complete, so a failed intern above returns with
    // the selection untouched.
    return server_->own(selection_atom(selection), std::move(offer));
  }

  std::expected<void, std::string> set_image(Selection selection, const staged_image::RgbaImage& image) override {
    // Encoding comes before anything is offered, so an image that cannot be encoded leaves the
    // current selection in place.
    auto png = staged_image::encode_png(image.width, image.height, image.pixels);
    if (!png) return std::unexpected(png.error());
    const auto atom = server_->intern("image/png");
    if (!atom) return std::unexpected(atom.error());
    auto offer = std::make_shared<x11::Offer>();
    offer->entries.push_back({*atom, *atom, std::move(*png)});
    return server_->own(selection_atom(selection), std::move(offer));
  }

 private:
  xcb_atom_t selection_atom(Selection s) const {
    // PRIMARY is a predefined atom of the core protocol, whereas CLIPBOARD has to be interned and
    // therefore comes from the server object.
    return s == Selection::Clipboard ? server_->clipboard() : static_cast<xcb_atom_t>(XCB_ATOM_PRIMARY);
  }

  // The caller must hold read_mutex_. Success guarantees that reader_ is set, which is what lets
  // get_text and get_image dereference it without a further check.
  std::expected<void, std::string> reader_for_read() {
    if (reader_) return {};
    auto made = x11::Reader::make(env_);
    if (!made) return std::unexpected("Clipboard unavailable: " + made.error());
    reader_.emplace(std::move(*made));
    return {};
  }

  // Drops the connection along with reporting the error, so a late reply to the failed request
  // cannot be mistaken for the answer to the next one. The caller must hold read_mutex_.
  std::unexpected<std::string> fail(const ReadError& e, std::string_view mime, std::size_t limit) {
    reader_.reset();
    return std::unexpected(read_message(e, mime, limit));
  }

  EnvView env_;
  std::unique_ptr<x11::Server> server_;
  std::mutex read_mutex_;
  std::optional<x11::Reader> reader_;
};

// On Wayland: reads through a connection of their own each, writes through
// the writer's persistent connection.
class WaylandHandle final : public ClipboardHandle {
 public:
  WaylandHandle(EnvView env, std::unique_ptr<wayland::Writer> writer)
      : env_(std::move(env)), writer_(std::move(writer)) {}

  std::expected<std::optional<std::string>, std::string> get_text(Selection selection) override {
    static constexpr std::string_view kTypes[] = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain"};
    auto read = wayland::read_selection(env_, selection, kTypes, kCaptureTextLimit, wayland::deadline_from_now());
    if (!read) {
      const wayland::Error& e = read.error();
      // An empty selection is not an error. A falls_back() error below is reported as unavailable
      // and not retried over X11, because the protocol was settled when the handle was opened.
      if (e.nothing()) return std::nullopt;
      if (e.kind == wayland::Error::Kind::NoAnswer) return std::unexpected(e.text);
      // The read stops one byte past the limit, so the whole size is not known.
      if (e.kind == wayland::Error::Kind::Exceeds) {
        return std::unexpected(over_limit("text", kCaptureTextLimit, false, "bytes", kCaptureTextLimit));
      }
      if (e.falls_back()) return std::unexpected("Clipboard unavailable: " + e.text);
      return std::unexpected("Clipboard read failed: " + e.text);
    }
    if (read->bytes.empty()) return std::nullopt;
    return base::text::repair_utf8(read->bytes);
  }

  std::optional<staged_image::RgbaImage> get_image(Selection selection) override {
    static constexpr std::string_view kTypes[] = {"image/png", "image/jpeg", "image/webp", "image/gif",
                                                  "image/bmp"};
    auto read = wayland::read_selection(env_, selection, kTypes, staged_image::kMaxEncodedBytes,
                                        wayland::deadline_from_now());
    if (!read) {
      if (read.error().kind == wayland::Error::Kind::Exceeds) {
        base::log::warn(kLogTarget, over_limit("image", staged_image::kMaxEncodedBytes, false, "bytes",
                                               staged_image::kMaxEncodedBytes));
      }
      return std::nullopt;
    }
    return decode_captured(read->bytes);
  }

  std::expected<void, std::string> set_text(Selection selection, std::string_view text) override {
    // The four UTF-8 types share one buffer and STRING gets its own Latin-1 copy, so a large text
    // is held twice, not five times.
    const auto utf8 = std::make_shared<const std::string>(text);
    const auto latin1 = std::make_shared<const std::string>(utf8_to_latin1(text));
    return writer_->set(selection, {{"text/plain;charset=utf-8", utf8},
                                    {"text/plain", utf8},
                                    {"UTF8_STRING", utf8},
                                    {"STRING", latin1},
                                    {"TEXT", utf8}});
  }

  std::expected<void, std::string> set_image(Selection selection, const staged_image::RgbaImage& image) override {
    auto png = staged_image::encode_png(image.width, image.height, image.pixels);
    if (!png) return std::unexpected(png.error());
    return writer_->set(selection, {{"image/png", std::make_shared<const std::string>(std::move(*png))}});
  }

 private:
  EnvView env_;
  std::unique_ptr<wayland::Writer> writer_;
};

}  // namespace

// The handle is tied to one protocol for its lifetime. A Wayland writer that fails for a reason
// other than falls_back() is an error, so X11 does not hide a real Wayland fault.
std::expected<std::unique_ptr<ClipboardHandle>, std::string> ClipboardHandle::open(const EnvView& env) {
  if (is_wayland(env)) {
    auto writer = wayland::Writer::start(env);
    if (writer) return std::unique_ptr<ClipboardHandle>(new WaylandHandle(env, std::move(*writer)));
    // Without data control, XWayland's clipboard is the one left to use.
    if (!writer.error().falls_back()) return std::unexpected(writer.error().text);
  }
  auto server = x11::Server::start(env);
  if (!server) return std::unexpected(server.error());
  return std::unique_ptr<ClipboardHandle>(new X11Handle(env, std::move(*server)));
}

// ---------------------------------------------------------------- the writer

namespace {

// The writer slot. Never held together with the reader slot.
std::mutex writer_mutex;
std::unique_ptr<ClipboardHandle> writer_slot;

// The operation runs under writer_mutex, which is not recursive, so it must not call back into the
// functions that use the writer slot. A handle that opens stays in the slot after the call and
// goes on serving what was written.
template <typename Op>
std::expected<void, std::string> with_writer(const EnvView& env, Op op) {
  std::lock_guard lock(writer_mutex);
  if (!writer_slot) {
    auto made = ClipboardHandle::open(env);
    if (!made) return std::unexpected("Clipboard unavailable: " + made.error());
    writer_slot = std::move(*made);
  }
  if (auto done = op(*writer_slot); !done) {
    // Dropping the handle also gives up whatever it was still offering, in exchange for a new
    // connection on the next write.
    writer_slot.reset();
    return std::unexpected("Clipboard unavailable: " + done.error());
  }
  return {};
}

}  // namespace

std::expected<void, std::string> write_text(std::string_view text, const EnvView& env) {
  return with_writer(env, [&](ClipboardHandle& h) { return h.set_text(Selection::Clipboard, text); });
}

std::expected<void, std::string> write_rgba(const staged_image::RgbaImage& image, const EnvView& env) {
  return with_writer(env, [&](ClipboardHandle& h) { return h.set_image(Selection::Clipboard, image); });
}

// Copies the clipboard's text to the primary selection, which terminals commonly paste on a middle
// click. Reading and writing share one hold of the lock, so no write_text can slip in between. No
// text and a failure both give false.
bool share_text_with_terminals(const EnvView& env) {
  std::lock_guard lock(writer_mutex);
  if (!writer_slot) {
    auto made = ClipboardHandle::open(env);
    if (!made) return false;
    writer_slot = std::move(*made);
  }
  const auto text = writer_slot->get_text(Selection::Clipboard);
  // The outer test is for a failed read, the inner one for a clipboard without text.
  if (!text || !*text) return false;
  return writer_slot->set_text(Selection::Primary, **text).has_value();
}

bool writer_has_handle() {
  // Tells only whether a handle is kept, not whether its connection still works.
  std::lock_guard lock(writer_mutex);
  return writer_slot != nullptr;
}

// ---------------------------------------------------------------- keys

std::expected<void, std::string> press_x11(std::uint8_t modifier, std::uint8_t key, const EnvView& env) {
  auto conn = xcb::Connection::open(env);
  if (!conn) return std::unexpected("Paste failed: " + conn.error());
  xcb_connection_t* c = conn->get();
  struct Step {
    std::uint8_t type;
    std::uint8_t code;
  };
  // The key lies inside the modifier's press and release, as in a typed shortcut.
  const Step steps[] = {{XCB_KEY_PRESS, modifier},
                        {XCB_KEY_PRESS, key},
                        {XCB_KEY_RELEASE, key},
                        {XCB_KEY_RELEASE, modifier}};
  std::optional<std::string> first_failure;
  for (const auto& s : steps) {
    // X keycodes start at 8 and the given codes lie 8 below them, so 29 is sent as 37.
    const auto code = static_cast<std::uint8_t>(s.code + 8);
    xcb_generic_error_t* error = xcb_request_check(
        c, xcb_test_fake_input_checked(c, s.type, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0));
    // The loop goes on after an error so that the releases are still sent; stopping after a press
    // could leave the modifier held down for the whole desktop. The first error is kept as the
    // likeliest cause, and its text is taken before the error is freed.
    if (error != nullptr && !first_failure) first_failure = xcb::request_error_text(error);
    std::free(error);
  }
  if (xcb_flush(c) <= 0) return std::unexpected("Paste failed: " + conn->error());
  if (first_failure) return std::unexpected("Paste failed: " + *first_failure);
  return {};
}

}  // namespace tandrill::clipboard_native::linux_clipboard
