#pragma once
// The clipboard monitor: watches the system clipboard while integration is
// on, folds each burst of changes into one capture and hands the record to
// the front end as "copyCreated".

#include <any>
#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "local_items/changes.hpp"
#include "tandrill/clipboard/change.hpp"
#include "tandrill/clipboard/model.hpp"
#include "tandrill/clipboard_native/env.hpp"
#include "tandrill/clipboard_native/ticks.hpp"
#include "tandrill/clipboard_native/x11_watch.hpp"
#include "tandrill/shell/app.hpp"

namespace tandrill::master {

inline constexpr std::string_view kCopyCreatedEvent = "copyCreated";
inline constexpr std::chrono::nanoseconds kCoalesceWindow{150'000'000};
inline constexpr std::chrono::milliseconds kIdlePause{100};
inline constexpr std::chrono::milliseconds kPollInterval{100};
// A display that keeps refusing the listener is tried less and less often.
inline constexpr std::chrono::milliseconds kMaxRetryPause{30'000};

// What the monitor reaches outside the application state. The program uses
// the defaults; tests record the events or watch the owner lookups.
struct Peers {
  local_items::Emitter emit = local_items::app_emitter();
  clipboard_native::EnvView env = clipboard_native::EnvView::process();
  // Names the clipboard's owner; asked only while attribution is on. Empty
  // means source_app::clipboard_owner with `env`.
  std::function<std::optional<clipboard::model::SourceApp>()> source_app = {};
  // Told as the monitor passes its milestones, so tests can wait for them.
  enum class Milestone { Watching, BurstDone, CycleEnded };
  std::function<void(Milestone)> milestone = {};
  void tell(Milestone m) const {
    if (milestone) milestone(m);
  }
};

// The monitor thread's body. `registry` (the native-format registry) is kept
// for the capture, which does not consult it. Returns only once `stop` is
// requested; the program never requests it.
void run_clipboard_monitor(shell::App app, std::any registry, std::stop_token stop = {}, Peers peers = {});

// One capture: the record, nothing to report, or the failure's text.
using CaptureResult = std::expected<std::optional<clipboard::model::CapturedClipboard>, std::string>;
CaptureResult capture(shell::App& app, const std::any& registry, bool attribution, const Peers& peers = {});

// What runs once per burst: the flag, the privacy marker, the capture and
// the emit. Failures are logged; none escapes.
void on_burst(shell::App& app, const std::any& registry, const Peers& peers);

// Turns the notices of a polled change source into ticks until integration
// is off, the source fails or `stop` is requested; then drops both.
void forward(std::unique_ptr<clipboard::change::ChangeTriggeredCapture> changes, const std::atomic<bool>& integration,
             clipboard_native::self_write::TickSender sender, std::stop_token stop = {});

// The X11 listener's callbacks: a tick per change while integration is on;
// the first change after it was turned off ends the listening.
class Handler final : public clipboard_native::x11_watch::Listener {
 public:
  Handler(clipboard_native::self_write::TickSender sender, const std::atomic<bool>& integration,
          std::function<void()> on_ready = {})
      : sender_(std::move(sender)), integration_(integration), on_ready_(std::move(on_ready)) {}
  void on_listening() override {
    if (on_ready_) on_ready_();
  }
  Next on_change() override;
  void on_error(std::string_view error) override;
  void close() { sender_.close(); }

 private:
  clipboard_native::self_write::TickSender sender_;
  const std::atomic<bool>& integration_;
  std::function<void()> on_ready_;
};

// A path as capture messages show it: in double quotes, with quotes,
// backslashes and control characters escaped.
std::string debug_quoted(std::string_view text);

}  // namespace tandrill::master
