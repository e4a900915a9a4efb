#pragma once

// The compiled-in page table: each file of the front-end build as one Brotli
// stream, looked up by its exact path ("/index.html").

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tandrill::shell {

struct AssetEntry {
  std::string_view path;                 // "/assets/main-Dp2goG4I.js"
  std::span<const std::uint8_t> brotli;  // one complete stream
};

class AssetTable {
 public:
  AssetTable() = default;
  // `script_hashes` are the source texts "'sha256-<base64>'" of every script.
  AssetTable(std::vector<AssetEntry> entries, std::vector<std::string> script_hashes);

  std::optional<std::span<const std::uint8_t>> lookup(std::string_view path) const;
  // Decompressed bytes; none when the path is missing or the stream is bad.
  std::optional<std::string> get(std::string_view path) const;

  const std::vector<AssetEntry>& entries() const { return entries_; }
  const std::vector<std::string>& script_hashes() const { return script_hashes_; }

 private:
  std::vector<AssetEntry> entries_;  // sorted by path
  std::vector<std::string> script_hashes_;
};

// The answer to a page request for `path` (decoded, with its leading "/"):
// the decompressed file with its type, and the page policy on HTML.
struct PageResponse {
  int status = 404;
  std::string_view content_type = "text/plain";
  std::string body;
  std::optional<std::string> csp;
};
PageResponse serve_page(const AssetTable& table, std::string_view csp, std::string_view path);

// One complete Brotli stream to its bytes; an error text for a truncated or
// corrupt stream.
std::expected<std::string, std::string> brotli_decompress(std::span<const std::uint8_t> stream);

// The Content-Type of a served file, by its extension.
std::string_view content_type_for(std::string_view path);

}  // namespace tandrill::shell
