/*
 * Builds the JSON form of a captured clipboard record. The record's converter calls the ones for
 * files and source app, and write_json serialises the resulting tree. Absent optional fields
 * become null, so each object keeps the same keys.
 */
#include "tandrill/clipboard/model.hpp"

namespace tandrill::clipboard::model {

namespace {

Json or_null(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

}  // namespace

Json to_json(const CapturedFile& file) {
  Json j = Json::object();
  j["name"] = file.name;
  j["mimeType"] = or_null(file.mime_type);
  j["byteLength"] = file.byte_length;
  j["assetId"] = file.asset_id;
  return j;
}

Json to_json(const SourceApp& app) {
  Json j = Json::object();
  j["id"] = app.id;
  j["name"] = app.name;
  j["iconPng"] = or_null(app.icon_png);
  return j;
}

Json to_json(const CapturedClipboard& record) {
  Json j = Json::object();
  j["text"] = or_null(record.text);
  j["image"] = or_null(record.image);
  // Written as null for every record; rich content is not read from the capture here.
  j["richContent"] = nullptr;
  j["captureId"] = or_null(record.capture_id);
  Json assets = Json::object();
  for (const auto& [k, v] : record.local_assets) assets[k] = v;
  j["localAssets"] = std::move(assets);
  j["sourceApp"] = record.source_app ? to_json(*record.source_app) : Json(nullptr);
  // No list and an empty list stay distinct: the first is written as null, the second as [].
  if (record.files) {
    Json files = Json::array();
    for (const auto& f : *record.files) files.push_back(to_json(f));
    j["files"] = std::move(files);
  } else {
    j["files"] = nullptr;
  }
  return j;
}

std::string write_json(const CapturedClipboard& record) { return base::json::write(to_json(record)); }

}  // namespace tandrill::clipboard::model
