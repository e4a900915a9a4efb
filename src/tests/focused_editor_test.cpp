// The focused editor's commands through the router: the real store in a
// temporary folder, a recording fake of the window operations, and one
// sequence of events, window calls and replies.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

#include "focused_editor/focused_editor.hpp"
#include "local_items_support.hpp"
#include "startup/services.hpp"
#include "tandrill/base/log.hpp"

namespace tandrill {
namespace {

using base::json::Value;
using focused_editor::FocusedEditor;
using items_testing::items_error;

bool until(const std::function<bool()>& condition) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// What the fake window layer is told to do.
struct WindowScript {
  std::mutex mutex;
  std::string fail_build;    // non-empty: the build fails with this text
  std::string fail_destroy;  // non-empty: the destroy fails with this text
  bool main_window = true;   // emit_to "main" finds a window
  std::optional<shell::WindowSettings> built;
  std::vector<std::string> ids;  // handed out by the id generator, in order
};

struct EditorFixture : items_testing::ItemsFixture {
  std::shared_ptr<WindowScript> script = std::make_shared<WindowScript>();

  explicit EditorFixture(bool with_store = true) : ItemsFixture(with_store) {
    focused_editor::register_focused_editor(app);
    focused_editor::Bindings b;
    auto seq = this->seq;
    auto s = script;
    b.primary_monitor = [](const shell::App&) -> std::expected<std::optional<shell::Monitor>, std::string> {
      return std::nullopt;
    };
    b.create_window = [seq, s](const shell::App&, shell::WindowSettings settings) -> std::expected<void, std::string> {
      std::lock_guard lock(s->mutex);
      seq->push("window build " + settings.label);
      if (!s->fail_build.empty()) return std::unexpected(s->fail_build);
      s->built = settings;
      return {};
    };
    b.refocus = [seq](const shell::App&) { seq->push("window refocus"); };
    b.destroy_window = [seq, s](const shell::App&) -> std::expected<void, std::string> {
      std::lock_guard lock(s->mutex);
      seq->push("window destroy");
      if (!s->fail_destroy.empty()) return std::unexpected(s->fail_destroy);
      return {};
    };
    b.emit = [seq](shell::App&, std::string_view event, const Value& payload) -> std::expected<void, std::string> {
      seq->push("event " + std::string(event) + " " + base::json::write(payload));
      return {};
    };
    b.emit_to = [seq, s](const shell::App&, std::string_view label, std::string_view event,
                         const Value& payload) -> std::expected<void, std::string> {
      std::lock_guard lock(s->mutex);
      if (!s->main_window) return std::unexpected("window `" + std::string(label) + "` not found");
      seq->push("event to " + std::string(label) + " " + std::string(event) + " " + base::json::write(payload));
      return {};
    };
    b.new_id = [s] {
      std::lock_guard lock(s->mutex);
      std::string id = s->ids.empty() ? base::ids::new_id() : s->ids.front();
      if (!s->ids.empty()) s->ids.erase(s->ids.begin());
      return id;
    };
    focused_editor::register_focused_editor_commands(router, std::move(b));
  }

  const FocusedEditor& editor() { return app.state<FocusedEditor>(); }

  Reply invoke(std::string command, Value args, std::string label) {
    auto done = std::make_shared<std::promise<shell::Invocation::Reply>>();
    auto fut = done->get_future();
    auto inv = shell::Invocation::detached(
        app, command, std::move(args), false,
        [done, seq = seq](shell::Invocation::Reply r) {
          seq->push((r.status == 200 ? "ok " : "error ") + r.body);
          done->set_value(std::move(r));
        },
        std::move(label));
    EXPECT_TRUE(router(inv)) << command;
    auto r = fut.get();
    return Reply{r.status == 200, Value::parse(r.body)};
  }
  Reply open(Value target) { return invoke("open_focused_editor", {{"target", std::move(target)}}, "main"); }
  Reply open_edit(const std::string& id) { return open({{"kind", "edit"}, {"itemId", id}}); }
  Reply open_create() { return open({{"kind", "create"}}); }
  Reply request(Value req, std::string label = "focused-editor") {
    return invoke("focused_editor_request", {{"request", std::move(req)}}, std::move(label));
  }
  Reply load(bool adopt = false) { return request({{"method", "load"}, {"payload", {{"adoptLatest", adopt}}}}); }
  Reply save(const std::string& text) { return request({{"method", "save"}, {"payload", {{"text", text}}}}); }
  Reply close() { return request({{"method", "close"}}); }

