/*
 * Creates items. NewItem::try_from gathers the fields, and the two public create calls differ only
 * in whether they bind the item to an editor account before handing it to create_item_bound. That
 * method validates and settles the type without touching the database, then opens an immediate
 * transaction for the checks that depend on stored rows, draws the rev and arrival number, and
 * inserts. The returned item is built from the values written, not read back, so the insert and
 * in_memory_row must agree.
 */
#include "tandrill/store/create.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "tandrill/store/rows.hpp"
#include "tandrill/store/store.hpp"
#include "tandrill/store/sync_state.hpp"
#include "tandrill/store/validate.hpp"

namespace tandrill::store {

namespace json = base::json;

namespace {

StoreError bad(std::string message) { return StoreError::invalid(400, std::move(message)); }

template <std::size_t N>
bool one_of(std::string_view word, const std::string_view (&words)[N]) {
  return std::find(std::begin(words), std::end(words), word) != std::end(words);
}

// SQLite integers are signed 64-bit. A plain cast of a larger value would turn negative and sort
// before the others, so it is held at 9223372036854775807.
std::int64_t capped_i64(std::uint64_t v) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(v, kMax));
}

// Both parts stay empty when the caller gives no type and the classifier is absent or has no
// answer. The item is then stored with NULL in both columns.
struct TypeDecision {
  std::optional<ItemType> content_type;
  std::optional<std::string> sub_type;
};

// Everything the insert writes, in the order of its parameters.
struct PreparedRow {
  std::string id;
  std::string source;
  std::optional<std::string> text;
  std::optional<std::string> image;
  std::optional<std::string> files_json;
  std::optional<ItemType> content_type;
  std::optional<std::string> sub_type;
  // Written to both created_at and updated_at, and also used for drawing the rev.
  std::int64_t now_ms = 0;
  std::optional<std::string> derivation_kind;
  std::optional<std::string> source_item_id;
  std::optional<std::string> source_language;
  std::optional<std::string> target_language;
  std::optional<std::string> source_app_json;
  std::optional<std::string> item_source_json;
  std::optional<std::string> rich_content_json;
};

// Nineteen columns take seventeen parameters: ?8 fills both times and deleted_at is a literal
// NULL. The collection_id column is not named, so a new item starts with that column's default.
constexpr std::string_view kInsertSql =
    "INSERT INTO items (id, source, text, image, files_json, content_type, sub_type, created_at, "
    "updated_at, rev, deleted_at, derivation_kind, source_item_id, source_language, "
    "target_language, source_app, item_source, rich_content, arrival_seq) VALUES (?1, ?2, ?3, ?4, "
    "?5, ?6, ?7, ?8, ?8, ?9, NULL, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)";

StoreResult<void> insert_row(sql::Connection& conn, const PreparedRow& row, const std::string& rev,
                             std::uint64_t arrival) {
  auto stmt = sql::Statement::prepare(conn, kInsertSql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  std::optional<std::string> type_word;
  if (row.content_type) type_word = std::string(row.content_type->word());
  StoreResult<void> r;
  // Each bind is wrapped in a lambda so that, after a failure, the later ones are not even called.
  // The first error is the one returned.
  auto bind = [&](auto&& f) {
    if (r) r = f();
  };
  bind([&] { return stmt->bind_text(1, row.id); });
  bind([&] { return stmt->bind_text(2, row.source); });
  bind([&] { return stmt->bind_optional_text(3, row.text); });
  bind([&] { return stmt->bind_optional_text(4, row.image); });
  bind([&] { return stmt->bind_optional_text(5, row.files_json); });
  bind([&] { return stmt->bind_optional_text(6, type_word); });
  bind([&] { return stmt->bind_optional_text(7, row.sub_type); });
  bind([&] { return stmt->bind_int64(8, row.now_ms); });
  bind([&] { return stmt->bind_text(9, rev); });
  bind([&] { return stmt->bind_optional_text(10, row.derivation_kind); });
  bind([&] { return stmt->bind_optional_text(11, row.source_item_id); });
  bind([&] { return stmt->bind_optional_text(12, row.source_language); });
  bind([&] { return stmt->bind_optional_text(13, row.target_language); });
  bind([&] { return stmt->bind_optional_text(14, row.source_app_json); });
  bind([&] { return stmt->bind_optional_text(15, row.item_source_json); });
  bind([&] { return stmt->bind_optional_text(16, row.rich_content_json); });
  bind([&] { return stmt->bind_int64(17, capped_i64(arrival)); });
  if (!r) return r;
  return stmt->run();
}

// 409 for a live copy; a tombstone is removed so that the new copy takes its
// place (its tag links go with it).
StoreResult<void> claim_id(sql::Connection& conn, std::string_view id) {
  auto stmt = sql::Statement::prepare(conn, "SELECT deleted_at FROM items WHERE id = ?1");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto r = stmt->bind_text(1, id); !r) return r;
  auto more = stmt->step();
  if (!more) return std::unexpected(std::move(more.error()));
  // No row means that the id is free. Otherwise deleted_at decides: NULL is a live copy, and
  // anything else is a tombstone to be replaced.
  if (!*more) return {};
  if (stmt->column_is_null(0)) return std::unexpected(StoreError::invalid(409, "Copy already exists"));
  auto del = sql::Statement::prepare(conn, "DELETE FROM items WHERE id = ?1");
  if (!del) return std::unexpected(std::move(del.error()));
  if (auto r = del->bind_text(1, id); !r) return r;
  return del->run();
}

