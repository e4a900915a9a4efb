/*
 * Lists the values an items view can be filtered by, with counts, for one dimension at a time:
 * tags, sources or types. A request is read from JSON, validated, and turned into a predicate for
 * its collections; one SQL query per dimension, or two for sources, gives the raw options. page
 * then removes duplicates, searches, sorts and cuts out one page in memory. Paging rests on a
 * cursor that names the last id shown, so the sort order in page and the test in is_after must
 * agree.
 */
#include "tandrill/store/filter_options.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <utility>

#include "tandrill/base/base64.hpp"
#include "tandrill/base/text.hpp"
#include "tandrill/store/store.hpp"
#include "tandrill/store/validate.hpp"

namespace tandrill::model {

namespace {

// The record is built on first use and then shared by later reads. It refers to members by
// pointer, so a new request field needs an entry here as well as in filter_options_request_json.
const json::Record<FilterOptionsRequest>& request_record() {
  static const json::Record<FilterOptionsRequest> record{
      .expecting = "struct FilterOptionsRequest",
      .fields =
          {
              default_field("dimension", &FilterOptionsRequest::dimension, json::read_string),
              nullable_field("collection", &FilterOptionsRequest::collection, json::read_string),
              nullable_field("collections", &FilterOptionsRequest::collections, read_strings),
              nullable_field("search", &FilterOptionsRequest::search, json::read_string),
              default_field("selected", &FilterOptionsRequest::selected, read_strings),
              nullable_field("cursor", &FilterOptionsRequest::cursor, json::read_string),
              nullable_field("limit", &FilterOptionsRequest::limit, json::read_i64),
          },
  };
  return record;
}

template <class T>
json::Value optional_json(const std::optional<T>& v) {
  // An absent value becomes an explicit JSON null, so the key is present in the output either way.
  return v ? json::Value(*v) : json::Value(nullptr);
}

}  // namespace

json::Result<FilterOptionsRequest> read_filter_options_request(const json::Node& n) {
  return request_record().read(n);
}

std::expected<FilterOptionsRequest, std::string> filter_options_request_arg(const json::Invocation& inv,
                                                                            std::string_view key) {
  return json::required_arg(inv, key, read_filter_options_request);
}

json::Value filter_options_request_json(const FilterOptionsRequest& r) {
  json::Value out = json::Value::object();
  out["dimension"] = r.dimension;
  out["collection"] = optional_json(r.collection);
  out["collections"] = optional_json(r.collections);
  out["search"] = optional_json(r.search);
  out["selected"] = r.selected;
  out["cursor"] = optional_json(r.cursor);
  out["limit"] = optional_json(r.limit);
  return out;
}

json::Value filter_option_json(const FilterOption& o) {
  json::Value out = json::Value::object();
  out["id"] = o.id;
  out["label"] = o.label;
  out["count"] = o.count;
  out["iconPng"] = optional_json(o.icon_png);
  return out;
}

json::Value filter_options_page_json(const FilterOptionsPage& page) {
  auto list = [](const std::vector<FilterOption>& options) {
    json::Value out = json::Value::array();
    for (const auto& o : options) out.push_back(filter_option_json(o));
    return out;
  };
  json::Value out = json::Value::object();
  out["options"] = list(page.options);
  out["selected"] = list(page.selected);
  out["nextCursor"] = optional_json(page.next_cursor);
  out["totalOptions"] = page.total_options;
  return out;
}

}  // namespace tandrill::model