  void destroyed() { focused_editor::on_window_event(app, shell::WindowEvent{shell::WindowEvent::Kind::Destroyed}); }

  std::optional<focused_editor::Session> session() {
    auto guard = editor().inner().lock();
    if (!guard) return std::nullopt;
    return **guard;
  }

  // A second connection to the store file, as another process would write.
  void sql(const std::string& statement) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((tmp.path / "data" / "tandrill.db").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
  }
  void bind_account(const std::string& account) {
    sql("INSERT OR REPLACE INTO sync_state(key, value) VALUES ('boundUserId', '" + account + "')");
  }
  std::string stored_text(const std::string& id) {
    auto r = call("items_get_item", {{"itemId", id}});
    EXPECT_TRUE(r.ok) << r.value.dump();
    return r.ok ? r.value.value("text", "") : "";
  }
};

Value rejected(int status, const std::string& message) { return items_error(status, message); }

const Value kOk = nullptr;

TEST(FocusedEditorOpen, TargetsAndIdsThroughTheRouter) {
  const std::string dash(21, '-');
  struct Case {
    const char* name;
    Value target;
    Value reply;  // a string: the argument error; null: opened
  } cases[] = {
      {"20 characters", {{"kind", "edit"}, {"itemId", std::string(20, 'a')}}, rejected(400, "Invalid copy ID")},
      {"22 characters", {{"kind", "edit"}, {"itemId", std::string(22, 'a')}}, rejected(400, "Invalid copy ID")},
      {"a dot", {{"kind", "edit"}, {"itemId", std::string(20, 'a') + "."}}, rejected(400, "Invalid copy ID")},
      {"a plus", {{"kind", "edit"}, {"itemId", std::string(20, 'a') + "+"}}, rejected(400, "Invalid copy ID")},
      {"a slash", {{"kind", "edit"}, {"itemId", std::string(20, 'a') + "/"}}, rejected(400, "Invalid copy ID")},
      {"a space", {{"kind", "edit"}, {"itemId", std::string(20, 'a') + " "}}, rejected(400, "Invalid copy ID")},
      // 21 bytes, one of them half of "é".
      {"non-ASCII", {{"kind", "edit"}, {"itemId", std::string(19, 'a') + "é"}}, rejected(400, "Invalid copy ID")},
      {"dashes and underscores", {{"kind", "edit"}, {"itemId", "-_-_-_-_-_-_-_-_-_-_-"}},
       rejected(404, "Copy not found")},
      {"extra key on edit", {{"kind", "edit"}, {"itemId", dash}, {"x", 1}},
       "invalid args `target` for command `open_focused_editor`: unknown field `x`, expected `itemId`"},
      {"Edit", {{"kind", "Edit"}, {"itemId", dash}},
       "invalid args `target` for command `open_focused_editor`: unknown variant `Edit`, expected `create` or `edit`"},
      {"kind 5", {{"kind", 5}},
       "invalid args `target` for command `open_focused_editor`: invalid type: integer `5`, expected variant "
       "identifier"},
      {"no kind", {{"itemId", dash}},
       "invalid args `target` for command `open_focused_editor`: missing field `kind`"},
      {"edit without id", {{"kind", "edit"}},
       "invalid args `target` for command `open_focused_editor`: missing field `itemId`"},
      {"edit array without id", Value::array({"edit"}),
       "invalid args `target` for command `open_focused_editor`: invalid length 0, expected struct variant "
       "Target::Edit with 1 element"},
      {"a string", "create",
       "invalid args `target` for command `open_focused_editor`: invalid type: string \"create\", expected "
       "internally tagged enum Target"},
  };
  for (bool with_store : {true, false}) {
    EditorFixture f(with_store);
    for (const auto& c : cases) {
      auto r = f.open(c.target);
      EXPECT_FALSE(r.ok) << c.name;
      if (!with_store && c.reply.is_object() && c.reply["status"] == 404) {
        EXPECT_EQ(r.value, items_error(std::nullopt, std::string(local_items::ItemsError::newer_version().message)))
            << c.name;
        continue;
      }
      EXPECT_EQ(r.value, c.reply) << c.name << (with_store ? "" : " (no store)");
    }
    EXPECT_FALSE(f.session()) << "no refusal leaves a session";
  }

  // The id rule holds before the session too: with an editor open.
  EditorFixture f;
  ASSERT_TRUE(f.open_create().ok);
  EXPECT_EQ(f.open_edit(std::string(20, 'a')).value, rejected(400, "Invalid copy ID"));
  EXPECT_EQ(f.open_edit(std::string(21, '-')).value, rejected(404, "Copy not found"))
      << "a missing copy is 404 before the open editor's 409";

  auto missing = f.invoke("open_focused_editor", Value::object(), "main");
  EXPECT_EQ(missing.value, "invalid args `target` for command `open_focused_editor`: command open_focused_editor "
                           "missing required key target");
}

TEST(FocusedEditorOpen, CreateFormsIgnoreExtrasAndOpen) {
  for (Value target : {Value{{"kind", "create"}, {"itemId", "x"}}, Value::array({"create"})}) {
    EditorFixture f;
    auto r = f.open(target);
    ASSERT_TRUE(r.ok) << target.dump() << r.value.dump();
    auto s = f.session();
    ASSERT_TRUE(s);
    EXPECT_TRUE(std::holds_alternative<focused_editor::Create>(s->target));
    EXPECT_FALSE(s->base_text);
    EXPECT_FALSE(s->saving || s->saved);
    ASSERT_TRUE(f.script->built);
    EXPECT_EQ(f.script->built->label, "focused-editor");
    EXPECT_EQ(f.script->built->page, "editor.html");
    EXPECT_EQ(f.script->built->title, "Tandrill");
    EXPECT_EQ(f.script->built->inner_size, (shell::LogicalSize{900, 680}));
    EXPECT_EQ(f.script->built->min_size, (shell::LogicalSize{480, 400}));
    EXPECT_TRUE(f.script->built->resizable && f.script->built->focus && f.script->built->center);
  }
}

TEST(FocusedEditorOpen, OpenStates) {
  EditorFixture f;
  auto a = f.create_text("alpha");
  auto b = f.create_text("beta");
  f.bind_account("user-1");
  ASSERT_TRUE(f.open_edit(a).ok);
  ASSERT_TRUE(f.load().ok);
  f.seq->take();

  // The same target refocuses and keeps everything, even a changed account.
  f.bind_account("user-2");
  auto again = f.open_edit(a);
  EXPECT_TRUE(again.ok);
  EXPECT_EQ(f.seq->take(), (std::vector<std::string>{"window refocus", "ok null"}));
  auto s = f.session();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->base_text, "alpha");
  EXPECT_EQ(s->account, "user-1");

