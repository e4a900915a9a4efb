// embed-assets: turns a build output folder into the compiled-in page table.
//
//   embed-assets pages DIST OUT_DIR NAMESPACE   -> table.cpp, table.S, table.bin, table.hpp
//   embed-assets icon PNG OUT_DIR NAMESPACE     -> icon.cpp, icon.S, icon.bin, icon.hpp
//
// Each file is compressed into one complete Brotli stream (quality 11, 22-bit
// window). The streams go into one blob that the assembler pulls in with
// .incbin: byte-array sources of megabytes compile far too slowly.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes only when the content changed, so dependants are not rebuilt.
void write_file(const fs::path& p, const std::string& content) {
  if (fs::exists(p) && read_file(p) == content) return;
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) {
    std::cerr << "embed-assets: cannot write " << p << "\n";
    std::exit(1);
  }
}

std::string compress(const std::string& in) {
  std::size_t size = BrotliEncoderMaxCompressedSize(in.size());
  if (size == 0) size = in.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, in.size(),
                             reinterpret_cast<const std::uint8_t*>(in.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    std::cerr << "embed-assets: brotli failed\n";
    std::exit(1);
  }
  out.resize(size);
  return out;
}

std::string sha256_source(const std::string& bytes) {
  GChecksum* c = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(c, reinterpret_cast<const guchar*>(bytes.data()), static_cast<gssize>(bytes.size()));
  guint8 digest[32];
  gsize len = sizeof digest;
  g_checksum_get_digest(c, digest, &len);
  g_checksum_free(c);
  gchar* b64 = g_base64_encode(digest, len);
  std::string out = "'sha256-" + std::string(b64) + "'";
  g_free(b64);
  return out;
}

std::string c_string(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string symbol_for(const std::string& ns, const std::string& what) {
  std::string s = ns + "_" + what;
  for (auto& c : s)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return s;
}

std::string assembly(const std::string& sym, const fs::path& blob) {
  return "    .section .rodata." + sym + ",\"a\"\n    .global " + sym + "\n    .balign 16\n" + sym +
         ":\n    .incbin \"" + blob.string() + "\"\n    .byte 0\n    .section .note.GNU-stack,\"\",@progbits\n";
}

std::string open_ns(const std::string& ns) { return "namespace " + ns + " {\n"; }
std::string close_ns(const std::string& ns) { return "}  // namespace " + ns + "\n"; }

int pages(const fs::path& dist, const fs::path& out, const std::string& ns) {
  if (!fs::is_directory(dist)) {
    std::cerr << "embed-assets: " << dist << " is not a folder\n";
    return 1;
  }
  struct File {
    std::string path;
    std::size_t offset, size;
  };
  std::vector<fs::path> paths;
  for (const auto& e : fs::recursive_directory_iterator(dist))
    if (e.is_regular_file()) paths.push_back(e.path());
  std::sort(paths.begin(), paths.end());
  std::string blob;
  std::vector<File> files;
  std::vector<std::string> hashes;
  for (const auto& p : paths) {
    std::string bytes = read_file(p);
    std::string rel = "/" + p.lexically_relative(dist).generic_string();
    std::string z = compress(bytes);
    files.push_back({rel, blob.size(), z.size()});
    blob += z;
    if (p.extension() == ".js") hashes.push_back(sha256_source(bytes));
  }
  fs::create_directories(out);
  std::string sym = symbol_for(ns, "pages");
  write_file(out / "table.bin", blob);
  write_file(out / "table.S", assembly(sym, fs::absolute(out / "table.bin")));
  std::string hpp = "#pragma once\n#include \"tandrill/shell/assets.hpp\"\n" + open_ns(ns) +
                    "// The page table of " + dist.filename().string() +
                    ".\nconst tandrill::shell::AssetTable& table();\n" + close_ns(ns);
  write_file(out / "table.hpp", hpp);
  std::string cpp = "#include \"table.hpp\"\n#include <cstdint>\nextern \"C\" const std::uint8_t " + sym +
                    "[];\n" + open_ns(ns) + "const tandrill::shell::AssetTable& table() {\n  static const tandrill::shell::AssetTable t(\n      {\n";
  for (const auto& f : files)
    cpp += "          {" + c_string(f.path) + ", {" + sym + " + " + std::to_string(f.offset) + ", " +
           std::to_string(f.size) + "}},\n";
  cpp += "      },\n      {\n";
  for (const auto& h : hashes) cpp += "          " + c_string(h) + ",\n";
  cpp += "      });\n  return t;\n}\n" + close_ns(ns);
  write_file(out / "table.cpp", cpp);
  return 0;
}

int icon(const fs::path& png, const fs::path& out, const std::string& ns) {
  GError* err = nullptr;
  GdkPixbuf* pix = gdk_pixbuf_new_from_file(png.c_str(), &err);
  if (!pix) {
    std::cerr << "embed-assets: " << (err ? err->message : "cannot read the icon") << "\n";
    return 1;
  }
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pix, FALSE, 0, 0, 0);
  g_object_unref(pix);
  int w = gdk_pixbuf_get_width(rgba), h = gdk_pixbuf_get_height(rgba);
  int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* px = gdk_pixbuf_read_pixels(rgba);
  std::string raw;
  raw.reserve(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) raw.append(reinterpret_cast<const char*>(px + y * stride), static_cast<std::size_t>(w) * 4);
  g_object_unref(rgba);
  fs::create_directories(out);
  std::string sym = symbol_for(ns, "icon");
  write_file(out / "icon.bin", raw);
  write_file(out / "icon.S", assembly(sym, fs::absolute(out / "icon.bin")));
  write_file(out / "icon.hpp", "#pragma once\n#include \"tandrill/shell/context.hpp\"\n" + open_ns(ns) +
                                   "tandrill::shell::Icon icon();\n" + close_ns(ns));
  write_file(out / "icon.cpp", "#include \"icon.hpp\"\n#include <cstdint>\nextern \"C\" const std::uint8_t " + sym +
                                   "[];\n" + open_ns(ns) + "tandrill::shell::Icon icon() {\n  return {" +
                                   std::to_string(w) + ", " + std::to_string(h) + ", {" + sym + ", " +
                                   std::to_string(raw.size()) + "}};\n}\n" + close_ns(ns));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: embed-assets pages|icon INPUT OUT_DIR NAMESPACE\n";
    return 2;
  }
  std::string mode = argv[1];
  if (mode == "pages") return pages(argv[2], argv[3], argv[4]);
  if (mode == "icon") return icon(argv[2], argv[3], argv[4]);
  std::cerr << "embed-assets: unknown mode " << mode << "\n";
  return 2;
}
