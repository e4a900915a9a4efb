/*
 * Reads item filters, page requests and delete requests from JSON, and turns a filter into a fixed
 * text form. Each struct has one json::Record; the filter's record reaches sources and ranges
 * through their readers, and a delete request can embed a whole filter. canonical_filter_text goes
 * the other way, but its output is labelled text, not JSON, and the readers here don't take it
 * back. Its helpers append to one string and sort object members, so filters that differ only in
 * the member order of their collection values give the same text.
 */
#include <algorithm>

#include "tandrill/store/model_filter.hpp"

namespace tandrill::model {

namespace {

using json::Node;

json::Result<std::vector<ItemsSource>> read_sources(const Node& n) {
  return json::read_seq<ItemsSource>(n, read_items_source);
}

// Elements are kept as raw JSON values, so their shape is not checked at this point.
json::Result<std::vector<json::Value>> read_values(const Node& n) {
  return json::read_seq<json::Value>(n, json::read_any);
}

const json::Record<ItemsSource>& items_source_record() {
  static const json::Record<ItemsSource> record{
      .expecting = "struct ItemsSource",
      .fields =
          {
              default_field("kind", &ItemsSource::kind, json::read_string),
              default_field("id", &ItemsSource::id, json::read_string),
          },
  };
  return record;
}

const json::Record<ItemsRange>& items_range_record() {
  // since and before stay strings and are neither parsed nor compared here, so the code that uses
  // the range has to interpret them.
  static const json::Record<ItemsRange> record{
      .expecting = "struct ItemsRange",
      .fields =
          {
              nullable_field("since", &ItemsRange::since, json::read_string),
              nullable_field("before", &ItemsRange::before, json::read_string),
          },
  };
  return record;
}

const json::Record<ItemsFilter>& items_filter_record() {
  // A field added here also needs a line in canonical_filter_text; otherwise two filters that
  // differ only in that field would give the same text. collection and collections accept any
  // JSON, while the other fields are typed.
  static const json::Record<ItemsFilter> record{
      .expecting = "struct ItemsFilter",
      .fields =
          {
              nullable_field("search", &ItemsFilter::search, json::read_string),
              default_field("tags", &ItemsFilter::tags, read_strings),
              default_field("sources", &ItemsFilter::sources, read_sources),
              default_field("types", &ItemsFilter::types, read_strings),
              nullable_field("range", &ItemsFilter::range, read_items_range),
              nullable_field("collection", &ItemsFilter::collection, json::read_any),
              nullable_field("collections", &ItemsFilter::collections, read_values),
          },
  };
  return record;
}

const json::Record<PageRequest>& page_request_record() {
  // page and limit are signed 64-bit integers with no bounds applied while reading, so the caller
  // has to settle what zero or a negative number means. cursor and page can both be set; no choice
  // between them is made here.
  static const json::Record<PageRequest> record{
      .expecting = "struct PageRequest",
      .fields =
          {
              default_field("rankedSearch", &PageRequest::ranked_search, json::read_bool),
              nullable_field("cursor", &PageRequest::cursor, json::read_string),
              nullable_field("page", &PageRequest::page, json::read_i64),
              nullable_field("limit", &PageRequest::limit, json::read_i64),
          },
  };
  return record;
}

const json::Record<DeleteArgs>& delete_args_record() {
  // A single itemId and a list of itemIds are separate fields and can arrive together, along with
  // a filter. They are not merged here, so the caller has to look at all three.
  static const json::Record<DeleteArgs> record{
      .expecting = "struct DeleteArgs",
      .fields =
          {
              default_field("itemIds", &DeleteArgs::item_ids, read_strings),
              default_field("excludedItemIds", &DeleteArgs::excluded_item_ids, read_strings),
              nullable_field("itemId", &DeleteArgs::item_id, json::read_string),
              nullable_field("filter", &DeleteArgs::filter,
                             [](const Node& n) { return read_items_filter(n); }),
          },
  };
  return record;
}

// ---------------------------------------------------------------------------
// Canonical text.

// Compact JSON with object members sorted by name at every depth.
void write_sorted(std::string& out, const json::Value& v) {
  if (v.is_object()) {
    // Holds pointers to the keys inside v instead of copies. They stay valid because v is const
    // and isn't changed during the walk.
    std::vector<const std::string*> keys;
    keys.reserve(v.size());
    for (const auto& [k, _] : v.items()) keys.push_back(&k);
    // Compares the strings behind the pointers. Sorting by address would make the order depend on
    // memory layout and the text differ between runs.
    std::sort(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) {
      return *a < *b;
    });
    out += '{';
    bool first = true;
    for (const std::string* k : keys) {
      if (!first) out += ',';
      first = false;
      json::write_string(out, *k);
      out += ':';
      // The recursion sorts nested objects as well: {"b":1,"a":{"d":2,"c":3}} comes out as
      // {"a":{"c":3,"d":2},"b":1}.
      write_sorted(out, v.at(*k));
    }
    out += '}';
  } else if (v.is_array()) {
    // Array order is part of the value, so elements keep their places and only objects inside them
    // are sorted.
    write_array(out, v, write_sorted);
  } else {
    json::write_to(out, v);
  }
}

// Quoting and escaping mark where a string ends, so one tag that contains quotes and a comma can't
// produce the same text as two tags.
void canonical_string(std::string& out, const std::string& s) { json::write_string(out, s); }

// Keeps an unset value apart from an empty one: no search gives none, an empty search gives
// some(""), and a search for the word none gives some("none").
template <class T, class F>
void canonical_optional(std::string& out, const std::optional<T>& v, F&& write) {
  if (!v) {
    out += "none";
    return;
  }
  out += "some(";
  write(out, *v);
  out += ')';
}

// Items keep their given order, so the tags a, b and the tags b, a give different texts. A caller
// that wants them equal has to sort first.
template <class T, class F>
void canonical_list(std::string& out, const std::vector<T>& items, F&& write) {
  out += '[';
  bool first = true;
  for (const T& item : items) {
    if (!first) out += ", ";
    first = false;
    write(out, item);
  }
  out += ']';
}

void canonical_source(std::string& out, const ItemsSource& s) {
  out += "ItemsSource { kind: ";
  canonical_string(out, s.kind);
  out += ", id: ";
  canonical_string(out, s.id);
  out += " }";
}

void canonical_range(std::string& out, const ItemsRange& r) {
  out += "ItemsRange { since: ";
  canonical_optional(out, r.since, canonical_string);
  out += ", before: ";
  canonical_optional(out, r.before, canonical_string);
  out += " }";
}

}  // namespace

