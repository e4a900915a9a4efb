/*
 * Decodes what the editor is opened for, builds its window, and ends the session when that window
 * goes. A JSON target becomes a Create or an Edit value. The window's path runs from the primary
 * monitor through a size calculation to settings, then to creation on the main thread, where the
 * event handler is installed. That handler looks up the managed FocusedEditor and releases its
 * session, so register_focused_editor must have run before a window's end can clear anything.
 */
#include "focused_editor/focused_editor.hpp"

#include <algorithm>
#include <array>

namespace tandrill::focused_editor {

namespace json = base::json;
using json::Node;

void FocusedEditor::release() const {
  // Declared first, so the session is dropped after the lock is released.
  std::optional<Session> dropped;
  auto guard = inner_->lock();
  if (!guard) return;
  // The exchange moves the session out and leaves nullopt behind, so a second release finds
  // nothing to drop.
  dropped = std::exchange(**guard, std::nullopt);
}

void register_focused_editor(shell::App& app) { app.manage(FocusedEditor{}); }

ItemsError not_open() { return ItemsError::rejected(404, "The focused editor is not open"); }

bool is_item_id(std::string_view id) {
  if (id.size() != 21) return false;
  // Spelled-out ASCII ranges do not depend on the locale, as std::isalnum would, and they simply
  // reject the negative char values that non-ASCII bytes can have.
  return std::ranges::all_of(id, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// ---------------------------------------------------------------------------
// The target reader.

namespace {

// The order carries meaning: read_kind returns the index, and read_target takes 0 as Create and
// anything else as Edit. A further kind would need its own branch there.
constexpr std::array<std::string_view, 2> kKinds{"create", "edit"};
constexpr std::string_view kEditShape = "struct variant Target::Edit";

// 0 create, 1 edit.
json::Result<std::size_t> read_kind(const Node& n) {
  if (!n.value().is_string()) return std::unexpected(n.error(json::invalid_type(n.value(), "variant identifier")));
  const auto& word = n.value().get_ref<const std::string&>();
  for (std::size_t i = 0; i < kKinds.size(); ++i)
    if (word == kKinds[i]) return i;
  return std::unexpected(n.error(json::unknown_variant(word, kKinds)));
}

}  // namespace

json::Result<Target> read_target(const Node& n) {
  if (n.is_object()) {
    std::optional<Node> kind_node;
    // Keys may come in any order, so the kind is found before the other keys are judged.
    for (std::size_t i = 0; i < n.size(); ++i)
      if (n.key(i) == "kind") kind_node = n.member(i);
    if (!kind_node) return std::unexpected(n.error_at_end(json::missing_field("kind")));
    auto kind = read_kind(*kind_node);
    if (!kind) return std::unexpected(std::move(kind.error()));
    // Create returns before the other keys are looked at: {"kind":"create","x":1} is accepted,
    // while the same extra key beside "edit" is an unknown field.
    if (*kind == 0) return Target{Create{}};
    static constexpr std::array<std::string_view, 1> kEditFields{"itemId"};
    std::optional<std::string> id;
    for (std::size_t i = 0; i < n.size(); ++i) {
      const auto& key = n.key(i);
      if (key == "kind") continue;
      if (key != "itemId") return std::unexpected(n.key_error(i, json::unknown_field(key, kEditFields)));
      auto v = json::read_string(n.member(i));
      if (!v) return std::unexpected(std::move(v.error()));
      // Any string is taken as the id here; its 21-byte form is a separate check, is_item_id.
      id = std::move(*v);
    }
    if (!id) return std::unexpected(n.error_at_end(json::missing_field("itemId")));
    return Target{Edit{std::move(*id)}};
  }
  if (n.is_array()) {
    if (n.size() == 0) return std::unexpected(n.error_at_end(json::missing_field("kind")));
    auto kind = read_kind(n.element(0));
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (*kind == 0) {
      // The length reported leaves out the tag: ["create", 1, 2] has size 3 and is reported as 2.
      // Element 1 exists here, because size 0 was turned away above.
      if (n.size() != 1)
        return std::unexpected(n.element(1).error_at_start(json::invalid_length(n.size() - 1, "unit variant Target::Create")));
      return Target{Create{}};
    }
    // Counted without the tag again: ["edit"] reports 0 and ["edit", "a", "b"] reports 2, where 1
    // is expected.
    if (n.size() != 2)
      return std::unexpected(
          n.error_at_end(json::invalid_length(n.size() - 1, json::elements_expectation(kEditShape, 1))));
    auto id = json::read_string(n.element(1));
    if (!id) return std::unexpected(std::move(id.error()));
    return Target{Edit{std::move(*id)}};
  }
  return std::unexpected(n.error(json::invalid_type(n.value(), "internally tagged enum Target")));
}

// ---------------------------------------------------------------------------
// The window.

WindowSize window_size(const std::optional<shell::Monitor>& primary) {
  double width = 900, height = 680;
  // A scale factor of zero or less cannot be divided by, so it falls back to 900 by 680 just as a
  // missing monitor does.
  if (primary && primary->scale_factor > 0) {
    width = std::min(double(primary->work_area_size.width) / primary->scale_factor, 900.0);
    height = std::min(double(primary->work_area_size.height) / primary->scale_factor, 680.0);
  }
  // The minimum is capped by the inner size, so it can't exceed it on a small screen. A work area
  // of 1280 by 720 at scale 2 gives an inner size of 640 by 360 and a minimum of 480 by 360.
  return WindowSize{{width, height}, {std::min(width, 480.0), std::min(height, 400.0)}};
}

shell::WindowSettings window_settings(const std::optional<shell::Monitor>& primary) {
  auto size = window_size(primary);
  shell::WindowSettings s;
  s.label = std::string(kWindowLabel);
  s.page = std::string(kPage);
  s.title = "Tandrill";
  s.inner_size = size.inner;
  s.min_size = size.min;
  s.resizable = true;
  s.focus = true;
  s.center = true;
  return s;
}

std::expected<shell::Window, std::string> build_window(const shell::App& app, shell::WindowSettings settings) {
  // Built and given its handler in one main-thread step, so no destruction
  // can come between the two.
  std::expected<shell::Window, std::string> window = std::unexpected(std::string("the main loop has ended"));
  // The step captures locals by reference and moves the settings out, so it has to finish before
  // this call returns.
  auto ran = app.run_on_main_sync([&] {
    window = app.create_window(std::move(settings));
    if (window)
      window->on_event([](shell::Window& w, shell::WindowEvent& event) { on_window_event(w.app(), event); });
  });
  if (!ran) return std::unexpected(ran.error());
  return window;
}

std::expected<shell::Window, std::string> build_window(const shell::App& app) {
  auto primary = app.primary_monitor();
  // A failed monitor query and a missing monitor both become nullopt, so the window is still
  // built, at the default size.
  return build_window(app, window_settings(primary ? *primary : std::nullopt));
}

void on_window_event(const shell::App& app, const shell::WindowEvent& event) {
  if (event.kind != shell::WindowEvent::Kind::Destroyed) return;
  if (const auto* editor = app.try_state<FocusedEditor>()) editor->release();
}

}  // namespace tandrill::focused_editor