namespace tandrill::store {

namespace {

// The order matters: a type's position is its sort rank and decides what a cursor skips. Types
// outside this list are refused as ids and left out of the results.
constexpr std::array<std::string_view, 6> kTypes = {"text", "code", "image", "link", "files", "rich_content"};

std::optional<std::size_t> type_rank(std::string_view id) {
  for (std::size_t i = 0; i < kTypes.size(); ++i)
    if (kTypes[i] == id) return i;
  return std::nullopt;
}

StoreError bad(std::string message) { return StoreError::invalid(400, std::move(message)); }

// Runs `head + predicate + tail` with the predicate's values bound, calling
// `row` on each result row.
template <class Row>
StoreResult<void> each_row(sql::Connection& conn, std::string_view head, const Predicate& predicate,
                           std::string_view tail, Row row) {
  // The head and tail used in this file have no parameters of their own, so the predicate's values
  // are the only ones to bind. The tails start with AND, which relies on the predicate's joined
  // text being a complete condition.
  std::string text(head);
  text += predicate.joined();
  text += tail;
  auto stmt = sql::Statement::prepare(conn, text);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto r = bind_values(*stmt, predicate.values); !r) return std::unexpected(std::move(r.error()));
  while (true) {
    auto more = stmt->step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return {};
    // The statement passed to row is positioned on the current result, so row must copy out what
    // it needs before the next step.
    row(*stmt);
  }
}

std::uint64_t count_at(const sql::Statement& stmt, int index) {
  // A negative number is raised to 0 before the cast, which would otherwise turn -1 into a huge
  // count.
  return static_cast<std::uint64_t>(std::max<std::int64_t>(0, stmt.column_int64(index)));
}

bool in_id_alphabet_or_default(std::string_view id) { return id == "default" || validate::is_item_id(id); }

// Changes only A to Z and leaves other bytes alone, so UTF-8 text stays intact, but "É" and "é"
// remain different in a search.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

// Wraps the last id shown in a small JSON object and encodes it as URL-safe base64. For the id
// "work" the encoded text is {"after":"work"}; quoting keeps ids that contain quotes or
// backslashes readable for decode.
std::string CursorPayload::encode() const {
  return base::base64::encode_url("{\"after\":" + base::json::quote(after) + "}");
}

// Reverses encode, but takes any input: a wrong size, bad base64, bad JSON, a missing or
// non-string field and an empty id all give nullopt, which page reports as an invalid cursor.
std::optional<CursorPayload> CursorPayload::decode(std::string_view cursor) {
  if (cursor.empty() || cursor.size() > filter_options::kMaxCursorUnits) return std::nullopt;
  auto bytes = base::base64::decode_url(cursor);
  if (!bytes) return std::nullopt;
  auto value = base::json::parse(*bytes);
  if (!value) return std::nullopt;
  const base::json::Value* object = &*value;
  // The object may also come inside an array, provided it is the only element; the same field
  // check then applies to it.
  if (object->is_array()) {
    if (object->size() != 1) return std::nullopt;
    object = &(*object)[0];
  }
  if (!object->is_object()) return std::nullopt;
  auto it = object->find("after");
  if (it == object->end() || !it->is_string()) return std::nullopt;
  auto after = it->get<std::string>();
  if (after.empty()) return std::nullopt;
  return CursorPayload{std::move(after)};
}

StoreResult<std::vector<model::FilterOption>> tag_options(sql::Connection& conn, const Predicate& predicate) {
  std::vector<model::FilterOption> out;
  // The length limits apply to characters as SQLite counts them. page checks the ids again in
  // UTF-16 units, so a tag that passes here can still be dropped there.
  auto r = each_row(conn, "SELECT t.tag, COUNT(*) FROM item_tags t JOIN items i ON i.id = t.item_id WHERE ",
                    predicate, " AND length(t.tag) > 0 AND length(t.tag) <= 256 GROUP BY t.tag",
                    [&](const sql::Statement& s) {
                      std::string tag = s.column_text(0);
                      out.push_back({tag, tag, count_at(s, 1), std::nullopt});
                    });
  if (!r) return std::unexpected(std::move(r.error()));
  return out;
}

// Gathers two kinds of source in one list. The prefixes "app:" and "origin:" keep an app and an
// origin with the same name apart, and is_valid_id and fallback_label split the id at that same
// colon.
StoreResult<std::vector<model::FilterOption>> source_options(sql::Connection& conn, const Predicate& predicate) {
  std::vector<model::FilterOption> out;
  // Items are grouped by app id, and the name and icon come from the most recently updated one,
  // with the larger item id breaking ties. The total is a window count over the same group, so it
  // still covers all its items after rn = 1 has cut the group to one row: three items of one app
  // give one row with total 3.
  auto apps = each_row(
      conn,
      "WITH scoped AS (SELECT json_extract(i.source_app, '$.id') AS app_id, json_extract(i.source_app, "
      "'$.name') AS app_name, json_extract(i.source_app, '$.iconPng') AS icon, i.updated_at, i.id FROM items i "
      "WHERE ",
      predicate,
      " AND i.source_app IS NOT NULL AND json_extract(i.source_app, '$.id') IS NOT NULL), ranked AS (SELECT "
      "app_id, app_name, icon, updated_at, id, ROW_NUMBER() OVER (PARTITION BY app_id ORDER BY updated_at DESC, "
      "id DESC) AS rn, COUNT(*) OVER (PARTITION BY app_id) AS total FROM scoped) SELECT app_id, app_name, icon, "
      "total FROM ranked WHERE rn = 1",
      [&](const sql::Statement& s) {
        std::string app_id = s.column_text(0);
        auto name = s.column_optional_text(1);
        // An app stored without a name is labelled with its id.
        out.push_back({"app:" + app_id, name ? *name : app_id, count_at(s, 3), s.column_optional_text(2)});
      });
  if (!apps) return std::unexpected(std::move(apps.error()));
  auto origins = each_row(conn, "SELECT i.source, COUNT(*) FROM items i WHERE ", predicate,
                          " AND i.source IS NOT NULL AND i.source <> '' GROUP BY i.source",
                          [&](const sql::Statement& s) {
                            std::string source = s.column_text(0);
                            out.push_back({"origin:" + source, source, count_at(s, 1), std::nullopt});
                          });
  if (!origins) return std::unexpected(std::move(origins.error()));
  return out;
}

// Returns one option for each entry of kTypes, with count 0 where no item matches, so the list has
// the same length whatever the store holds. Stored types that aren't in kTypes are counted by the
// query but not returned.
StoreResult<std::vector<model::FilterOption>> type_options(sql::Connection& conn, const Predicate& predicate) {
  std::map<std::string, std::uint64_t> counts;
  auto r = each_row(conn, "SELECT i.content_type, COUNT(*) FROM items i WHERE ", predicate,
                    " AND i.content_type IS NOT NULL GROUP BY i.content_type",
                    [&](const sql::Statement& s) { counts[s.column_text(0)] = count_at(s, 1); });
  if (!r) return std::unexpected(std::move(r.error()));
  std::vector<model::FilterOption> out;
  for (auto type : kTypes) {
    auto it = counts.find(std::string(type));
    out.push_back({std::string(type), std::string(type), it == counts.end() ? 0 : it->second, std::nullopt});
  }
  return out;
}

// Checks the request before touching the database, then runs the queries for the one dimension
// asked for. The whole list is loaded and page cuts it down, so each further page repeats the
// queries and sees the data as it is then.
StoreResult<model::FilterOptionsPage> SqliteItemStore::get_filter_options(
    const model::FilterOptionsRequest& request) {
  auto dimension = filter_options::dimension_of(request.dimension);
  if (!dimension) return std::unexpected(bad("Invalid filter dimension"));
  if (auto r = filter_options::validate(request, *dimension); !r) return std::unexpected(std::move(r.error()));
  // A read transaction gives the two source queries the same state of the database, so their
  // counts belong together.
  auto tx = sql::Transaction::deferred(conn_);
  if (!tx) return std::unexpected(std::move(tx.error()));
  std::vector<std::string> ids;
  // An empty collections list is treated like none at all and leaves ids empty. validate has
  // already refused a request that sets both fields, so the order of these branches hides no
  // conflict.
  if (request.collections && !request.collections->empty()) {
    ids = *request.collections;
  } else if (request.collection) {
    ids = {*request.collection};
  }
  auto predicate = filter_predicate(scope_filter(ids));
  if (!predicate) return std::unexpected(std::move(predicate.error()));
  StoreResult<std::vector<model::FilterOption>> rows;
  switch (*dimension) {
    case FacetDimension::Tags: rows = tag_options(conn_, *predicate); break;
    case FacetDimension::Sources: rows = source_options(conn_, *predicate); break;
    case FacetDimension::Types: rows = type_options(conn_, *predicate); break;
  }
  if (!rows) return std::unexpected(std::move(rows.error()));
  auto page = filter_options::page(std::move(*rows), request, *dimension);
  if (!page) return page;
  if (auto r = tx->commit(); !r) return std::unexpected(std::move(r.error()));
  return page;
}

}  // namespace tandrill::store

