/*
 * Serves the front end's files from a table of brotli-compressed entries. The table is sorted
 * once, looked up by exact path, and an entry is decompressed anew on each request. serve_page
 * turns the result into a response with a content type and, for HTML, the content security policy.
 */
#include "tandrill/shell/assets.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <utility>

#include <brotli/decode.h>

namespace tandrill::shell {

AssetTable::AssetTable(std::vector<AssetEntry> entries, std::vector<std::string> script_hashes)
    : entries_(std::move(entries)), script_hashes_(std::move(script_hashes)) {
  // lookup does a binary search, so the entries have to stay sorted by path after this.
  std::sort(entries_.begin(), entries_.end(),
            [](const AssetEntry& a, const AssetEntry& b) { return a.path < b.path; });
}

std::optional<std::span<const std::uint8_t>> AssetTable::lookup(std::string_view path) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                             [](const AssetEntry& e, std::string_view p) { return e.path < p; });
  if (it == entries_.end() || it->path != path) return std::nullopt;
  // Still compressed, and a view of bytes the table refers to, so it is not to be used beyond the
  // table's life.
  return it->brotli;
}

std::optional<std::string> AssetTable::get(std::string_view path) const {
  auto stream = lookup(path);
  if (!stream) return std::nullopt;
  auto bytes = brotli_decompress(*stream);
  // A damaged entry looks the same as a missing one to the caller, so serve_page answers both with
  // "not found".
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::expected<std::string, std::string> brotli_decompress(std::span<const std::uint8_t> stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::unexpected(std::string("brotli: out of memory"));
  std::string out;
  std::array<std::uint8_t, 64 * 1024> chunk;
  std::size_t in_left = stream.size();
  const std::uint8_t* in = stream.data();
  // Each turn decodes at most 64 KiB into chunk and appends what was written: the chunk size less
  // the room left. A 150 KiB file takes at least three turns.
  while (true) {
    std::size_t out_left = chunk.size();
    std::uint8_t* next_out = chunk.data();
    auto r = BrotliDecoderDecompressStream(state.get(), &in_left, &in, &out_left, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - out_left);
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      // The stream must end exactly where the input does; bytes left over are treated as an error.
      if (in_left != 0) return std::unexpected(std::string("brotli: trailing bytes after the stream"));
      return out;
    }
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // All input is handed over at the start, so a request for more means that the data was cut
    // short.
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT)
      return std::unexpected(std::string("brotli: truncated stream"));
    return std::unexpected(std::string("brotli: ") +
                           BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
  }
}

PageResponse serve_page(const AssetTable& table, std::string_view csp, std::string_view path) {
  PageResponse r;
  auto bytes = table.get(path);
  if (!bytes) {
    r.body = "not found";
    return r;
  }
  r.status = 200;
  r.content_type = content_type_for(path);
  r.body = std::move(*bytes);
  if (r.content_type.starts_with("text/html")) r.csp = std::string(csp);
  return r;
}

std::string_view content_type_for(std::string_view path) {
  auto slash = path.rfind('/');
  // Looks for the extension in the last segment alone: /v1.2/readme has no extension and gets the
  // generic type, while /img/Logo.PNG is lowered to png and matches.
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  // Takes unsigned char because std::tolower is undefined for negative values, which a plain char
  // holds for bytes above 127.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"svg", "image/svg+xml"},
      {"woff2", "font/woff2"},
      {"woff", "font/woff"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"avif", "image/avif"},
      {"bmp", "image/bmp"},
      {"ico", "image/x-icon"},
      {"tif", "image/tiff"},
      {"tiff", "image/tiff"},
      {"txt", "text/plain; charset=utf-8"},
      {"wasm", "application/wasm"},
      {"pdf", "application/pdf"},
      {"mp4", "video/mp4"},
      {"webm", "video/webm"},
      {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},
  };
  for (const auto& [e, type] : kTypes)
    if (e == ext) return type;
  return "application/octet-stream";
}

}  // namespace tandrill::shell
