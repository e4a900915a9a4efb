/*
 * Turns a resolved snapshot or a raw RGBA buffer into one write to the Linux clipboard. A snapshot
 * is first narrowed to a single text or PNG choice; text is passed on as it is, while PNG bytes
 * are decoded to pixels first. Raw pixels skip the decoder but go through the same dimension
 * check. The checks here run before linux_clipboard is called, so input they reject leaves the
 * clipboard as it was.
 */
#include "tandrill/clipboard_native/portable.hpp"

#include "tandrill/base/text.hpp"
#include "tandrill/copy_detection/image_limits.hpp"
#include "tandrill/clipboard_native/linux_clipboard.hpp"

namespace tandrill::clipboard_native {

namespace portable {

std::expected<WriteChoice, std::string> select_write(const clipboard::replay::ResolvedClipboardSnapshot& snapshot) {
  if (snapshot.items.size() != 1) {
    return std::unexpected(
        std::string("Multiple clipboard items cannot be replayed on this platform; copy as text instead"));
  }
  const auto& flavors = snapshot.items.front().flavors;
  // The whole list is searched for text before images are considered, so image/png followed by
  // text/plain is still written as text. The first text flavor decides: if its bytes are not UTF-8
  // the write fails, without trying a later flavor.
  for (const auto& f : flavors) {
    if (f.type == "public.utf8-plain-text" || f.type == "text/plain") {
      if (!base::text::is_valid_utf8(f.bytes)) return std::unexpected(std::string("Clipboard text is not UTF-8"));
      return TextChoice{f.bytes};
    }
  }
  for (const auto& f : flavors) {
    if (f.type == "public.png" || f.type == "image/png") return PngChoice{f.bytes};
  }
  return std::unexpected(
      std::string("Original clipboard formats are unsupported on this platform; copy as text instead"));
}

std::expected<staged_image::RgbaImage, std::string> decode_png_for_write(std::string_view bytes) {
  if (bytes.size() > staged_image::kMaxEncodedBytes) return std::unexpected(std::string("Clipboard image exceeds 8 MiB"));
  const auto format = staged_image::guess_format(bytes);
  // An empty guess also compares unequal to Png, so below this line *format holds a value.
  if (format != staged_image::Format::Png) return std::unexpected(std::string("Clipboard image is not PNG"));
  const auto dims = staged_image::probe_dimensions(*format, bytes);
  if (!dims) return std::unexpected("Invalid PNG image: " + dims.error());
  if (auto ok = copy_detection::image_limits::check_dimensions(dims->width, dims->height); !ok) {
    return std::unexpected(ok.error().to_string());
  }
  auto image = staged_image::decode(*format, bytes, *dims, staged_image::kMaxDecoderBytes);
  if (!image) return std::unexpected("Invalid PNG image: " + image.error());
  return image;
}

}  // namespace portable

std::expected<void, std::string> NativeClipboard::write(const clipboard::replay::ResolvedClipboardSnapshot& snapshot) {
  const auto choice = portable::select_write(snapshot);
  if (!choice) return std::unexpected(choice.error());
  if (const auto* text = std::get_if<portable::TextChoice>(&*choice)) return linux_clipboard::write_text(text->text);
  const auto image = portable::decode_png_for_write(std::get<portable::PngChoice>(*choice).bytes);
  if (!image) return std::unexpected(image.error());
  return linux_clipboard::write_rgba(*image);
}

std::expected<void, std::string> write_snapshot(const clipboard::replay::ResolvedClipboardSnapshot& snapshot) {
  NativeClipboard clipboard;
  return clipboard.write(snapshot);
}

std::expected<void, std::string> write_image_rgba(std::uint64_t width, std::uint64_t height, std::string rgba) {
  // Both sides are narrowed to 32 bits at the end; without this bound a width of 0x100000001 would
  // arrive there as 1.
  if (width > 0xFFFFFFFFULL || height > 0xFFFFFFFFULL) {
    return std::unexpected(std::string("Invalid RGBA clipboard image dimensions"));
  }
  if (auto ok = copy_detection::image_limits::check_dimensions(width, height); !ok) {
    return std::unexpected(ok.error().to_string());
  }
  // The buffer must fit exactly, four bytes to a pixel: 2 x 3 needs 24 bytes, and 23 or 25 are
  // refused.
  if (rgba.size() != width * height * 4) return std::unexpected(std::string("Invalid RGBA clipboard image dimensions"));
  return linux_clipboard::write_rgba(
      staged_image::RgbaImage{std::uint32_t(width), std::uint32_t(height), std::move(rgba)});
}

}  // namespace tandrill::clipboard_native
