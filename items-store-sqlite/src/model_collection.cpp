/*
 * Turns collections, their members, audiences and settings, and item-move requests into JSON text
 * and back. Reading goes through one json::Record per struct, which ties a JSON name to a struct
 * member and a reader; a snapshot's record calls on the member, audience, color and icon readers
 * in turn. Writing uses ObjectWriter calls that append to a string the caller owns. The names on
 * the two sides are separate literals, so a rename has to be made in both the record and the
 * writer. The _arg functions put the same readers behind named invocation arguments.
 */
#include "tandrill/store/model_collection.hpp"

namespace tandrill::model {

namespace {

using json::Node;

// Binds the element reader, so the list reader has the one-argument shape that record fields and
// read_text take. snapshot_record, settings_record and collection_members_from_json share it, so a
// change here reaches all three.
json::Result<std::vector<CollectionMember>> read_members(const Node& n) {
  return json::read_seq<CollectionMember>(n, read_collection_member);
}

// read_collection_snapshot is overloaded for Node and json::Value, so its bare name is ambiguous
// where a parameter type is deduced. This wrapper picks the Node version.
json::Result<CollectionSnapshot> read_snapshot_node(const Node& n) {
  return read_collection_snapshot(n);
}

const json::Record<CollectionMember>& member_record() {
  // Built on the first call and reused afterwards. C++ makes the initialization of a local static
  // thread-safe, and building on demand avoids depending on the order in which source files
  // initialize their globals. The other record functions follow the same pattern.
  static const json::Record<CollectionMember> record{
      .expecting = "struct CollectionMember",
      .fields =
          {
              json::field("email", &CollectionMember::email, json::read_string),
              json::field("role", &CollectionMember::role, json::read_string),
          },
  };
  return record;
}

const json::Record<CollectionAudience>& audience_record() {
  // kind and role have no fallback, while the group lists do. groupIds and groupNames are read as
  // two independent lists whose lengths aren't compared here, so don't index one by the size of
  // the other.
  static const json::Record<CollectionAudience> record{
      .expecting = "struct CollectionAudience",
      .fields =
          {
              json::field("kind", &CollectionAudience::kind, json::read_string),
              json::field("role", &CollectionAudience::role, json::read_string),
              nullable_field("enterpriseId", &CollectionAudience::enterprise_id, json::read_string),
              default_field("groupIds", &CollectionAudience::group_ids, read_strings),
              default_field("groupNames", &CollectionAudience::group_names, read_strings),
          },
  };
  return record;
}

const json::Record<CollectionSnapshot>& snapshot_record() {
  // color and icon go through word-list readers that report an unknown word as an error, while
  // visibility and role are plain strings and accept any word. The three timestamps are integers,
  // as in write_collection_snapshot.
  static const json::Record<CollectionSnapshot> record{
      .expecting = "struct CollectionSnapshot",
      .fields =
          {
              json::field("id", &CollectionSnapshot::id, json::read_string),
              json::field("rev", &CollectionSnapshot::rev, json::read_string),
              nullable_field("deletedAt", &CollectionSnapshot::deleted_at, json::read_i64),
              json::field("name", &CollectionSnapshot::name, json::read_string),
              nullable_field("color", &CollectionSnapshot::color, read_collection_color),
              nullable_field("icon", &CollectionSnapshot::icon, read_collection_icon),
              nullable_field("ownerId", &CollectionSnapshot::owner_id, json::read_string),
              nullable_field("ownerEmail", &CollectionSnapshot::owner_email, json::read_string),
              default_field("visibility", &CollectionSnapshot::visibility, json::read_string),
              default_field("role", &CollectionSnapshot::role, json::read_string),
              nullable_field("canManage", &CollectionSnapshot::can_manage, json::read_bool),
              nullable_field("audience", &CollectionSnapshot::audience, read_collection_audience),
              default_field("members", &CollectionSnapshot::members, read_members),
              json::field("createdAt", &CollectionSnapshot::created_at, json::read_i64),
              json::field("updatedAt", &CollectionSnapshot::updated_at, json::read_i64),
          },
  };
  return record;
}

const json::Record<CollectionSettings>& settings_record() {
  // Each field is nullable, so a request can carry just some of the settings; name, for one, is
  // required in snapshot_record but not here.
  static const json::Record<CollectionSettings> record{
      .expecting = "struct CollectionSettings",
      .fields =
          {
              nullable_field("name", &CollectionSettings::name, json::read_string),
              nullable_field("color", &CollectionSettings::color, read_collection_color),
              nullable_field("icon", &CollectionSettings::icon, read_collection_icon),
              nullable_field("visibility", &CollectionSettings::visibility, json::read_string),
              nullable_field("members", &CollectionSettings::members, read_members),
              nullable_field("ownerEmail", &CollectionSettings::owner_email, json::read_string),
          },
  };
  return record;
}

const json::Record<MoveItemsArgs>& move_record() {
  // Ids fall back to defaults and filter is nullable, so an empty object reads without error and
  // the caller has to decide what such a request means. The lambda is needed because
  // read_items_filter also has a json::Value overload.
  static const json::Record<MoveItemsArgs> record{
      .expecting = "struct MoveItemsArgs",
      .fields =
          {
              default_field("collectionId", &MoveItemsArgs::collection_id, json::read_string),
              default_field("itemIds", &MoveItemsArgs::item_ids, read_strings),
              default_field("excludedItemIds", &MoveItemsArgs::excluded_item_ids, read_strings),
              nullable_field("filter", &MoveItemsArgs::filter,
                             [](const Node& n) { return read_items_filter(n); }),
          },
  };
  return record;
}

void write_members(std::string& out, std::span<const CollectionMember> members) {
  write_array(out, members, write_collection_member);
}

}  // namespace

// Roles and visibilities are kept as plain strings, so a comparison with either of these words has
// to match its spelling exactly.
std::string owner_role() { return "owner"; }
std::string private_visibility() { return "private"; }

// ---------------------------------------------------------------------------
// Writers.

void write_collection_member(std::string& out, const CollectionMember& m) {
  // The writer appends to the string it is given, which is what lets a member be written inside an
  // array or a larger object. close() comes last because it ends the object.
  ObjectWriter w(out);
  w.string("email", m.email);
  w.string("role", m.role);
  w.close();
}

void write_collection_audience(std::string& out, const CollectionAudience& a) {
  ObjectWriter w(out);
  w.string("kind", a.kind);
  w.string("role", a.role);
  // The key is left out when there is no value, whereas both group lists are written even when
  // empty. Consumers of this text have to accept an object without enterpriseId.
  if (a.enterprise_id) w.string("enterpriseId", *a.enterprise_id);
  w.strings("groupIds", a.group_ids);
  w.strings("groupNames", a.group_names);
  w.close();
}

// Unset icon, canManage and audience are left out of the object, so a missing canManage means
// unknown, not false. color needs no test because a Collection holds it directly, unlike a
// CollectionSnapshot, where it is optional.
void write_collection(std::string& out, const Collection& c) {
  ObjectWriter w(out);
  w.string("id", c.id);
  w.string("name", c.name);
  w.string("color", c.color.word());
  if (c.icon) w.string("icon", c.icon->word());
  w.optional_string("ownerId", c.owner_id);
  w.optional_string("ownerEmail", c.owner_email);
  w.string("visibility", c.visibility);
  w.string("role", c.role);
  if (c.can_manage) w.boolean("canManage", *c.can_manage);
  // key() writes the name and returns the output string, so the nested writer carries on right
  // after it. The nested object must be closed before the outer writer is used again, or their
  // text would mix.
  if (c.audience) write_collection_audience(w.key("audience"), *c.audience);
  write_members(w.key("members"), c.members);
  w.integer("createdAt", c.created_at);
  w.integer("updatedAt", c.updated_at);
  w.close();
}

std::string collection_to_json(const Collection& c) {
  std::string out;
  write_collection(out, c);
  return out;
}

std::string collections_to_json(std::span<const Collection> list) {
  std::string out;
  write_array(out, list, write_collection);
  return out;
}

// Differs from write_collection in its treatment of unset values: color, canManage and audience
// become explicit nulls, while icon is still skipped. Code that compares the two forms has to
// allow for this.
void write_collection_snapshot(std::string& out, const CollectionSnapshot& s) {
  ObjectWriter w(out);
  w.string("id", s.id);
  w.string("rev", s.rev);
  w.optional_integer("deletedAt", s.deleted_at);
  w.string("name", s.name);
  if (s.color) {
    w.string("color", s.color->word());
  } else {
    w.null("color");
  }
  if (s.icon) w.string("icon", s.icon->word());
  w.optional_string("ownerId", s.owner_id);
  w.optional_string("ownerEmail", s.owner_email);
  w.string("visibility", s.visibility);
  w.string("role", s.role);
  // Tests whether the optional is set, not the bool inside it, so a stored false is written as
  // false and stays distinct from null.
  if (s.can_manage) {
    w.boolean("canManage", *s.can_manage);
  } else {
    w.null("canManage");
  }
  if (s.audience) {
    write_collection_audience(w.key("audience"), *s.audience);
  } else {
    w.null("audience");
  }
  write_members(w.key("members"), s.members);
  w.integer("createdAt", s.created_at);
  w.integer("updatedAt", s.updated_at);
  w.close();
}

std::string collection_snapshot_to_json(const CollectionSnapshot& s) {
  std::string out;
  write_collection_snapshot(out, s);
  return out;
}

void write_moved_item(std::string& out, const MovedItem& m) {
  ObjectWriter w(out);
  w.string("itemId", m.item_id);
  w.string("collectionId", m.collection_id);
  w.close();
}

std::string move_items_result_to_json(const MoveItemsResult& r) {
  std::string out;
  ObjectWriter w(out);
  // The array sits under its own key even when nothing was moved, so an empty result gives
  // {"moved":[]}.
  write_array(w.key("moved"), r.moved, write_moved_item);
  w.close();
  return out;
}

std::string collection_members_to_json(std::span<const CollectionMember> members) {
  std::string out;
  write_members(out, members);
  return out;
}

std::string collection_audience_to_json(const CollectionAudience& audience) {
  std::string out;
  write_collection_audience(out, audience);
  return out;
}

// ---------------------------------------------------------------------------
// Readers.

json::Result<CollectionMember> read_collection_member(const Node& n) {
  return member_record().read(n);
}

json::Result<CollectionAudience> read_collection_audience(const Node& n) {
  return audience_record().read(n);
}

json::Result<CollectionColor> read_collection_color(const Node& n) {
  // read_unit_variant yields a position in kWords, and the cast below turns that position straight
  // into the enum. The words must therefore stand in the order of the enum values, counting from
  // 0: the word at index 2 becomes value 2. Reordering one side alone would give wrong colors
  // without an error.
  auto index = json::read_unit_variant(n, CollectionColor::kWords);
  // The two Result types differ, so the error is moved into a new one instead of being returned as
  // it is.
  if (!index) return std::unexpected(std::move(index.error()));
  return CollectionColor(static_cast<CollectionColor::Value>(*index));
}

json::Result<CollectionIcon> read_collection_icon(const Node& n) {
  // The index rule for colors holds here too: kWords and the icon enum have to keep the same
  // order.
  auto index = json::read_unit_variant(n, CollectionIcon::kWords);
  if (!index) return std::unexpected(std::move(index.error()));
  return CollectionIcon(static_cast<CollectionIcon::Value>(*index));
}

json::Result<CollectionSnapshot> read_collection_snapshot(const Node& n) {
  return snapshot_record().read(n);
}

json::Result<CollectionSnapshot> read_collection_snapshot(const json::Value& value) {
  // Wrapping the value in a Node sends both kinds of input through the same record, so they get
  // the same checks.
  return read_collection_snapshot(Node(value));
}

json::Result<std::vector<CollectionSnapshot>> read_collection_snapshots(const Node& n) {
  return json::read_seq<CollectionSnapshot>(n, read_snapshot_node);
}

json::Result<CollectionSettings> read_collection_settings(const Node& n) {
  return settings_record().read(n);
}

json::Result<MoveItemsArgs> read_move_items_args(const Node& n) { return move_record().read(n); }

// Expects a bare array with no object around it, the form collection_members_to_json writes.
json::Result<std::vector<CollectionMember>> collection_members_from_json(std::string_view text) {
  return json::read_text(text, read_members);
}

json::Result<CollectionAudience> collection_audience_from_json(std::string_view text) {
  return json::read_text(text, read_collection_audience);
}

std::expected<std::vector<CollectionSnapshot>, std::string> collection_snapshots_arg(
    const json::Invocation& inv, std::string_view key) {
  // The error type changes here from the json one to a plain string; the argument itself is
  // required, unlike many fields inside it.
  return json::required_arg(inv, key, read_collection_snapshots);
}

std::expected<CollectionSettings, std::string> collection_settings_arg(
    const json::Invocation& inv, std::string_view key) {
  return json::required_arg(inv, key, read_collection_settings);
}

std::expected<MoveItemsArgs, std::string> move_items_args_arg(const json::Invocation& inv,
                                                              std::string_view key) {
  // Only the argument as a whole is required. Its fields follow move_record, where each one may
  // fall back.
  return json::required_arg(inv, key, read_move_items_args);
}

}  // namespace tandrill::model
