#include "tandrill/clipboard_native/drag_out.hpp"

#include <algorithm>

namespace tandrill::clipboard_native::drag_out {

namespace fs = std::filesystem;

std::expected<fs::path, std::string> contained_file(const fs::path& root, const fs::path& path) {
  const auto unavailable = [] { return std::unexpected(std::string("File is not available")); };
  std::error_code ec;
  const fs::path file = fs::canonical(path, ec);
  if (ec) return unavailable();
  const fs::path base = fs::canonical(root, ec);
  if (ec) return unavailable();
  if (!fs::is_regular_file(file, ec) || ec) return unavailable();
  // Component by component, so "/a/bc" is not inside "/a/b".
  auto f = file.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++f) {
    if (f == file.end() || *f != *b) return unavailable();
  }
  if (f == file.end()) return unavailable();
  return file;
}

}  // namespace tandrill::clipboard_native::drag_out
