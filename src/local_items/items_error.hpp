#pragma once

// The error of every command that reaches the item store, and its JSON form,
// which the page receives as the command's error value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tandrill/base/json.hpp"
#include "tandrill/store/error.hpp"

namespace tandrill::local_items {

inline constexpr std::string_view kStoreUnavailable = "The item store is unavailable";
inline constexpr std::string_view kTaskFailedPrefix = "The item store task failed: ";

struct ItemsError {
  std::optional<std::uint16_t> status;
  std::string message;

  // The display text; the code only for a validation failure.
  static ItemsError from(store::StoreError error);
  static ItemsError rejected(std::uint16_t status, std::string_view message);
  // The history on disk is newer than this build.
  static ItemsError newer_version();
  static ItemsError unavailable();
  static ItemsError task_failed(std::string_view what);

  // {"status": n or null, "message": s}
  base::json::Value to_json() const;

  friend bool operator==(const ItemsError&, const ItemsError&) = default;
};

}  // namespace tandrill::local_items