// Builds the row a read would give, without a second query. A column added to the insert must be
// added here as well, or the returned item will differ from the stored one. Both arguments are
// consumed.
RawRow in_memory_row(PreparedRow row, std::string rev) {
  RawRow out;
  out.id = std::move(row.id);
  out.source = std::move(row.source);
  out.text = std::move(row.text);
  out.image = std::move(row.image);
  out.files_json = std::move(row.files_json);
  if (row.content_type) out.content_type = std::string(row.content_type->word());
  out.sub_type = std::move(row.sub_type);
  out.created_at = row.now_ms;
  out.updated_at = row.now_ms;
  out.rev = std::move(rev);
  out.derivation_kind = std::move(row.derivation_kind);
  out.source_item_id = std::move(row.source_item_id);
  out.source_language = std::move(row.source_language);
  out.target_language = std::move(row.target_language);
  out.source_app = std::move(row.source_app_json);
  out.item_source = std::move(row.item_source_json);
  out.rich_content = std::move(row.rich_content_json);
  // The insert sets no collection, so the item is reported as being in the default one.
  out.effective_collection = std::string(model::kDefaultCollectionId);
  return out;
}

}  // namespace

StoreResult<NewItem> NewItem::try_from(NewItemFields fields) {
  NewItem item;
  // This is the only field that can fail here, because it has to be parsed from a JSON value. The
  // rest is moved over unchecked; create_item_bound validates it later.
  if (fields.item_source) {
    auto source = item_source::ItemSource::from_value(std::move(*fields.item_source));
    if (!source) return std::unexpected(bad(std::string(item_source::kInvalidItemSource)));
    item.item_source = std::move(*source);
  }
  item.id = std::move(fields.id);
  item.source = std::move(fields.source);
  item.text = std::move(fields.text);
  item.image = std::move(fields.image);
  item.content_type = std::move(fields.content_type);
  item.sub_type = std::move(fields.sub_type);
  item.files = std::move(fields.files);
  item.derivation_kind = std::move(fields.derivation_kind);
  item.source_item_id = std::move(fields.source_item_id);
  item.source_language = std::move(fields.source_language);
  item.target_language = std::move(fields.target_language);
  item.source_app = std::move(fields.source_app);
  item.rich_content = std::move(fields.rich_content);
  return item;
}

// The rule runs one way: a kind needs a source id, but a source id may come without a kind. Having
// neither is valid. Whether the source exists is not tested here; that needs the transaction.
StoreResult<void> check_derivation(const std::optional<std::string>& kind,
                                   const std::optional<std::string>& source_item_id) {
  if (kind && !one_of(*kind, kDerivationKinds)) return std::unexpected(bad("Unknown derivation kind"));
  if (kind && !source_item_id) {
    return std::unexpected(bad("A generated copy needs its source copy"));
  }
  if (source_item_id && !validate::is_item_id(*source_item_id)) {
    return std::unexpected(bad("Invalid source copy ID"));
  }
  return {};
}

