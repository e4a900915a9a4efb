#pragma once
// The staging folder of captured images, and its clean-up at start-up.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace tandrill::staging {

std::filesystem::path staging_dir(const std::filesystem::path& data_dir);

// Creates the folder and its missing parents, then sets the folder itself to
// 0700, which also corrects an existing one.
std::expected<void, std::string> ensure(const std::filesystem::path& dir);

// Removes the regular files directly in `dir` whose age is above `max_age`;
// answers how many went.
std::expected<std::size_t, std::string> prune(const std::filesystem::path& dir, std::chrono::seconds max_age,
                                              std::chrono::system_clock::time_point now);

}  // namespace tandrill::staging