json::Result<ItemsSource> read_items_source(const Node& n) { return items_source_record().read(n); }

json::Result<ItemsRange> read_items_range(const Node& n) { return items_range_record().read(n); }

json::Result<ItemsFilter> read_items_filter(const Node& n) { return items_filter_record().read(n); }

json::Result<ItemsFilter> read_items_filter(const json::Value& value) {
  return read_items_filter(Node(value));
}

json::Result<std::optional<ItemsFilter>> read_optional_items_filter(const Node& n) {
  // There are three outcomes: an error, a successful read without a filter, and a filter. Check
  // the Result before the optional inside it. The lambda picks the Node overload.
  return json::read_optional(n, [](const Node& v) { return read_items_filter(v); });
}

json::Result<PageRequest> read_page_request(const Node& n) { return page_request_record().read(n); }

json::Result<DeleteArgs> read_delete_args(const Node& n) { return delete_args_record().read(n); }

std::expected<ItemsFilter, std::string> items_filter_arg(const json::Invocation& inv,
                                                         std::string_view key) {
  return json::required_arg(inv, key, [](const Node& n) { return read_items_filter(n); });
}

std::expected<PageRequest, std::string> page_request_arg(const json::Invocation& inv,
                                                         std::string_view key) {
  return json::required_arg(inv, key, read_page_request);
}

std::expected<DeleteArgs, std::string> delete_args_arg(const json::Invocation& inv,
                                                       std::string_view key) {
  return json::required_arg(inv, key, read_delete_args);
}

// Returns by value, so the copy has its own strings and lists and can be changed without touching
// the argument.
ItemsFilter clone_items_filter(const ItemsFilter& filter) { return filter; }

// Labels and field order are fixed, and unset fields are spelled out. A filter with nothing set
// gives: ItemsFilter { search: none, tags: [], sources: [], types: [], range: none, collection:
// none, collections: none }. Changing a label or the order changes the text of each filter, so it
// would no longer match text produced before.
std::string canonical_filter_text(const ItemsFilter& f) {
  std::string out = "ItemsFilter { search: ";
  canonical_optional(out, f.search, canonical_string);
  out += ", tags: ";
  canonical_list(out, f.tags, canonical_string);
  out += ", sources: ";
  canonical_list(out, f.sources, canonical_source);
  out += ", types: ";
  canonical_list(out, f.types, canonical_string);
  out += ", range: ";
  canonical_optional(out, f.range, canonical_range);
  out += ", collection: ";
  canonical_optional(out, f.collection, write_sorted);
  out += ", collections: ";
  // An optional list needs two layers: unset gives none, while a list without elements gives
  // some([]).
  canonical_optional(out, f.collections, [](std::string& o, const std::vector<json::Value>& vs) {
    canonical_list(o, vs, write_sorted);
  });
  out += " }";
  return out;
}

}  // namespace tandrill::model