  // Another target, while open: 409; for a missing copy 404 first.
  EXPECT_EQ(f.open_edit(b).value, rejected(409, "Close the current focused editor first"));
  EXPECT_EQ(f.open_create().value, rejected(409, "Close the current focused editor first"));

  // After the window is gone, anything opens afresh; releasing twice is harmless.
  f.destroyed();
  EXPECT_FALSE(f.session());
  f.destroyed();
  f.editor().release();
  ASSERT_TRUE(f.open_edit(b).ok);
  s = f.session();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->account, "user-2");
  EXPECT_FALSE(s->base_text);
}

TEST(FocusedEditorOpen, AFailingBuildLeavesNoSession) {
  EditorFixture f;
  f.script->fail_build = "no display";
  EXPECT_EQ(f.open_create().value, rejected(500, "Could not open the focused editor: no display"));
  EXPECT_FALSE(f.session());
  f.script->fail_build.clear();
  EXPECT_TRUE(f.open_create().ok);
  EXPECT_TRUE(f.session());
}

TEST(FocusedEditorOpen, APoisonedLockIsNotOpenForGood) {
  EditorFixture f;
  ASSERT_TRUE(f.open_create().ok);
  try {
    auto guard = f.editor().inner().lock();
    throw std::runtime_error("a holder failed");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(f.editor().inner().is_poisoned());
  auto id = f.create_text("x");
  EXPECT_EQ(f.open_edit(id).value, rejected(404, "The focused editor is not open"));
  EXPECT_EQ(f.open_create().value, rejected(404, "The focused editor is not open"));
  EXPECT_EQ(f.load().value, rejected(404, "The focused editor is not open"));
  EXPECT_EQ(f.save("x").value, rejected(404, "The focused editor is not open"));
  EXPECT_EQ(f.close().value, rejected(404, "The focused editor is not open"));
  f.destroyed();  // does nothing on a poisoned lock
  EXPECT_EQ(f.open_create().value, rejected(404, "The focused editor is not open"));
}

TEST(FocusedEditorOpen, TheProgramRegistersAnEmptyEditor) {
  auto app = shell::App::headless(*context::build());
  EXPECT_FALSE(app.try_state<FocusedEditor>());
  startup::program_services()->register_focused_editor(app);
  auto* editor = app.try_state<FocusedEditor>();
  ASSERT_TRUE(editor);
  auto guard = editor->inner().lock();
  ASSERT_TRUE(guard);
  EXPECT_FALSE(**guard);
}

TEST(FocusedEditorWindow, SizeRule) {
  auto monitor = [](std::uint32_t w, std::uint32_t h, double scale) {
    shell::Monitor m;
    m.work_area_size = {w, h};
    m.size = {w, h + 40};
    m.scale_factor = scale;
    return std::optional<shell::Monitor>(m);
  };
  struct Case {
    std::optional<shell::Monitor> primary;
    focused_editor::WindowSize size;
  } cases[] = {
      {monitor(1920, 1040, 1), {{900, 680}, {480, 400}}},
      {monitor(2560, 1400, 2), {{900, 680}, {480, 400}}},
      {monitor(1366, 700, 2), {{683, 350}, {480, 350}}},
      {monitor(1024, 600, 1.25), {{819.2, 480}, {480, 400}}},
      {std::nullopt, {{900, 680}, {480, 400}}},
  };
  for (const auto& c : cases) {
    auto got = focused_editor::window_size(c.primary);
    EXPECT_DOUBLE_EQ(got.inner.width, c.size.inner.width);
    EXPECT_DOUBLE_EQ(got.inner.height, c.size.inner.height);
    EXPECT_DOUBLE_EQ(got.min.width, c.size.min.width);
    EXPECT_DOUBLE_EQ(got.min.height, c.size.min.height);
  }
}

TEST(FocusedEditorRequest, RefusedShapes) {
  EditorFixture f;
  ASSERT_TRUE(f.open_create().ok);
  const std::string prefix = "invalid args `request` for command `focused_editor_request`: ";
  struct Case {
    Value request;
    std::string message;
  } cases[] = {
      {{{"method", "Load"}, {"payload", {{"adoptLatest", true}}}},
       "unknown variant `Load`, expected one of `load`, `save`, `close`"},
      {{{"method", "close"}, {"x", 1}}, "unknown field `x`, expected `method` or `payload`"},
      {{{"method", "load"}, {"payload", {{"adoptLatest", "yes"}}}},
       "invalid type: string \"yes\", expected a boolean"},
      {{{"method", "load"}, {"payload", Value::array({true})}},
       "invalid type: sequence, expected struct variant EditorRequest::Load"},
      {{{"method", "load"}}, "missing field `payload`"},
      {{{"method", "save"}, {"payload", {{"text", "a"}, {"x", 1}}}},
       "unknown field `x`, expected `text`"},
      {{{"method", "save"}, {"payload", Value::object()}}, "missing field `text`"},
      {{{"payload", nullptr}}, "missing field `method`"},
      {Value::array({"close"}), "invalid length 1, expected adjacently tagged enum EditorRequest with 2 elements"},
  };
  for (const auto& c : cases) {
    auto r = f.request(c.request);
    EXPECT_EQ(r.value, prefix + c.message) << c.request.dump();
  }
  EXPECT_FALSE(f.script->built->label.empty());
  // The accepted forms of close reach the handler (and close the window).
  for (Value req : {Value{{"method", "close"}}, Value{{"method", "close"}, {"payload", nullptr}},
                    Value::array({"close", nullptr})}) {
    f.seq->take();
    auto r = f.request(req);
    EXPECT_TRUE(r.ok) << req.dump() << r.value.dump();
    EXPECT_EQ(f.seq->take(), (std::vector<std::string>{"window destroy", "ok null"})) << req.dump();
  }
}

TEST(FocusedEditorRequest, GuardsAndLoads) {
  {
    EditorFixture f;
    EXPECT_EQ(f.load().value, rejected(404, "The focused editor is not open"));
    ASSERT_TRUE(f.open_create().ok);
    for (auto req : {Value{{"method", "load"}, {"payload", {{"adoptLatest", false}}}},
                     Value{{"method", "save"}, {"payload", {{"text", "x"}}}}, Value{{"method", "close"}}})
      for (const char* label : {"main", "Focused-editor", "focused-editor "})
        EXPECT_EQ(f.request(req, label).value, rejected(403, "Not the focused editor")) << label << req.dump();
    EXPECT_EQ(f.save("x").value, rejected(400, "Load first"));
    auto loaded = f.load(false);
    ASSERT_TRUE(loaded.ok);
    EXPECT_EQ(base::json::write(loaded.value), R"({"intent":"create","text":"","richCapture":false})");
  }
  {
    EditorFixture f;
    auto id = f.create_text("rich one");
    f.sql("UPDATE items SET content_type = 'rich_content', sub_type = 'html', rich_content = '{}' WHERE id = '" +
          id + "'");
    ASSERT_TRUE(f.open_edit(id).ok);
    auto loaded = f.load(false);
    EXPECT_EQ(loaded.value, (Value{{"intent", "edit"}, {"text", "rich one"}, {"richCapture", true}}));
  }
  {
    EditorFixture f;
    auto id = f.create_text("soon gone");
    ASSERT_TRUE(f.open_edit(id).ok);
    f.sql("UPDATE items SET text = NULL, image = 'img-asset' WHERE id = '" + id + "'");
    EXPECT_EQ(f.load().value, rejected(404, "This copy has no text"));
    ASSERT_TRUE(f.call("items_delete", {{"request", {{"itemIds", Value::array({id})}}}}).ok);
    EXPECT_EQ(f.load().value, rejected(404, "Copy not found"));
  }
  {
    EditorFixture f;
    auto id = f.create_text("shared");
    ASSERT_TRUE(f.open_edit(id).ok);
    f.sql("INSERT INTO collections (id, name, created_at, updated_at, rev, role) VALUES "
          "('colViewer____________', 'c', 1, 1, '0000000000001-000000-x', 'viewer')");
    f.sql("UPDATE items SET collection_id = 'colViewer____________' WHERE id = '" + id + "'");
    EXPECT_EQ(f.load().value, rejected(403, "Collection is read-only"));
  }
}

TEST(FocusedEditorRequest, SaveTexts) {
  EditorFixture f;
  auto id = f.create_text("old");
  ASSERT_TRUE(f.open_edit(id).ok);
  ASSERT_TRUE(f.load().ok);
  const std::string invalid[] = {
      "",
      std::string(" \t\n\u2028\u3000\u0085"),
      std::string("a\0b", 3),
      std::string(524'289, 'a'),
  };
  for (const auto& text : invalid) EXPECT_EQ(f.save(text).value, rejected(400, "Invalid text")) << text.size();
  EXPECT_EQ(f.stored_text(id), "old");
  // Exactly the limit, ending in a 4-byte character.
  std::string limit = std::string(524'284, 'a') + "\U0001F600";
  ASSERT_EQ(limit.size(), 524'288u);
  f.seq->take();
  auto saved = f.save(limit);
  ASSERT_TRUE(saved.ok) << saved.value.dump();
  EXPECT_EQ(saved.value, (Value{{"itemId", id}}));
  EXPECT_EQ(f.stored_text(id), limit);
  EXPECT_TRUE(focused_editor::is_savable_text("\uFEFF")) << "U+FEFF is no White_Space";
}

TEST(FocusedEditorRequest, ConflictsAndAdoption) {
  EditorFixture f;
  auto id = f.create_text("first");
  ASSERT_TRUE(f.open_edit(id).ok);
  ASSERT_TRUE(f.load(false).ok);
  ASSERT_TRUE(f.call("items_patch", {{"itemId", id}, {"text", "second"}}).ok);
  // A second load without adoption shows the new text and keeps the base.
  EXPECT_EQ(f.load(false).value["text"], "second");
  EXPECT_EQ(f.save("mine").value, rejected(409, "Item text changed since this editor was opened"));
  EXPECT_EQ(f.stored_text(id), "second");
  EXPECT_EQ(f.load(true).value["text"], "second");
  EXPECT_TRUE(f.save("mine").ok);
  EXPECT_EQ(f.stored_text(id), "mine");
  // Saved: only a close remains; the window's destruction ends the session.
  EXPECT_EQ(f.save("again").value, rejected(409, "The editor is already saving or saved"));
  EXPECT_EQ(f.load().value, rejected(409, "The editor is already saving or saved"));
  EXPECT_TRUE(f.close().ok);
  EXPECT_TRUE(f.session());
  f.destroyed();
  EXPECT_FALSE(f.session());
}

TEST(FocusedEditorRequest, AChangedAccountExpiresTheEditor) {
  for (bool after_load : {false, true}) {
    EditorFixture f;
    auto id = f.create_text("text");
    ASSERT_TRUE(f.open_edit(id).ok);
    if (after_load) {
      ASSERT_TRUE(f.load().ok);
    }
    f.bind_account("someone-else");
    f.seq->take();
    auto r = after_load ? f.save("new") : f.load();
    EXPECT_EQ(r.value, rejected(410, "The editor account changed")) << after_load;
    EXPECT_EQ(f.seq->take().size(), 1u) << "only the reply: nothing announced";
    EXPECT_EQ(f.stored_text(id), "text");
  }
}

TEST(FocusedEditorRequest, HeldSaves) {
  EditorFixture f;
  auto id = f.create_text("base");
  ASSERT_TRUE(f.open_edit(id).ok);
  ASSERT_TRUE(f.load().ok);
  std::future<items_testing::ItemsFixture::Reply> first;
  {
    auto held = f.app.state<local_items::LocalItems>().store()->lock();
    ASSERT_TRUE(held);
    first = std::async(std::launch::async, [&] { return f.save("one"); });
    ASSERT_TRUE(until([&] { return f.session() && f.session()->saving; }));
    EXPECT_EQ(f.close().value, rejected(409, "The editor is saving"));
    EXPECT_EQ(f.save("two").value, rejected(409, "The editor is already saving or saved"));
    EXPECT_EQ(f.save("").value, rejected(400, "Invalid text")) << "the text check comes first";
  }
  EXPECT_TRUE(first.get().ok);
  EXPECT_EQ(f.stored_text(id), "one");
  EXPECT_TRUE(f.session()->saved);

  // A window destroyed during a held save: the write and its reply stand.
  EditorFixture g;
  auto other = g.create_text("base");
  ASSERT_TRUE(g.open_edit(other).ok);
  ASSERT_TRUE(g.load().ok);
  {
    auto held = g.app.state<local_items::LocalItems>().store()->lock();
    first = std::async(std::launch::async, [&] { return g.save("kept"); });
    ASSERT_TRUE(until([&] { return g.session() && g.session()->saving; }));
    g.destroyed();
  }
  auto r = first.get();
  EXPECT_EQ(r.value, (Value{{"itemId", other}}));
  EXPECT_EQ(g.stored_text(other), "kept");
  EXPECT_FALSE(g.session());
}

TEST(FocusedEditorEvents, ACreateSaveAnnouncesInOrder) {
  EditorFixture f;
  f.script->ids = {"new_copy_id_000000001"};
  ASSERT_TRUE(f.open_create().ok);
  ASSERT_TRUE(f.load().ok);
  f.seq->take();
  auto r = f.save("Hello");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(f.seq->take(), (std::vector<std::string>{
                               R"(event items_changed {"kind":"upsert","itemIds":["new_copy_id_000000001"]})",
                               R"(event to main focused_editor_created "new_copy_id_000000001")",
                               R"(ok {"itemId":"new_copy_id_000000001"})",
                           }));
  auto item = f.call("items_get_item", {{"itemId", "new_copy_id_000000001"}}).value;
  EXPECT_EQ(item["source"], "manual");
  EXPECT_EQ(item["text"], "Hello");
  for (const char* absent : {"image", "files", "richContent", "sourceApp", "itemSource", "derivationKind"})
    EXPECT_TRUE(!item.contains(absent) || item[absent].is_null()) << absent;

  // The program's own generator.
  EditorFixture g;
  ASSERT_TRUE(g.open_create().ok);
  ASSERT_TRUE(g.load().ok);
  auto made = g.save("x").value["itemId"].get<std::string>();
  EXPECT_TRUE(std::regex_match(made, std::regex("^[A-Za-z0-9_-]{21}$"))) << made;
}

TEST(FocusedEditorEvents, EditSavesAnnounceOnlyTheChangeAndFailuresNothing) {
  EditorFixture f;
  auto id = f.create_text("a");
  ASSERT_TRUE(f.open_edit(id).ok);
  ASSERT_TRUE(f.load().ok);
  // A store failure: nothing announced, session stays loaded, a retry works.
  ASSERT_TRUE(f.call("items_patch", {{"itemId", id}, {"text", "b"}}).ok);
  f.seq->take();
  EXPECT_FALSE(f.save("c").ok);
  EXPECT_EQ(f.seq->take().size(), 1u);
  EXPECT_FALSE(f.session()->saving);
  ASSERT_TRUE(f.load(true).ok);
  f.seq->take();
  EXPECT_TRUE(f.save("c").ok);
  EXPECT_EQ(f.seq->take(), (std::vector<std::string>{
                               R"(event items_changed {"kind":"upsert","itemIds":[")" + id + R"("]})",
                               R"(ok {"itemId":")" + id + R"("})",
                           }));

  // No "main" window: the creation notice is only logged.
  items_testing::TempFolder logs;
  ASSERT_TRUE(base::log::init(logs.path));
  EditorFixture g;
  g.script->main_window = false;
  ASSERT_TRUE(g.open_create().ok);
  ASSERT_TRUE(g.load().ok);
  EXPECT_TRUE(g.save("x").ok);
  base::log::flush();
  std::ifstream in(logs.path / base::log::kFileName);
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  base::log::shutdown();
  EXPECT_NE(log.find("[tandrill::focused_editor] [WARN] Could not announce focused editor creation: window `main` not "
                     "found"),
            std::string::npos)
      << log;
}

TEST(FocusedEditorRequest, AFailedDestroyIs500) {
  EditorFixture f;
  ASSERT_TRUE(f.open_create().ok);
  f.script->fail_destroy = "window `focused-editor` not found";
  EXPECT_EQ(f.close().value, rejected(500, "window `focused-editor` not found"));
  EXPECT_TRUE(f.session());
}

}  // namespace
}  // namespace tandrill
