#pragma once

// A new copy on its way into the history: the store's input record, the
// checks that need no storage, and the arrival counter.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tandrill/base/json.hpp"
#include "tandrill/item_source/item_source.hpp"
#include "tandrill/store/error.hpp"
#include "tandrill/store/model.hpp"
#include "tandrill/store/sql.hpp"

namespace tandrill::store {

inline constexpr std::string_view kCopySources[] = {"clipboard", "manual", "mcp"};
inline constexpr std::string_view kDerivationKinds[] = {"rephrased", "ocr_extracted",
                                                         "translated_text", "image_description"};

// The fields of a create request as the command layer read them, the item
// source still an unread JSON value.
struct NewItemFields {
  std::string id;
  std::string source;
  std::optional<std::string> text;
  std::optional<std::string> image;
  std::optional<std::string> content_type;
  std::optional<std::string> sub_type;
  std::optional<std::vector<model::ItemFile>> files;
  std::optional<std::string> derivation_kind;
  std::optional<std::string> source_item_id;
  std::optional<std::string> source_language;
  std::optional<std::string> target_language;
  std::optional<model::SourceApp> source_app;
  std::optional<base::json::Value> item_source;
  std::optional<base::json::Value> rich_content;
};

struct NewItem {
  std::string id;
  std::string source;
  std::optional<std::string> text;
  std::optional<std::string> image;
  std::optional<std::string> content_type;
  std::optional<std::string> sub_type;
  std::optional<std::vector<model::ItemFile>> files;
  std::optional<std::string> derivation_kind;
  std::optional<std::string> source_item_id;
  std::optional<std::string> source_language;
  std::optional<std::string> target_language;
  std::optional<model::SourceApp> source_app;
  std::optional<item_source::ItemSource> item_source;
  std::optional<base::json::Value> rich_content;

  // Moves every field across; the item source is read in its full or short
  // form, and a value that does not read is "Invalid item source" (400).
  static StoreResult<NewItem> try_from(NewItemFields fields);
};

// The account a focused editor was opened under (none: no account).
struct EditorBinding {
  std::optional<std::string> account;
};

// "Unknown derivation kind", "A generated copy needs its source copy",
// "Invalid source copy ID" (all 400). Reads nothing.
StoreResult<void> check_derivation(const std::optional<std::string>& kind,
                                   const std::optional<std::string>& source_item_id);

// Takes the next arrival number (values below 1 read as 0).
StoreResult<std::uint64_t> next_arrival(sql::Connection& conn);

// Passes without a binding, or while the store's bound account is the
// binding's (both absent counts as the same); else "The editor account
// changed" (410). Reads inside the caller's transaction.
StoreResult<void> require_editor_owner(sql::Connection& conn,
                                       const std::optional<EditorBinding>& binding);

}  // namespace tandrill::store
