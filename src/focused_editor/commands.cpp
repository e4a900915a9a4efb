// open_focused_editor and focused_editor_request. Both read their argument
// on the calling task, then do the rest on the blocking pool: store calls
// through local_items::run, and the waited window calls.

#include "commands/router.hpp"
#include "focused_editor/focused_editor.hpp"
#include "local_items/command_support.hpp"
#include "local_items/local_items.hpp"
#include "tandrill/base/ids.hpp"
#include "tandrill/base/log.hpp"
#include "tandrill/base/pool.hpp"
#include "tandrill/store/create.hpp"
#include "tandrill/store/edit.hpp"

namespace tandrill::focused_editor {

namespace json = base::json;
using local_items::Ran;
using local_items::RunResult;
using shell::Invocation;

namespace {

const base::log::Logger kLog{"tandrill::focused_editor"};

// Nullopt for a create target; snapshot_job then asks the store for a snapshot without an item id.
std::optional<std::string> target_id(const Target& target) {
  if (const auto* edit = std::get_if<Edit>(&target)) return edit->item_id;
  return std::nullopt;
}

RunResult<store::EditorSnapshot> snapshot_job(store::SqliteItemStore& s, const std::optional<std::string>& id) {
  auto snap = s.editor_snapshot(id ? std::optional<std::string_view>(*id) : std::nullopt);
  if (!snap) return std::unexpected(ItemsError::from(std::move(snap.error())));
  return Ran<store::EditorSnapshot>{std::move(*snap), {}};
}

void reject(Invocation& inv, const ItemsError& e) { inv.reject(e.to_json()); }

// ---------------------------------------------------------------------------

void open_editor(Invocation inv, const std::shared_ptr<const Bindings>& b) {
  auto target = json::required_arg(inv.json(), "target", read_target);
  if (!target) return local_items::reject_args(inv, target.error());
  // A malformed id is refused here, before any store work is queued.
  if (auto id = target_id(*target); id && !is_item_id(*id))
    return reject(inv, ItemsError::rejected(400, "Invalid copy ID"));

  const auto& items = inv.app().state<local_items::LocalItems>();
  // The snapshot comes before the session is claimed, so a store error leaves nothing to undo. Its
  // bound account is kept in the session: load compares with it and save hands it to the store.
  auto task = local_items::run<store::EditorSnapshot>(
      items, [id = target_id(*target)](store::SqliteItemStore& s) { return snapshot_job(s, id); });
  (void)task.then(base::pool::blocking_pool(),
                  [inv = std::move(inv), b, target = std::move(*target)](auto done) mutable {
                    auto snap = local_items::finish_run<store::EditorSnapshot>(std::move(done));
                    if (!snap) return reject(inv, snap.error());
                    auto app = inv.app();
                    const auto& editor = app.state<FocusedEditor>();
                    // The case found is carried out of the lock's scope, so the replies and the
                    // window creation run without the lock.
                    enum class Found { Poisoned, Other, Same, None } found = Found::None;
                    {
                      auto guard = editor.inner().lock();
                      if (!guard) {
                        found = Found::Poisoned;
                      } else if (auto& session = **guard; !session) {
                        // The session is claimed here, before the window exists, so of two opens
                        // at the same moment only one goes on to build it. After an open for copy
                        // A, a second one for A refocuses, and one for B gets 409. The session
                        // starts with no base text, so a save must follow a load.
                        session = Session{std::move(target), std::nullopt, std::move(snap->value.bound_account)};
                      } else if (session->target != target) {
                        found = Found::Other;
                      } else {
                        // Posted calls only: the main thread takes this lock
                        // when the window is destroyed.
                        b->refocus(app);
                        found = Found::Same;
                      }
                    }
                    if (found == Found::Poisoned) return reject(inv, not_open());
                    if (found == Found::Other)
                      return reject(inv, ItemsError::rejected(409, "Close the current focused editor first"));
                    if (found == Found::Same) return inv.resolve(nullptr);
                    // A failed monitor query counts as no monitor; the window is still built.
                    auto primary = b->primary_monitor(app);
                    auto built = b->create_window(app, window_settings(primary ? *primary : std::nullopt));
                    if (!built) {
                      // Gives the claim back; otherwise the next open would find a session without
                      // a window and refocus or refuse.
                      editor.release();
                      return reject(inv, ItemsError::rejected(500, "Could not open the focused editor: " + built.error()));
                    }
                    inv.resolve(nullptr);
                  });
}

// ---------------------------------------------------------------------------

struct Opened {
  // Copied from the session once, so that a request works on one target and account without
  // holding the lock.
  Target target;
  std::optional<std::string> account;
};

void load(Invocation inv, const Opened& opened, bool adopt_latest) {
  const auto& items = inv.app().state<local_items::LocalItems>();
  auto task = local_items::run<store::EditorSnapshot>(
      items, [id = target_id(opened.target)](store::SqliteItemStore& s) { return snapshot_job(s, id); });
  (void)task.then(base::pool::blocking_pool(), [inv = std::move(inv), opened, adopt_latest](auto done) mutable {
    auto snap = local_items::finish_run<store::EditorSnapshot>(std::move(done));
    if (!snap) return reject(inv, snap.error());
    // The store may have been bound to another account since the editor was opened; this is
    // checked before any text is returned.
    if (snap->value.bound_account != opened.account)
      return reject(inv, ItemsError::rejected(410, "The editor account changed"));
    // A create target starts from empty text, which also becomes its base text, so the later save
    // passes the load check.
    Loaded reply{"create", "", false};
    if (std::holds_alternative<Edit>(opened.target)) {
      const auto& item = snap->value.item;
      if (!item || !item->text) return reject(inv, ItemsError::rejected(404, "This copy has no text"));
      reply = Loaded{"edit", *item->text, item->rich_content.has_value()};
    }
    auto app = inv.app();
    // The session is looked up again, since it may have ended or begun saving while the store was
    // read.
    auto adopted = with_session<std::monostate>(app.state<FocusedEditor>(), [&](Session& s) -> std::expected<std::monostate, ItemsError> {
      if (s.saving || s.saved) return std::unexpected(ItemsError::rejected(409, "The editor is already saving or saved"));
      // The base is the text that save passes to the store as the expected one. If the first load
      // saw x and the copy is now y, a second load replies y but keeps x as base; with
      // adopt_latest the base becomes y.
      if (!s.base_text || adopt_latest) s.base_text = reply.text;
      return std::monostate{};
    });
    if (!adopted) return reject(inv, adopted.error());
    inv.resolve(reply_json(reply));
  });
}

void save(Invocation inv, const std::shared_ptr<const Bindings>& b, const Opened& opened, std::string text) {
  if (!is_savable_text(text)) return reject(inv, ItemsError::rejected(400, "Invalid text"));
  auto app = inv.app();
  const auto& editor = app.state<FocusedEditor>();
  // Checking and setting saving in one hold of the lock lets one save through at a time. The flag
  // then makes load, save and close answer 409 until the continuation below clears it.
  auto expected = with_session<std::string>(editor, [](Session& s) -> std::expected<std::string, ItemsError> {
    if (s.saving || s.saved) return std::unexpected(ItemsError::rejected(409, "The editor is already saving or saved"));
    if (!s.base_text) return std::unexpected(ItemsError::rejected(400, "Load first"));
    s.saving = true;
    return *s.base_text;
  });
  if (!expected) return reject(inv, expected.error());

  const auto& items = app.state<local_items::LocalItems>();
  auto task = local_items::run<std::string>(
      items, [opened, b, text = std::move(text), expected = std::move(*expected)](
                 store::SqliteItemStore& s) mutable -> RunResult<std::string> {
        std::string id;
        if (const auto* edit = std::get_if<Edit>(&opened.target)) {
          // The base text and the account the editor was opened under go along with the new text,
          // as what the store is expected to hold.
          auto r = s.patch_editor_item(edit->item_id, text, expected, opened.account);
          if (!r) return std::unexpected(ItemsError::from(std::move(r.error())));
          id = edit->item_id;
        } else {
          store::NewItem item;
          item.id = b->new_id();
          item.source = "manual";
          item.text = std::move(text);
          auto r = s.create_editor_item(std::move(item), opened.account);
          if (!r) return std::unexpected(ItemsError::from(std::move(r.error())));
          // Read from the store's answer, as item itself was moved into the call.
          id = r->id;
        }
        auto changes = local_items::id_changes(local_items::ItemsChange::Kind::Upsert, {id});
        return Ran<std::string>{std::move(id), std::move(changes)};
      });
  (void)task.then(base::pool::blocking_pool(), [inv = std::move(inv), b, create = std::holds_alternative<Create>(opened.target)](auto done) mutable {
    auto result = local_items::finish_run<std::string>(std::move(done));
    auto app = inv.app();
    if (result) local_items::announce(b->emit, app, std::move(result->changes));
    const bool ok = result.has_value();
    // Runs on success and failure alike. A failure clears saving, so the user can try again; after
    // a success saved is set as well, and load and save get 409 while close is still accepted.
    update(app.state<FocusedEditor>(), [ok](Session& s) {
      s.saving = false;
      if (ok) s.saved = true;
    });
    // Replied after the flag is cleared, so an immediate retry is not refused as already saving.
    if (!result) return reject(inv, result.error());
    if (create) {
      // The item is stored by now, so a failed notice is logged and the save still succeeds.
      if (auto sent = b->emit_to(app, "main", kCreatedEvent, json::Value(result->value)); !sent)
        kLog.warn("Could not announce focused editor creation: " + sent.error());
    }
    inv.resolve(reply_json(Saved{result->value}));
  });
}

void close(Invocation inv, const std::shared_ptr<const Bindings>& b) {
  auto app = inv.app();
  auto checked = with_session<std::monostate>(app.state<FocusedEditor>(), [](Session& s) -> std::expected<std::monostate, ItemsError> {
    // Only a running save blocks the close; a session that is already saved, or not yet loaded,
    // may close.
    if (s.saving) return std::unexpected(ItemsError::rejected(409, "The editor is saving"));
    return std::monostate{};
  });
  if (!checked) return reject(inv, checked.error());
  // The destroy waits for the main thread, whose Destroyed handler takes the
  // session lock: no lock is held here.
  (void)base::pool::blocking_pool().submit([inv = std::move(inv), b]() mutable {
    auto app = inv.app();
    if (auto r = b->destroy_window(app); !r) return reject(inv, ItemsError::rejected(500, r.error()));
    inv.resolve(reply_json(Closed{}));
  });
}

void editor_request(Invocation inv, const std::shared_ptr<const Bindings>& b) {
  auto request = json::required_arg(inv.json(), "request", read_request);
  if (!request) return local_items::reject_args(inv, request.error());
  // The requests act on the one shared session, so another window's request is refused before the
  // session is read.
  if (inv.window_label() != kWindowLabel) return reject(inv, ItemsError::rejected(403, "Not the focused editor"));
  auto opened = with_session<Opened>(inv.app().state<FocusedEditor>(), [](Session& s) -> std::expected<Opened, ItemsError> {
    return Opened{s.target, s.account};
  });
  if (!opened) return reject(inv, opened.error());
  // Request kinds are tried in turn; what is neither Load nor Save closes the editor.
  if (const auto* l = std::get_if<Load>(&*request)) return load(std::move(inv), *opened, l->adopt_latest);
  if (auto* s = std::get_if<Save>(&*request)) return save(std::move(inv), b, *opened, std::move(s->text));
  close(std::move(inv), b);
}

}  // namespace

Bindings program_bindings() {
  Bindings b;
  b.primary_monitor = [](const shell::App& app) { return app.primary_monitor(); };
  b.create_window = [](const shell::App& app, shell::WindowSettings settings) -> std::expected<void, std::string> {
    auto window = build_window(app, std::move(settings));
    if (!window) return std::unexpected(window.error());
    return {};
  };
  // Called with the session lock held, so it must not wait for the main thread. A window that is
  // already gone is skipped.
  b.refocus = [](const shell::App& app) {
    if (auto w = app.get_window(kWindowLabel)) {
      (void)w->unminimize();
      (void)w->set_focus();
    }
  };
  b.destroy_window = [](const shell::App& app) -> std::expected<void, std::string> {
    // A missing window is an error here, unlike in refocus.
    auto w = app.get_window(kWindowLabel);
    if (!w) return std::unexpected("window `" + std::string(kWindowLabel) + "` not found");
    return w->destroy_and_wait();
  };
  b.emit = local_items::app_emitter();
  b.emit_to = [](const shell::App& app, std::string_view label, std::string_view event, const json::Value& payload) {
    return app.emit_to(label, event, payload);
  };
  b.new_id = [] { return base::ids::new_id(); };
  return b;
}

void register_focused_editor_commands(commands::CommandRouter& router, Bindings bindings) {
  // Shared and const: both handlers and the jobs they start read the same bindings, which live
  // until the last of them lets go.
  auto b = std::make_shared<const Bindings>(std::move(bindings));
  router.register_handler("open_focused_editor", [b](Invocation inv) { open_editor(std::move(inv), b); });
  router.register_handler("focused_editor_request", [b](Invocation inv) { editor_request(std::move(inv), b); });
}

}  // namespace tandrill::focused_editor
