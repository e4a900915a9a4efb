/*
 * Tests with random records that writing to JSON and reading back loses nothing. Generator draws a
 * record, its writer turns it into text, and expect_round_trip reads that text by two routes and
 * compares each result with the record. Snapshots, members, audiences, files and apps also go
 * through their readers for stored text. All draws come from one engine with a fixed seed, so a
 * failing round can be repeated, but adding, removing or reordering a draw changes the records
 * after it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tandrill/store/model_sync.hpp"

namespace tandrill::model {
namespace {

using json::Value;

// Generates records of every shape their writers can produce: texts with
// escapes, controls, separators and astral characters; every optional both
// ways; integers at the ends of their ranges; arbitrary JSON values.
class Generator {
 public:
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  bool coin() { return rng_() % 2 == 0; }
  // Gives 0 to n - 1, so n must not be zero.
  std::size_t below(std::size_t n) { return rng_() % n; }

  // Joins zero to five pieces, so the empty text occurs too. Each piece is a whole UTF-8 sequence,
  // which keeps every join valid. Brackets, commas and the word null must come back as plain text.
  std::string text() {
    static const std::vector<std::string> pieces = {
        "a", "Z", "0", " ", "\"", "\\", "/", "\n", "\t", "\x01", "\x1f", "\x7f", "é",
        "\xE2\x80\xA8", "\xEF\xBB\xBF", "\xF0\x9F\x98\x80", "{", "]", ",", ":", "null"};
    std::string s;
    const std::size_t n = below(6);
    for (std::size_t i = 0; i < n; ++i) s += pieces[below(pieces.size())];
    return s;
  }
  // None and the empty text are separate outcomes, so a reader that mixed them up would fail.
  std::optional<std::string> maybe_text() {
    if (coin()) return std::nullopt;
    return text();
  }
  std::int64_t i64() {
    switch (below(4)) {
      case 0: return std::numeric_limits<std::int64_t>::min();
      case 1: return std::numeric_limits<std::int64_t>::max();
      case 2: return 0;
      // A 32-bit draw less 2^31 gives -2147483648 to 2147483647, so moderate values of both signs
      // occur.
      default: return static_cast<std::int64_t>(rng_()) - (1LL << 31);
    }
  }
  std::optional<std::int64_t> maybe_i64() {
    if (coin()) return std::nullopt;
    return i64();
  }
  std::vector<std::string> texts() {
    std::vector<std::string> out(below(4));
    for (auto& s : out) s = text();
    return out;
  }

  Value value(int depth = 0) {
    // Lists and objects can occur at depths 0 to 2; at depth 3 just the five scalar cases are
    // left, which ends the recursion.
    switch (below(depth > 2 ? 5 : 7)) {
      case 0: return nullptr;
      case 1: return coin();
      case 2: return i64();
      case 3: {
        static const double doubles[] = {0.5, -1.25, 1e300, 5e-324, 0.1, 100.0, -0.0};
        return doubles[below(std::size(doubles))];
      }
      case 4: return text();
      case 5: {
        Value a = Value::array();
        for (std::size_t i = below(4); i > 0; --i) a.push_back(value(depth + 1));
        return a;
      }
      default: {
        Value o = Value::object();
        // The counter at the end keeps the keys of one object apart: three empty texts give "3",
        // "2" and "1".
        for (std::size_t i = below(4); i > 0; --i) o[text() + std::to_string(i)] = value(depth + 1);
        return o;
      }
    }
  }

  ItemFile file() {
    return ItemFile{text(), maybe_text(), coin() ? std::numeric_limits<std::uint64_t>::max() : below(1000),
                    text()};
  }
  SourceApp app() { return SourceApp{text(), text(), maybe_text()}; }
  CollectionMember member() { return CollectionMember{text(), text()}; }
  CollectionAudience audience() {
    return CollectionAudience{text(), text(), maybe_text(), texts(), texts()};
  }
  ItemSource source() {
    ItemSource s;
    s.version = static_cast<std::uint8_t>(below(256));
    s.basis = coin() ? item_source::ItemSourceBasis::Declared : item_source::ItemSourceBasis::Observed;
    for (std::size_t i = below(4); i > 0; --i) {
      s.path.push_back({text(), maybe_text(), maybe_text(), maybe_text()});
    }
    return s;
  }

  ItemSnapshot snapshot() {
    ItemSnapshot s;
    s.id = text();
    s.rev = text();
    s.deleted_at = maybe_i64();
    s.source = text();
    s.text = maybe_text();
    s.image = maybe_text();
    s.content_type = maybe_text();
    s.sub_type = maybe_text();
    if (coin()) {
      // Three states can result: no list, an empty list, and a list of one or two files.
      s.files.emplace();
      for (std::size_t i = below(3); i > 0; --i) s.files->push_back(file());
    }
    s.derivation_kind = maybe_text();
    s.source_item_id = maybe_text();
    s.source_language = maybe_text();
    s.target_language = maybe_text();
    if (coin()) s.source_app = app();
    if (coin()) s.item_source = source();
    s.code_language = maybe_text();
    if (coin()) {
      Value v = value();
      if (!v.is_null()) s.rich_content = std::move(v);  // null reads as none
    }
    if (coin()) {
      s.asset_keys.emplace();
      // Texts may repeat, and a later value then replaces an earlier one. The comparison is with
      // the finished map, so a smaller map does not matter.
      for (std::size_t i = below(4); i > 0; --i) (*s.asset_keys)[text()] = text();
    }
    s.created_at = i64();
    s.updated_at = i64();
    s.tags = texts();
    s.collection_id = maybe_text();
    s.contributor_email = maybe_text();
    return s;
  }

  CollectionSnapshot collection() {
    CollectionSnapshot s;
    s.id = text();
    s.rev = text();
    s.deleted_at = maybe_i64();
    s.name = text();
    // Picks by number, which works as long as the enumerators count from zero in step with the
    // words.
    if (coin()) s.color = static_cast<CollectionColor::Value>(below(CollectionColor::kWords.size()));
    if (coin()) s.icon = static_cast<CollectionIcon::Value>(below(CollectionIcon::kWords.size()));
    s.owner_id = maybe_text();
    s.owner_email = maybe_text();
    // Visibility and role are arbitrary text, like the snapshot's content type, so the reader must
    // not limit them to known words.
    s.visibility = text();
    s.role = text();
    if (coin()) s.can_manage = coin();
    if (coin()) s.audience = audience();
    for (std::size_t i = below(3); i > 0; --i) s.members.push_back(member());
    s.created_at = i64();
    s.updated_at = i64();
    return s;
  }

 private:
  std::mt19937 rng_;
};

// Reads `written` back from text and from its parsed value; both must give `want`.
template <class T, class FromNode>
void expect_round_trip(const T& want, const std::string& written, FromNode&& from_node) {
  auto doc = json::Document::parse(written);
  // A failed assertion leaves this helper but not the test that called it, so the later records
  // are still tried.
  ASSERT_TRUE(doc) << written << ": " << doc.error().to_string();
  auto from_text = from_node(doc->root());
  ASSERT_TRUE(from_text) << written << ": " << from_text.error().to_string();
  EXPECT_EQ(*from_text, want) << written;
  // Kept in a local so that the value is still alive while the node made from it is being read.
  const Value value = doc->take();
  auto from_value = from_node(json::Node(value));
  ASSERT_TRUE(from_value) << written << ": " << from_value.error().to_string();
  EXPECT_EQ(*from_value, want) << written;
}

// Serves writers that append to a string they are given instead of returning one.
template <class T, class Write>
std::string written_by(const T& record, Write&& write) {
  std::string out;
  write(out, record);
  return out;
}

TEST(RecordRoundTrip, WrittenRecordsReadBackEqual) {
  Generator gen(0x7a4d);
  for (int round = 0; round < 200; ++round) {
    const ItemSnapshot snapshot = gen.snapshot();
    const std::string snapshot_text = item_snapshot_to_json(snapshot);
    expect_round_trip(snapshot, snapshot_text,
                      [](const json::Node& n) { return read_item_snapshot(n); });
    // The added newline checks that stored text may end in white space.
    auto stored = item_snapshot_from_json(snapshot_text + "\n");
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, snapshot);

    const CollectionSnapshot collection = gen.collection();
    expect_round_trip(collection, collection_snapshot_to_json(collection),
                      [](const json::Node& n) { return read_collection_snapshot(n); });

    const CollectionMember member = gen.member();
    expect_round_trip(member, written_by(member, write_collection_member), read_collection_member);
    std::vector<CollectionMember> members;
    // Draws zero to two members, so the empty list is stored and read as well.
    for (std::size_t i = gen.below(3); i > 0; --i) members.push_back(gen.member());
    auto stored_members = collection_members_from_json(collection_members_to_json(members));
    ASSERT_TRUE(stored_members);
    EXPECT_EQ(*stored_members, members);

    const CollectionAudience audience = gen.audience();
    expect_round_trip(audience, collection_audience_to_json(audience), read_collection_audience);
    auto stored_audience = collection_audience_from_json(collection_audience_to_json(audience));
    ASSERT_TRUE(stored_audience);
    EXPECT_EQ(*stored_audience, audience);

    const ItemSource source = gen.source();
    expect_round_trip(source, item_source::item_source_to_json(source),
                      [](const json::Node& n) { return item_source::read_item_source(n); });

    const ItemFile file = gen.file();
    expect_round_trip(file, written_by(file, write_item_file), read_item_file);
    std::vector<ItemFile> files;
    for (std::size_t i = gen.below(3); i > 0; --i) files.push_back(gen.file());
    auto stored_files = item_files_from_json(item_files_to_json(files));
    ASSERT_TRUE(stored_files);
    EXPECT_EQ(*stored_files, files);

    const SourceApp app = gen.app();
    expect_round_trip(app, source_app_to_json(app), read_source_app);
    auto stored_app = source_app_from_json(source_app_to_json(app));
    ASSERT_TRUE(stored_app);
    EXPECT_EQ(*stored_app, app);
  }
}

}  // namespace
}  // namespace tandrill::model