namespace tandrill::store::filter_options {

std::optional<FacetDimension> dimension_of(std::string_view name) {
  if (name == "tags") return FacetDimension::Tags;
  if (name == "sources") return FacetDimension::Sources;
  if (name == "types") return FacetDimension::Types;
  return std::nullopt;
}

// Stops at the first broken rule with a 400 error. The cursor is checked only for length here;
// page decodes it.
StoreResult<void> validate(const model::FilterOptionsRequest& request, FacetDimension dimension) {
  if (request.collection) {
    // A single collection can't be combined with a list, not even an empty one.
    if (!in_id_alphabet_or_default(*request.collection) || request.collections)
      return std::unexpected(bad("Invalid collection"));
  } else if (request.collections) {
    if (request.collections->size() > kMaxCollections ||
        !std::ranges::all_of(*request.collections, in_id_alphabet_or_default))
      return std::unexpected(bad("Invalid collection"));
  }
  if (request.search && base::text::utf16_length(*request.search) > kMaxSearchUnits)
    return std::unexpected(bad("Invalid search"));
  if (request.selected.size() > kMaxSelected ||
      !std::ranges::all_of(request.selected, [&](const std::string& id) { return is_valid_id(dimension, id); }))
    return std::unexpected(bad("Invalid selected filter"));
  // The lower bound matters to page, which casts the limit to an unsigned size: -1 would become a
  // huge limit, and 0 would give an empty page without a cursor.
  if (request.limit && (*request.limit < 1 || *request.limit > kMaxLimit)) return std::unexpected(bad("Invalid limit"));
  if (request.cursor && base::text::utf16_length(*request.cursor) > kMaxCursorUnits)
    return std::unexpected(bad("Invalid cursor"));
  return {};
}

// Used for selected ids, for cursors and for rows from the database, so all three follow the same
// rule.
bool is_valid_id(FacetDimension dimension, std::string_view id) {
  auto units_ok = [](std::string_view s) {
    const auto n = base::text::utf16_length(s);
    return n >= 1 && n <= kMaxIdUnits;
  };
  switch (dimension) {
    case FacetDimension::Types: return type_rank(id).has_value();
    case FacetDimension::Tags: return units_ok(id);
    case FacetDimension::Sources: {
      // Splits at the first colon only, so "app:x:y" is the app "x:y". The length limit applies to
      // the part after the prefix, and "app:" alone fails because that part is empty.
      const auto colon = id.find(':');
      if (colon == std::string_view::npos) return false;
      const auto kind = id.substr(0, colon);
      return (kind == "app" || kind == "origin") && units_ok(id.substr(colon + 1));
    }
  }
  return false;
}

// Tells whether an option comes after the cursor in the order page sorts by. Types compare by
// rank, so "image" (2) comes after "code" (1) and "link" (3) after both; the rest compare by id
// bytes. An unknown type on either side gives false.
bool is_after(FacetDimension dimension, const model::FilterOption& option, std::string_view after_id) {
  if (dimension == FacetDimension::Types) {
    auto a = type_rank(option.id), b = type_rank(after_id);
    return a && b && *a > *b;
  }
  return std::string_view(option.id) > after_id;
}

// Makes a label for a selected id that has no row: "origin:web" becomes "web", while tags and
// types use the id itself.
std::string fallback_label(FacetDimension dimension, std::string_view id) {
  if (dimension == FacetDimension::Sources) {
    const auto colon = id.find(':');
    if (colon != std::string_view::npos) return std::string(id.substr(colon + 1));
  }
  return std::string(id);
}

// Works in a fixed order: check the cursor, remove duplicates, search, sort, skip to the cursor,
// cut to the limit, then look up the selected ids.
StoreResult<model::FilterOptionsPage> page(std::vector<model::FilterOption> options,
                                           const model::FilterOptionsRequest& request, FacetDimension dimension) {
  const auto limit = static_cast<std::size_t>(request.limit.value_or(kDefaultLimit));
  std::optional<CursorPayload> cursor;
  if (request.cursor) {
    cursor = CursorPayload::decode(*request.cursor);
    // The decoded id must also be valid in this dimension, so a cursor holding the tag "work" is
    // refused when types are listed.
    if (!cursor || !is_valid_id(dimension, cursor->after)) return std::unexpected(bad("Invalid cursor"));
  }

  // By id, the later row replacing the earlier, in first-seen order.
  std::map<std::string, std::size_t> index;
  std::vector<model::FilterOption> valid;
  for (auto& o : options) {
    if (!is_valid_id(dimension, o.id)) continue;
    // The index stores a position, not a pointer, because valid may move its elements as it grows.
    // With rows a, b, a the result keeps the order a, b, and the first slot holds the third row.
    auto [it, fresh] = index.try_emplace(o.id, valid.size());
    if (fresh)
      valid.push_back(std::move(o));
    else
      valid[it->second] = std::move(o);
  }

  // Label, id and search text are all lowered the same way, so case is ignored for ASCII letters.
  // A search of only blanks becomes empty after trimming and matches everything.
  const std::string search = request.search ? ascii_lower(validate::js_trim(*request.search)) : std::string();
  // These pointers lead into valid, which must not grow or be reordered from here on; the sort
  // below moves only the pointers.
  std::vector<const model::FilterOption*> candidates;
  for (const auto& o : valid) {
    if (search.empty() || ascii_lower(o.label).find(search) != std::string::npos ||
        ascii_lower(o.id).find(search) != std::string::npos)
      candidates.push_back(&o);
  }
  std::ranges::stable_sort(candidates, [&](const model::FilterOption* a, const model::FilterOption* b) {
    if (dimension == FacetDimension::Types) return *type_rank(a->id) < *type_rank(b->id);
    return a->id < b->id;
  });

  model::FilterOptionsPage page;
  // Counted after the search but before the cursor and the limit, so the total doesn't shrink from
  // page to page.
  page.total_options = candidates.size();
  auto first = candidates.begin();
  // Looks for the first id beyond the cursor instead of the cursor's own id, so paging goes on
  // even if that option has vanished: with a, b, d and a cursor at c, the page starts at d.
  if (cursor) first = std::ranges::find_if(candidates, [&](const auto* o) { return is_after(dimension, *o, cursor->after); });
  const auto remaining = static_cast<std::size_t>(candidates.end() - first);
  for (auto it = first; it != candidates.end() && page.options.size() < limit; ++it) page.options.push_back(**it);
  // A cursor is given only when options are left over. With 5 candidates and limit 2, the second
  // page has 3 remaining and shows 2, so it gets a cursor; the third has 1 remaining and shows 1,
  // so paging ends.
  if (remaining > page.options.size() && !page.options.empty())
    page.next_cursor = CursorPayload{page.options.back().id}.encode();

  // Selected ids are looked up among all valid options, not only those that match the search or
  // fall on this page, and are returned in the order requested. One without a row comes back with
  // count 0 and a fallback label, so the caller gets an entry for each id it sent.
  for (const auto& id : request.selected) {
    if (auto it = index.find(id); it != index.end())
      page.selected.push_back(valid[it->second]);
    else
      page.selected.push_back({id, fallback_label(dimension, id), 0, std::nullopt});
  }
  return page;
}

}  // namespace tandrill::store::filter_options
