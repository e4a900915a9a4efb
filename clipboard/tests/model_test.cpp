/*
 * Pins the exact JSON text of a captured clipboard record and the rule for building a cached
 * asset's path. The JSON is compared as whole strings, so a change in key order, spacing or the
 * writing of absent values fails here.
 */
#include "tandrill/clipboard/model.hpp"
#include "tandrill/clipboard/services/assets.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tandrill::clipboard;

TEST(CapturedClipboardJson, TextOnlyWritesEveryKeyInOrder) {
  // Absent members are written as null, but an empty asset map is written as {}.
  model::CapturedClipboard record;
  record.text = "x";
  EXPECT_EQ(model::write_json(record),
            R"({"text":"x","image":null,"richContent":null,"captureId":null,"localAssets":{},"sourceApp":null,"files":null})");
}

TEST(CapturedClipboardJson, FilesAndSourceApp) {
  model::CapturedClipboard record;
  record.capture_id = "cap";
  record.local_assets = {{"a1", "a1"}};
  record.source_app = model::SourceApp{"Editor", "Text Editor", std::nullopt};
  record.files = std::vector<model::CapturedFile>{{"a.txt", "text/plain", 3, "a1"}, {"b", std::nullopt, 0, "a2"}};
  EXPECT_EQ(model::write_json(record),
            R"({"text":null,"image":null,"richContent":null,"captureId":"cap","localAssets":{"a1":"a1"},)"
            R"("sourceApp":{"id":"Editor","name":"Text Editor","iconPng":null},)"
            R"("files":[{"name":"a.txt","mimeType":"text/plain","byteLength":3,"assetId":"a1"},)"
            R"({"name":"b","mimeType":null,"byteLength":0,"assetId":"a2"}]})");
}

TEST(CachedAssetPath, JoinsValidIdsAndRefusesOthers) {
  EXPECT_EQ(*services::assets::cached_asset_path("/r", "abc", "def"), "/r/copies/abc/def");
  // Copy and asset ids are checked separately and refused with one message. The first element
  // spells out std::pair, which fixes the type of the others.
  for (const auto& [copy, asset] : {std::pair{"abc", ".."}, {"..", "x"}, {"", "x"}, {"a", "b/c"}}) {
    const auto p = services::assets::cached_asset_path("/r", copy, asset);
    ASSERT_FALSE(p.has_value()) << copy << " " << asset;
    EXPECT_EQ(p.error(), "Invalid clipboard asset ID or size");
  }
}

}  // namespace
