#include "screenshot/records.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace tandrill::screenshot {

namespace json = base::json;
using json::Node;
using json::Presence;
using json::Value;

namespace {

constexpr std::array<std::string_view, 3> kActionWords = {"save", "extract", "describe"};

// A copy of an object with its members in name order (one level; nested
// records sort their own). Anything else is returned as it is.
Value sorted_top(const Value& value) {
  if (!value.is_object()) return value;
  std::vector<const std::string*> keys;
  for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(&it.key());
  std::sort(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
  Value out = Value::object();
  for (const std::string* k : keys) out[*k] = value.at(*k);
  return out;
}

template <class T>
json::Result<T> read_sorted(const json::Record<T>& record, const Node& n) {
  if (!n.is_object()) return record.read(n);
  const Value sorted = sorted_top(n.value());
  return record.read(Node(sorted));
}

json::Result<Value> read_markup(const Node& n) { return json::read_any(n); }

const json::Record<EditorSettings>& settings_record() {
  using F = EditorSettings;
  static const json::Record<F> record{
      .expecting = "struct EditorSettings",
      .fields =
          {
              json::field("canExtract", &F::can_extract, json::read_bool),
              json::field("canDescribe", &F::can_describe, json::read_bool),
              json::field("notice", &F::notice, json::read_string, Presence::Optional),
          },
      .deny_unknown = true,
  };
  return record;
}

const json::Record<EditorCrop>& crop_record() {
  using F = EditorCrop;
  static const json::Record<F> record{
      .expecting = "struct EditorCrop",
      .fields =
          {
              json::field("sx", &F::sx, json::read_u32),
              json::field("sy", &F::sy, json::read_u32),
              json::field("width", &F::width, json::read_u32),
              json::field("height", &F::height, json::read_u32),
          },
      .deny_unknown = true,
  };
  return record;
}

const json::Record<EditorChoice>& choice_record() {
  using F = EditorChoice;
  static const json::Record<F> record{
      .expecting = "struct EditorChoice",
      .fields =
          {
              json::field("action", &F::action, read_editor_action),
              json::field("crop", &F::crop, read_editor_crop),
              json::field("markup", &F::markup, read_markup),
          },
      .deny_unknown = true,
  };
  return record;
}

}  // namespace

json::Result<EditorSettings> read_editor_settings(const Node& n) { return read_sorted(settings_record(), n); }

json::Result<EditorAction> read_editor_action(const Node& n) {
  auto index = json::read_unit_variant(n, kActionWords);
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<EditorAction>(*index);
}

json::Result<EditorCrop> read_editor_crop(const Node& n) { return read_sorted(crop_record(), n); }

json::Result<EditorChoice> read_editor_choice(const Node& n) { return read_sorted(choice_record(), n); }

std::string_view action_word(EditorAction action) { return kActionWords[static_cast<std::size_t>(action)]; }

Value sorted_members(const Value& value) {
  if (value.is_array()) {
    Value out = Value::array();
    for (const auto& element : value) out.push_back(sorted_members(element));
    return out;
  }
  if (!value.is_object()) return value;
  Value out = sorted_top(value);
  for (auto it = out.begin(); it != out.end(); ++it) it.value() = sorted_members(it.value());
  return out;
}

Value to_json(const EditorSettings& settings) {
  Value out = Value::object();
  out["canExtract"] = settings.can_extract;
  out["canDescribe"] = settings.can_describe;
  out["notice"] = settings.notice ? Value(*settings.notice) : Value(nullptr);
  return out;
}

Value to_json(const EditorChoice& choice) {
  Value crop = Value::object();
  crop["sx"] = choice.crop.sx;
  crop["sy"] = choice.crop.sy;
  crop["width"] = choice.crop.width;
  crop["height"] = choice.crop.height;
  Value out = Value::object();
  out["action"] = std::string(action_word(choice.action));
  out["crop"] = std::move(crop);
  out["markup"] = sorted_members(choice.markup);
  return out;
}

}  // namespace tandrill::screenshot

namespace tandrill::commands {

using base::json::Value;

Value to_json(const ScreenshotError& error) {
  Value out = Value::object();
  if (error.kind == ScreenshotError::Kind::PortalDeclined) {
    out["kind"] = "portal-declined";
    return out;
  }
  out["kind"] = "failed";
  out["message"] = error.message;
  return out;
}

Value to_json(const ScreenshotEditorSession& session) {
  Value frame = Value::object();
  frame["x"] = session.frame.x;
  frame["y"] = session.frame.y;
  frame["width"] = session.frame.width;
  frame["height"] = session.frame.height;
  Value out = Value::object();
  out["path"] = session.path;
  out["width"] = session.width;
  out["height"] = session.height;
  out["frame"] = std::move(frame);
  out["settings"] = screenshot::to_json(session.settings);
  return out;
}

}  // namespace tandrill::commands
