#pragma once

// The JSON forms that cross the command bridge for a screenshot: the editor
// options given to begin, the user's choice handed back by the overlay, the
// description of the open capture and the screenshot commands' error.

#include <cstdint>
#include <string>

#include "screenshot/capture_session.hpp"
#include "tandrill/base/json.hpp"

namespace tandrill::screenshot {

enum class EditorAction { Save, Extract, Describe };

struct EditorCrop {
  std::uint32_t sx = 0, sy = 0, width = 0, height = 0;
  friend bool operator==(const EditorCrop&, const EditorCrop&) = default;
};

struct EditorChoice {
  EditorAction action = EditorAction::Save;
  EditorCrop crop;
  base::json::Value markup;  // carried through unread
};

// The readers visit an object's members in ascending order of their names,
// so that the first fault reported does not depend on how the page ordered
// them; an array holds the members in table order.
base::json::Result<EditorSettings> read_editor_settings(const base::json::Node& n);
base::json::Result<EditorAction> read_editor_action(const base::json::Node& n);
base::json::Result<EditorCrop> read_editor_crop(const base::json::Node& n);
base::json::Result<EditorChoice> read_editor_choice(const base::json::Node& n);

std::string_view action_word(EditorAction action);
// Members in table order; markup written afresh with object members sorted
// by name at every depth.
base::json::Value to_json(const EditorSettings& settings);
base::json::Value to_json(const EditorChoice& choice);

// The value with the members of every object sorted by name; arrays keep
// their order.
base::json::Value sorted_members(const base::json::Value& value);

}  // namespace tandrill::screenshot

namespace tandrill::commands {

// The error of the screenshot commands: failed with a message for the user,
// or the desktop's refusal, which carries none.
struct ScreenshotError {
  enum class Kind { Failed, PortalDeclined };
  Kind kind = Kind::Failed;
  std::string message;

  static ScreenshotError failed(std::string message) { return {Kind::Failed, std::move(message)}; }
  static ScreenshotError portal_declined() { return {Kind::PortalDeclined, {}}; }
  friend bool operator==(const ScreenshotError&, const ScreenshotError&) = default;
};

base::json::Value to_json(const ScreenshotError& error);

struct ScreenshotEditorSession {
  std::string path;
  std::uint32_t width = 0, height = 0;
  screenshot::CaptureFrame frame;
  screenshot::EditorSettings settings;
};

base::json::Value to_json(const ScreenshotEditorSession& session);

}  // namespace tandrill::commands