// Advances the counter and returns its new value: a stored 41 becomes 42, and 42 is returned. It
// must run inside the caller's write transaction, so that no other writer comes between the update
// and the read, and so that a failed insert does not keep the advance.
StoreResult<std::uint64_t> next_arrival(sql::Connection& conn) {
  if (auto r = conn.exec("UPDATE arrival_clock SET seq = seq + 1 WHERE id = 1"); !r) {
    return std::unexpected(std::move(r.error()));
  }
  auto stmt = sql::Statement::prepare(conn, "SELECT seq FROM arrival_clock WHERE id = 1");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto more = stmt->step();
  if (!more) return std::unexpected(std::move(more.error()));
  // An UPDATE that matches no row is not an error in SQLite, so a missing counter row only shows
  // up here.
  if (!*more) return std::unexpected(StoreError::storage("query returned no rows"));
  std::int64_t seq = stmt->column_int64(0);
  return seq <= 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(seq);
}

// Without a binding there is nothing to compare and the call passes. With one, the account bound
// in the database must equal the one the editor was opened with, otherwise the answer is 410.
StoreResult<void> require_editor_owner(sql::Connection& conn,
                                       const std::optional<EditorBinding>& binding) {
  if (!binding) return {};
  auto bound = sync_state(conn, SyncStateKey::BoundUserId);
  if (!bound) return std::unexpected(std::move(bound.error()));
  if (*bound == binding->account) return {};
  return std::unexpected(StoreError::invalid(410, "The editor account changed"));
}

StoreResult<model::Item> SqliteItemStore::create_item(NewItem item) {
  return create_item_bound(std::move(item), std::nullopt);
}

// A binding is made even when account is empty, so the account check still runs. That differs from
// create_item, which passes no binding and skips it.
StoreResult<model::Item> SqliteItemStore::create_editor_item(NewItem item,
                                                             std::optional<std::string> account) {
  return create_item_bound(std::move(item), EditorBinding{std::move(account)});
}

