#pragma once

// Where a page's downloads go. Only downloads of blob URLs that the page
// itself made are taken; the file lands in the download folder under a name
// made safe, stepping past names that already exist.

#include <filesystem>
#include <string>
#include <string_view>

namespace tandrill::shell::download {

// Whether `uri` is a blob URL of `page_origin` ("blob:tandrill://localhost/<id>").
bool accepted(std::string_view uri, std::string_view page_origin);

// The last path component of `suggested`, each character outside
// [A-Za-z0-9._-] made "_"; "download" when nothing (or only "." or "..") is left.
std::string file_name(std::string_view suggested);

// `folder`/`name`, or the first of "stem (2).ext", "stem (3).ext", ... that does not exist.
std::filesystem::path free_destination(const std::filesystem::path& folder, const std::string& name);

// The user's download folder when it exists, else the home folder.
std::filesystem::path folder();

}  // namespace tandrill::shell::download
