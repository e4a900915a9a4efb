/*
 * Remembers fingerprints of clipboard content for a limited time and computes them from text,
 * pixels or a snapshot. Hashes are taken over normalized content, so two encodings of the same
 * content can be recognized as equal. Both lookups and insertions first drop what has expired, so
 * no timer is needed.
 */
#include "tandrill/clipboard_native/self_write.hpp"

#include <algorithm>

#include "tandrill/base/siphash.hpp"
#include "tandrill/base/text.hpp"
#include "tandrill/clipboard_native/staged_image.hpp"

namespace tandrill::clipboard_native::self_write {

void SelfWrites::expire(Clock::time_point now) {
  std::erase_if(entries_, [now](const auto& e) {
    // A `now` earlier than the stored time counts as age zero, so the entry stays. One exactly
    // kLifetime old stays too.
    const auto age = now > e.second ? now - e.second : Clock::duration::zero();
    return age > kLifetime;
  });
}

void SelfWrites::remember(Fingerprint fingerprint, Clock::time_point now) {
  expire(now);
  entries_.emplace_back(fingerprint, now);
}

// A match is not used up: the same fingerprint is found again until it expires.
bool SelfWrites::contains(Fingerprint fingerprint, Clock::time_point now) {
  expire(now);
  return std::any_of(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == fingerprint; });
}

Fingerprint text_hash(std::string_view text) {
  auto h = base::siphash::sip13_zero();
  // The leading tag keeps text and image hashes in separate domains.
  h.write("text\xff", 5);
  std::size_t pos = 0;
  // A CR is held back until the next character is known. "a\r\nb" therefore hashes as a, LF, b,
  // just like "a\nb", while the lone CR in "a\rb" is still hashed.
  bool pending_cr = false;
  while (pos < text.size()) {
    const char32_t c = base::text::decode_utf8(text, pos).value_or(base::text::kReplacement);
    if (pending_cr && c != U'\n') h.write_u32_le(U'\r');
    pending_cr = c == U'\r';
    if (!pending_cr) h.write_u32_le(static_cast<std::uint32_t>(c));
  }
  if (pending_cr) h.write_u32_le(U'\r');
  return h.finish();
}

Fingerprint image_hash(std::uint64_t width, std::uint64_t height, std::string_view rgba) {
  auto h = base::siphash::sip13_zero();
  h.write("image\xff", 6);
  h.write_u64_le(width);
  h.write_u64_le(height);
  h.write_u64_le(rgba.size());
  h.write(rgba);
  return h.finish();
}

std::expected<std::optional<Fingerprint>, std::string> snapshot_fingerprint(
    const clipboard::replay::ResolvedClipboardSnapshot& snapshot) {
  if (snapshot.items.empty() || snapshot.items.front().flavors.empty()) return std::nullopt;
  // Only the first flavor of the first item counts; if its type is neither text nor PNG, there is
  // no fingerprint.
  const auto& flavor = snapshot.items.front().flavors.front();
  if (flavor.type.find("text") != std::string::npos || flavor.type == "public.utf8-plain-text") {
    if (!base::text::is_valid_utf8(flavor.bytes)) {
      // Name the first bad byte, as a UTF-8 decoder's error does.
      std::size_t pos = 0, valid = 0;
      while (pos < flavor.bytes.size() && base::text::decode_utf8(flavor.bytes, pos)) valid = pos;
      return std::unexpected("invalid utf-8 sequence from index " + std::to_string(valid));
    }
    return text_hash(flavor.bytes);
  }
  if (flavor.type == "image/png" || flavor.type == "public.png") {
    const auto image = staged_image::decode_limited(flavor.bytes);
    if (!image) return std::unexpected(image.error());
    return image_hash(image->width, image->height, image->pixels);
  }
  return std::nullopt;
}

}  // namespace tandrill::clipboard_native::self_write