StoreResult<model::Item> SqliteItemStore::create_item_bound(NewItem item,
                                                            std::optional<EditorBinding> binding) {
  if (!validate::is_item_id(item.id)) return std::unexpected(bad("A valid copy ID is required"));
  if (item.source.empty()) return std::unexpected(bad("An item source is required"));
  // Empty text counts as no text. Image, files and a JSON null as rich content are treated the
  // same way below, so the test for a copy without content only has to ask what is present.
  if (item.text && item.text->empty()) item.text.reset();
  if (item.text) {
    if (auto r = validate::check_copy_text(*item.text); !r) return std::unexpected(r.error());
  }
  if (!one_of(item.source, kCopySources)) return std::unexpected(bad("Unsupported item source"));
  std::optional<ItemType> given_type;
  if (item.content_type) {
    given_type = ItemType::parse(*item.content_type);
    if (!given_type) return std::unexpected(bad("Invalid content type"));
  }
  if (item.image && item.image->empty()) item.image.reset();
  if (item.files && item.files->empty()) item.files.reset();
  if (item.rich_content && item.rich_content->is_null()) item.rich_content.reset();
  if (item.rich_content) {
    if (auto r = validate::check_rich_content(*item.rich_content); !r) {
      return std::unexpected(r.error());
    }
  }
  // This must come after the empty values are dropped: an item with text "" and an empty file list
  // has nothing left and is refused here.
  if (!item.rich_content && !item.text && !item.image && !item.files) {
    return std::unexpected(bad("A copy needs text, an image, files, or rich content"));
  }
  // The outer result tells whether the check passed; the inner optional, tested when the JSON is
  // written, tells whether there is a source app at all. The item source below has the same two
  // layers.
  auto app = validate::check_source_app(std::move(item.source_app));
  if (!app) return std::unexpected(std::move(app.error()));
  auto source = validate::check_item_source(std::move(item.item_source));
  if (!source) return std::unexpected(std::move(source.error()));
  // The pointers and the view refer into item, so this has to run before its fields are moved into
  // the row.
  if (auto r = validate::check_rich_copy_conflict(
          item.rich_content ? &*item.rich_content : nullptr,
          item.image ? std::optional<std::string_view>(*item.image) : std::nullopt,
          item.files ? &*item.files : nullptr);
      !r) {
    return std::unexpected(r.error());
  }
  if (auto r = check_derivation(item.derivation_kind, item.source_item_id); !r) {
    return std::unexpected(r.error());
  }

  TypeDecision decided;
  // A type given by the caller wins and the classifier is not asked. A subtype without a type is
  // refused, since it would have nothing to belong to. Only when both are missing does the
  // classifier get the item, and it may decline to answer.
  if (given_type) {
    decided.content_type = given_type;
    decided.sub_type = std::move(item.sub_type);
  } else if (item.sub_type) {
    return std::unexpected(bad("Invalid item subtype"));
  } else if (classifier_) {
    ClassifyInput input;
    if (item.text) input.text = *item.text;
    if (item.image) input.image = *item.image;
    input.file_count = item.files ? item.files->size() : 0;
    if (auto answer = classifier_->classify(input)) {
      decided.content_type = answer->item_type;
      decided.sub_type = std::move(answer->detail);
    }
  }
  // The pair is checked whatever its origin, so a classifier's answer has to meet the same rule as
  // a caller's.
  if (auto r = validate::check_item_subtype(
          decided.content_type,
          decided.sub_type ? std::optional<std::string_view>(*decided.sub_type) : std::nullopt);
      !r) {
    return std::unexpected(r.error());
  }

  PreparedRow row;
  if (item.files) row.files_json = model::item_files_to_json(*item.files);
  if (*app) row.source_app_json = model::source_app_to_json(**app);
  if (*source) row.item_source_json = item_source::item_source_to_json(**source);
  if (item.rich_content) row.rich_content_json = json::write(*item.rich_content);
  // The time is taken before the transaction opens, so waiting for the write lock does not move
  // created_at.
  row.now_ms = clock_->now_ms();
  row.id = std::move(item.id);
  row.source = std::move(item.source);
  row.text = std::move(item.text);
  row.image = std::move(item.image);
  row.content_type = decided.content_type;
  row.sub_type = std::move(decided.sub_type);
  row.derivation_kind = std::move(item.derivation_kind);
  row.source_item_id = std::move(item.source_item_id);
  row.source_language = std::move(item.source_language);
  row.target_language = std::move(item.target_language);

  const std::int64_t created_ms = row.now_ms;
  // The mark has to be taken before this call's own write, because follow_created compares against
  // the state that preceded it. It is needed only while earliest_ holds a value, and failing to
  // get it does not fail the create.
  std::optional<WriteMark> before;
  if (earliest_) {
    if (auto m = write_mark()) before = *m;
  }
  auto tx = sql::Transaction::immediate(conn_);
  if (!tx) return std::unexpected(std::move(tx.error()));
  // Checked inside the transaction, so the bound account cannot change between this test and the
  // insert.
  if (auto r = require_editor_owner(conn_, binding); !r) return std::unexpected(r.error());
  // The source must be live at the moment of the insert. This comes before claim_id, so an item
  // naming its own id as source gets 404 if that id is unused or deleted, and 409 if it is live.
  if (row.source_item_id) {
    auto found = find_live(conn_, *row.source_item_id);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return std::unexpected(StoreError::invalid(404, "Copy not found"));
  }
  // Must precede the insert: a tombstone with the same id has to be gone first. As the removal
  // belongs to this transaction, a later failure leaves the tombstone in place.
  if (auto r = claim_id(conn_, row.id); !r) return std::unexpected(r.error());
  auto rev = rev_clock_.next_rev(conn_, row.now_ms);
  if (!rev) return std::unexpected(std::move(rev.error()));
  auto arrival = next_arrival(conn_);
  if (!arrival) return std::unexpected(std::move(arrival.error()));
  if (auto r = insert_row(conn_, row, *rev, *arrival); !r) return std::unexpected(r.error());
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  // In-memory state changes only after the commit, so a failed create leaves earliest_ alone.
  // Without a mark the effect of the write cannot be followed, and the remembered value is
  // dropped.
  if (before)
    follow_created(*before, created_ms);
  else
    earliest_.reset();

  return to_item(in_memory_row(std::move(row), std::move(*rev)), {});
}

}  // namespace tandrill::store
