/*
 * Converts items, their attached files, source app and asset keys between structs and JSON, and
 * builds the replies for one item and for a page of items. It also supplies pieces the other model
 * code relies on: the list and asset-key methods of ObjectWriter, and read_strings. Files and
 * source apps are read through a json::Record, asset keys through a hand-written loop because
 * their names aren't fixed. The readers come in layers, from JSON text or a json::Value down to a
 * Node, so each type's checks live in a single place.
 */
#include "tandrill/store/model.hpp"
#include "tandrill/store/time.hpp"

namespace tandrill::model {

namespace {

using json::Node;
using json::Presence;

const json::Record<ItemFile>& item_file_record() {
  static const json::Record<ItemFile> record{
      .expecting = "struct ItemFile",
      .fields =
          {
              json::field("name", &ItemFile::name, json::read_string),
              json::field("mimeType", &ItemFile::mime_type, json::read_string, Presence::Optional),
              json::field("byteLength", &ItemFile::byte_length, json::read_u64),
              json::field("assetId", &ItemFile::asset_id, json::read_string),
          },
  };
  return record;
}

const json::Record<SourceApp>& source_app_record() {
  static const json::Record<SourceApp> record{
      .expecting = "struct SourceApp",
      .fields =
          {
              json::field("id", &SourceApp::id, json::read_string),
              json::field("name", &SourceApp::name, json::read_string),
              json::field("iconPng", &SourceApp::icon_png, json::read_string, Presence::Optional),
          },
  };
  return record;
}

json::Result<std::vector<ItemFile>> read_item_files(const Node& n) {
  return json::read_seq<ItemFile>(n, read_item_file);
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared writer and reader pieces.

void ObjectWriter::strings(std::string_view name, const std::vector<std::string>& values) {
  // key(name) writes the name and returns the output string, and the array is appended right
  // behind it. An empty vector still gets its key.
  write_array(key(name), values, [](std::string& out, const std::string& s) {
    json::write_string(out, s);
  });
}

void ObjectWriter::asset_keys(std::string_view name, const AssetKeys& keys) {
  // The map is rendered in a string of its own and appended as finished text after the key, so the
  // inner writer and this one never work on the same string.
  key(name) += asset_keys_to_json(keys);
}

json::Result<std::vector<std::string>> read_strings(const Node& n) {
  return json::read_seq<std::string>(n, json::read_string);
}

json::Result<AssetKeys> read_asset_keys(const Node& n) {
  // Keys can be any string, so there is no field list to build a json::Record from. Anything but
  // an object is refused before the loop, which relies on each entry having a key and a member at
  // the same index.
  if (!n.is_object()) return std::unexpected(n.error(json::invalid_type(n.value(), "a map")));
  AssetKeys out;
  for (std::size_t i = 0; i < n.size(); ++i) {
    auto v = json::read_string(n.member(i));
    // The first value that isn't a string ends the read, and the entries gathered so far are
    // discarded; no partial map is returned.
    if (!v) return std::unexpected(std::move(v.error()));
    // A key given twice keeps its later value.
    out.insert_or_assign(n.key(i), std::move(*v));
  }
  return out;
}

std::string asset_keys_to_json(const AssetKeys& keys) {
  std::string out;
  ObjectWriter w(out);
  // The map's keys become the JSON names as they are, in the map's own iteration order.
  for (const auto& [k, v] : keys) w.string(k, v);
  w.close();
  return out;
}

json::Result<AssetKeys> asset_keys_from_json(std::string_view text) {
  return json::read_text(text, read_asset_keys);
}

// ---------------------------------------------------------------------------
// ItemFile, SourceApp, ItemType.

void write_item_file(std::string& out, const ItemFile& file) {
  ObjectWriter w(out);
  w.string("name", file.name);
  w.optional_string("mimeType", file.mime_type);
  w.unsigned_integer("byteLength", file.byte_length);
  w.string("assetId", file.asset_id);
  w.close();
}

void write_item_files(std::string& out, std::span<const ItemFile> files) {
  write_array(out, files, write_item_file);
}

void write_source_app(std::string& out, const SourceApp& app) {
  ObjectWriter w(out);
  w.string("id", app.id);
  w.string("name", app.name);
  w.optional_string("iconPng", app.icon_png);
  w.close();
}

std::string item_files_to_json(std::span<const ItemFile> files) {
  std::string out;
  write_item_files(out, files);
  return out;
}

std::string source_app_to_json(const SourceApp& app) {
  std::string out;
  write_source_app(out, app);
  return out;
}

json::Result<ItemFile> read_item_file(const Node& n) { return item_file_record().read(n); }

json::Result<SourceApp> read_source_app(const Node& n) { return source_app_record().read(n); }

json::Result<std::vector<ItemFile>> item_files_from_json(std::string_view text) {
  // Takes a bare array, which is the form item_files_to_json writes.
  return json::read_text(text, read_item_files);
}

json::Result<SourceApp> source_app_from_json(std::string_view text) {
  return json::read_text(text, [](const Node& n) { return read_source_app(n); });
}

// Gives other source files access to the file-local read_item_files; the item snapshot record
// reads its files through this function.
json::Result<std::vector<ItemFile>> item_files_from_value(const Node& n) {
  return read_item_files(n);
}

json::Result<std::vector<ItemFile>> item_files_from_value(const json::Value& value) {
  return read_item_files(Node(value));
}

// The outer Result tells whether reading worked, the inner optional whether there was a list. An
// empty array gives a list with no entries, which is not the same as no list.
json::Result<std::optional<std::vector<ItemFile>>> optional_item_files_from_value(const Node& n) {
  return json::read_optional(n, read_item_files);
}

json::Result<std::optional<std::vector<ItemFile>>> optional_item_files_from_value(
    const json::Value& value) {
  return optional_item_files_from_value(Node(value));
}

json::Result<std::optional<SourceApp>> optional_source_app_from_value(const Node& n) {
  return json::read_optional(n, [](const Node& v) { return read_source_app(v); });
}

json::Result<std::optional<SourceApp>> optional_source_app_from_value(const json::Value& value) {
  return optional_source_app_from_value(Node(value));
}

json::Result<ItemType> item_type_from_value(const Node& n) {
  // The result is a position in kWords that is cast to the enum below, so the words have to stay
  // in the order of the enum values from 0 up. Adding a type in the middle of one list alone would
  // shift the types after it.
  auto index = json::read_unit_variant(n, ItemType::kWords);
  if (!index) return std::unexpected(std::move(index.error()));
  return ItemType(static_cast<ItemType::Value>(*index));
}

json::Result<ItemType> item_type_from_value(const json::Value& value) {
  return item_type_from_value(Node(value));
}

// ---------------------------------------------------------------------------
// Item, ItemsPage.

void write_item(std::string& out, const Item& item) {
  ObjectWriter w(out);
  w.string("id", item.id);
  w.string("userId", item.user_id);
  w.string("source", item.source);
  w.optional_string("text", item.text);
  w.optional_string("image", item.image);
  // Times leave as ISO text here, while write_item_snapshot writes its createdAt and updatedAt as
  // integers. The two outputs can't be swapped for each other.
  w.string("createdAt", time::format_iso(item.created_at));
  w.string("updatedAt", time::format_iso(item.updated_at));
  w.optional_string("derivationKind", item.derivation_kind);
  w.optional_string("sourceItemId", item.source_item_id);
  w.optional_string("sourceLanguage", item.source_language);
  w.optional_string("targetLanguage", item.target_language);
  // An unset type is written as an explicit null instead of being left out. sourceApp, files and
  // richContent are handled the same way below, so clients find these keys in each item.
  if (item.content_type) {
    w.string("contentType", item.content_type->word());
  } else {
    w.null("contentType");
  }
  w.optional_string("subType", item.sub_type);
  if (item.source_app) {
    write_source_app(w.key("sourceApp"), *item.source_app);
  } else {
    w.null("sourceApp");
  }
  item_source::write_optional_item_source(w.key("itemSource"), item.item_source);
  // Tests the optional, not the list size: no list gives null, a list without entries gives an
  // empty array.
  if (item.files) {
    write_item_files(w.key("files"), *item.files);
  } else {
    w.null("files");
  }
  if (item.rich_content) {
    w.value("richContent", *item.rich_content);
  } else {
    w.null("richContent");
  }
  // The exception among the optional values: without asset keys the name is missing from the
  // object, not null.
  if (item.asset_keys) w.asset_keys("assetKeys", *item.asset_keys);
  w.string("collectionId", item.collection_id);
  w.optional_string("contributorEmail", item.contributor_email);
  w.strings("tags", item.tags);
  w.close();
}

std::string item_reply(const Item& item) {
  std::string out;
  write_item(out, item);
  return out;
}

std::string items_page_reply(const ItemsPage& page) {
  std::string out;
  ObjectWriter w(out);
  // write_array calls write_item once per entry, so an item in a page has the same shape as the
  // one item_reply returns.
  write_array(w.key("items"), page.items, write_item);
  w.optional_string("nextCursor", page.next_cursor);
  w.optional_integer("totalCount", page.total_count);
  w.optional_integer("pagesCount", page.pages_count);
  w.close();
  return out;
}

}  // namespace tandrill::model
