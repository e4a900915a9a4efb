#pragma once

// Changing stored copies in place: new text, AI enrichment, and what the
// focused editor opens with.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tandrill/store/error.hpp"
#include "tandrill/store/model.hpp"
#include "tandrill/store/rows.hpp"
#include "tandrill/store/sql.hpp"
#include "tandrill/store/types.hpp"

namespace tandrill::store {

class SqliteItemStore;

inline constexpr std::size_t kMaxEnrichmentTags = 5;
inline constexpr std::size_t kMaxLanguageBytes = 32;

// What an AI enrichment hands over, as the caller last saw the copy.
struct AiEnrichment {
  std::string item_id;
  std::string expected_updated_at;           // ISO text of the copy's updatedAt
  std::optional<std::string> expected_text;  // none: the copy had no text
  std::optional<ItemType> content_type;
  std::optional<std::string> language;
  std::vector<std::string> tags;
};

struct EditorSnapshot {
  std::optional<std::string> bound_account;
  std::optional<model::Item> item;  // only when an id was asked for
};

// "Missing required fields" (400) for an empty text, 413 above the copy limit.
StoreResult<void> check_edit_text(std::string_view text);

// Writes the text with a new type decision, update time and revision. A rich
// copy keeps its type: its text is only one rendering of the content, and
// classifying that alone would turn a table or HTML copy into a link or code.
// The caller found `row` live inside its open transaction.
StoreResult<void> set_text(sql::Connection& conn, const SqliteItemStore& store, const RawRow& row,
                           std::string_view text, std::int64_t now_ms);

}  // namespace tandrill::store
