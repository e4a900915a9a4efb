/*
 * Reads collection rows and checks the addresses and members that go into them. A row passes
 * through two stages: read_collection_row checks the storage type of each column, then
 * to_collection parses the words and JSON into the model. On the way in, checked_members relies on
 * normalize_email, so addresses are compared in one lower-case form. The lookups by id return
 * rows, leaving conversion to their callers.
 */
#include "tandrill/store/collections.hpp"

#include <algorithm>
#include <utility>

#include "column_reader.hpp"
#include "tandrill/store/validate.hpp"

namespace tandrill::store {

namespace {

constexpr std::size_t kMaxAddressBytes = 254;
constexpr std::size_t kMaxLocalBytes = 64;
constexpr std::size_t kMaxLabelBytes = 63;
constexpr std::string_view kLocalSymbols = ".!#$%&'*+/=?^_`{|}~-";

StoreError invalid_email() { return StoreError::invalid(400, "Invalid collection email"); }
StoreError invalid_members() { return StoreError::invalid(400, "Invalid collection members"); }

// Capitals are left out on purpose: normalize_email lowers them first, so the validators below
// expect lower-case input.
bool lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool valid_local(std::string_view local) {
  if (local.empty() || local.size() > kMaxLocalBytes) return false;
  // A dot may only stand alone between other characters: "a.b" passes, while ".a", "a." and "a..b"
  // do not.
  if (local.front() == '.' || local.back() == '.') return false;
  if (local.find("..") != std::string_view::npos) return false;
  return std::ranges::all_of(local, [](char c) {
    return lower_or_digit(c) || kLocalSymbols.find(c) != std::string_view::npos;
  });
}

bool valid_label(std::string_view label) {
  if (label.empty() || label.size() > kMaxLabelBytes) return false;
  if (label.front() == '-' || label.back() == '-') return false;
  return std::ranges::all_of(label, [](char c) { return lower_or_digit(c) || c == '-'; });
}

// Checks one label per round: "a.b.c" is tested as "a", "b" and "c". A single label without a dot
// is accepted. An empty domain, a trailing dot or a double dot yields an empty label and fails.
bool valid_domain(std::string_view domain) {
  while (true) {
    const auto dot = domain.find('.');
    if (!valid_label(domain.substr(0, dot))) return false;
    if (dot == std::string_view::npos) return true;
    domain.remove_prefix(dot + 1);
  }
}

StoreError json_error(const base::json::Error& e) { return StoreError::json(e.to_string()); }

}  // namespace

StoreResult<CollectionRow> read_collection_row(const sql::Statement& stmt) {
  // The fields below are read by position, so the count is checked first. The reads must keep the
  // order of kCollectionColumns; a swap of two columns of the same type would not be noticed.
  if (stmt.column_count() != kCollectionColumnCount) {
    return std::unexpected(StoreError::storage("collection row has " +
                                               std::to_string(stmt.column_count()) +
                                               " columns, expected " +
                                               std::to_string(kCollectionColumnCount)));
  }
  ColumnReader c(stmt);
  CollectionRow row;
  row.id = c.text();
  row.name = c.text();
  row.color = c.optional_text();
  row.created_at = c.integer();
  row.updated_at = c.integer();
  row.rev = c.text();
  row.deleted_at = c.optional_integer();
  row.icon = c.optional_text();
  row.owner_id = c.optional_text();
  row.owner_email = c.optional_text();
  row.visibility = c.text();
  row.role = c.text();
  row.members_json = c.text();
  row.can_manage = c.optional_integer();
  row.audience_json = c.optional_text();
  // One test at the end is enough: the reader keeps its first error and hands out empty values
  // after it, and the partly filled row is dropped here.
  if (c.error()) return std::unexpected(std::move(*c.error()));
  return row;
}

StoreResult<std::string> normalize_email(std::string_view address) {
  std::string out(validate::js_trim(address));
  for (char& c : out) {
    // Only ASCII letters are lowered, independent of the locale. Other bytes stay as they are and
    // fail the character checks below.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (out.size() > kMaxAddressBytes) return std::unexpected(invalid_email());
  // The split is at the first '@'. A second one lands in the domain, where no label may contain
  // it.
  const auto at = out.find('@');
  if (at == std::string::npos) return std::unexpected(invalid_email());
  // The view points into out, so out must not change until both halves are checked.
  const std::string_view view(out);
  if (!valid_local(view.substr(0, at)) || !valid_domain(view.substr(at + 1))) {
    return std::unexpected(invalid_email());
  }
  return out;
}

// Returns the list in the form to be stored: addresses normalised, order kept. The first bad entry
// refuses the whole list.
StoreResult<std::vector<model::CollectionMember>> checked_members(
    std::string_view visibility, const std::vector<model::CollectionMember>& members,
    const std::optional<std::string>& owner) {
  if (visibility != "shared" && visibility != "private") {
    return std::unexpected(StoreError::invalid(400, "Invalid visibility"));
  }
  std::optional<std::string> owner_address;
  if (owner) {
    // Normalising again does no harm to an address already in that form, and lets callers pass one
    // that is not.
    auto normal = normalize_email(*owner);
    if (!normal) return std::unexpected(std::move(normal.error()));
    owner_address = std::move(*normal);
  }
  std::vector<model::CollectionMember> kept;
  kept.reserve(members.size());
  for (const auto& member : members) {
    auto email = normalize_email(member.email);
    if (!email) return std::unexpected(std::move(email.error()));
    if (owner_address && *owner_address == *email) return std::unexpected(invalid_members());
    // Comparing with the normalised entries kept so far catches addresses that differ only in case
    // or outer spaces.
    const bool repeated = std::ranges::any_of(
        kept, [&](const model::CollectionMember& k) { return k.email == *email; });
    if (repeated) return std::unexpected(invalid_members());
    if (member.role != "editor" && member.role != "viewer") {
      return std::unexpected(invalid_members());
    }
    kept.push_back({std::move(*email), member.role});
  }
  // The list is emptied only after the loop, so an invalid member is an error for a private
  // collection too.
  if (visibility == "private") kept.clear();
  return kept;
}

// No word means no icon, which is valid. A word outside the known set is reported as corrupt data,
// since it came from a stored row.
StoreResult<std::optional<model::CollectionIcon>> icon_of(const std::optional<std::string>& word) {
  if (!word) return std::optional<model::CollectionIcon>{};
  auto icon = model::CollectionIcon::parse(*word);
  if (!icon) return std::unexpected(StoreError::corrupt("unknown collection icon " + *word));
  return std::optional<model::CollectionIcon>(*icon);
}

StoreResult<model::Collection> to_collection(const CollectionRow& row) {
  model::Collection out;
  if (row.color) {
    auto color = model::CollectionColor::parse(*row.color);
    if (!color) return std::unexpected(StoreError::corrupt("unknown collection color " + *row.color));
    out.color = *color;
  } else {
    out.color = model::CollectionColor::Violet;
  }
  auto icon = icon_of(row.icon);
  if (!icon) return std::unexpected(std::move(icon.error()));
  out.icon = *icon;
  // A NULL leaves the model's own value in place; otherwise any number except 0 counts as true.
  if (row.can_manage) out.can_manage = *row.can_manage != 0;
  if (row.audience_json) {
    auto audience = model::collection_audience_from_json(*row.audience_json);
    if (!audience) return std::unexpected(json_error(audience.error()));
    out.audience = std::move(*audience);
  }
  auto members = model::collection_members_from_json(row.members_json);
  if (!members) return std::unexpected(json_error(members.error()));
  out.members = std::move(*members);
  out.id = row.id;
  out.name = row.name;
  out.owner_id = row.owner_id;
  out.owner_email = row.owner_email;
  out.visibility = row.visibility;
  out.role = row.role;
  out.created_at = row.created_at;
  out.updated_at = row.updated_at;
  return out;
}

// An empty optional means that no row has this id. Deleted rows are returned too, so callers must
// test deleted_at themselves or use find_live_collection.
StoreResult<std::optional<CollectionRow>> find_collection(sql::Connection& conn,
                                                          std::string_view id) {
  auto stmt = sql::Statement::prepare(
      conn, "SELECT " + std::string(kCollectionColumns) + " FROM collections WHERE id = ?1");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto r = stmt->bind_text(1, id); !r) return std::unexpected(r.error());
  auto more = stmt->step();
  if (!more) return std::unexpected(std::move(more.error()));
  if (!*more) return std::optional<CollectionRow>{};
  auto row = read_collection_row(*stmt);
  if (!row) return std::unexpected(std::move(row.error()));
  return std::optional<CollectionRow>(std::move(*row));
}

StoreResult<CollectionRow> find_live_collection(sql::Connection& conn, std::string_view id) {
  auto row = find_collection(conn, id);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row || (*row)->deleted_at) {
    return std::unexpected(StoreError::invalid(404, "Collection not found"));
  }
  return std::move(**row);
}

// The query sets no order, so callers must not rely on one. An unknown id gives an empty list, not
// an error.
StoreResult<std::vector<std::string>> live_members_of(sql::Connection& conn, std::string_view id) {
  auto stmt = sql::Statement::prepare(
      conn, "SELECT id FROM items WHERE collection_id = ?1 AND deleted_at IS NULL");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto r = stmt->bind_text(1, id); !r) return std::unexpected(r.error());
  std::vector<std::string> out;
  while (true) {
    auto more = stmt->step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return out;
    out.push_back(stmt->column_text(0));
  }
}

}  // namespace tandrill::store
