// Message and save dialogs. GTK work happens on the main thread; answers and
// blocking waits happen on the blocking pool, never on the main thread.

#include <gtk/gtk.h>

#include <fstream>

#include "tandrill/base/log.hpp"
#include "tandrill/base/pool.hpp"
#include "tandrill/shell/plugins.hpp"

namespace tandrill::shell::dialog {

std::expected<Answer, std::string> DialogProvider::show_blocking(const Message& message) {
  // Showing the dialog needs the main thread, so waiting there would block the loop that has to
  // produce the answer.
  if (on_main_thread()) return std::unexpected(std::string("a blocking dialog cannot wait on the main thread"));
  // Shared because std::function needs a copyable callable and a promise can only be moved. The
  // callback's copy also keeps it alive until the answer is set.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  show(message, [promise](Answer a) { promise->set_value(a); });
  return future.get();
}

void ScriptedProvider::show(const Message& message, std::function<void(Answer)> done) {
  Answer a = Answer::Other;
  {
    // One lock covers both the record and the answer index, so concurrent calls never take the
    // same entry. With a single scripted Confirm, the first call gets Confirm and the second falls
    // back to Other.
    std::lock_guard lock(mutex_);
    shown_.push_back(message);
    if (next_ < answers_.size()) a = answers_[next_++];
  }
  // Like the real dialogs: the answer arrives on the blocking pool.
  (void)base::pool::blocking_pool().submit([done = std::move(done), a] { done(a); });
}

// Returns a copy made under the lock, so the caller can walk it while other threads show more
// messages.
std::vector<Message> ScriptedProvider::shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

// Replies straight from the script without waiting. Once the script runs out, the result is an
// empty optional, the same as a scripted cancel.
std::expected<std::optional<std::filesystem::path>, std::string> ScriptedProvider::save_blocking(
    std::string title, std::vector<SaveFilter> filters) {
  std::lock_guard lock(mutex_);
  save_requests_.push_back(SaveRequest{std::move(title), std::move(filters)});
  if (next_save_ < saves_.size()) return saves_[next_save_++];
  return std::optional<std::filesystem::path>{};
}

std::vector<ScriptedProvider::SaveRequest> ScriptedProvider::save_requests() const {
  std::lock_guard lock(mutex_);
  return save_requests_;
}

// Reads one answer per line, matched exactly, and skips empty lines; any other line fails the
// whole read. Message answers and save answers go into separate lists, so their order relative to
// each other is not kept. The line "save /tmp/a.txt" yields the path /tmp/a.txt, while "save "
// with nothing after it is an error.
std::expected<Script, std::string> read_script(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return std::unexpected("cannot read " + file.string());
  Script out;
  std::string line;
  while (std::getline(in, line)) {
    if (line == "confirm")
      out.answers.push_back(Answer::Confirm);
    else if (line == "other")
      out.answers.push_back(Answer::Other);
    else if (line == "cancel")
      out.saves.emplace_back();
    else if (line.starts_with("save ") && line.size() > 5)
      out.saves.emplace_back(std::filesystem::path(line.substr(5)));
    else if (!line.empty())
      return std::unexpected("unknown dialog answer: " + line);
  }
  return out;
}

namespace {

// Positive ids stay clear of GTK's predefined responses, which are negative.
constexpr int kConfirm = 1;
constexpr int kOther = 2;

class GtkProvider final : public DialogProvider {
 public:
  explicit GtkProvider(App app) : app_(std::move(app)) {}

  void show(const Message& m, std::function<void(Answer)> done) override {
    auto deliver = [done](Answer a) {
      // The answer leaves the main thread before anyone acts on it.
      (void)base::pool::blocking_pool().submit([done, a] { done(a); });
    };
    // The message is captured by copy, so the closure does not depend on the caller's object
    // staying alive.
    app_.run_on_main([m, deliver] {
      GtkMessageType type = m.kind == Kind::Warning ? GTK_MESSAGE_WARNING
                            : m.kind == Kind::Error ? GTK_MESSAGE_ERROR
                                                    : GTK_MESSAGE_INFO;
      // Passing the text through "%s" keeps percent signs in the message from being read as format
      // directives.
      GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s",
                                            m.message.c_str());
      gtk_window_set_title(GTK_WINDOW(d), m.title.c_str());
      if (m.cancel_label) gtk_dialog_add_button(GTK_DIALOG(d), m.cancel_label->c_str(), kOther);
      gtk_dialog_add_button(GTK_DIALOG(d), m.ok_label.c_str(), kConfirm);
      // Without a cancel label there is no kOther button, so the confirm button becomes the
      // default even when default_ok is false.
      gtk_dialog_set_default_response(GTK_DIALOG(d), m.default_ok || !m.cancel_label ? kConfirm : kOther);
      // The signal carries only a raw pointer and fires after this closure has returned, so the
      // callback lives on the heap until the response handler deletes it.
      auto* holder = new std::function<void(Answer)>(deliver);
      g_signal_connect(d, "response", G_CALLBACK(+[](GtkDialog* dlg, int response, gpointer data) {
                         auto* f = static_cast<std::function<void(Answer)>*>(data);
                         (*f)(response == kConfirm ? Answer::Confirm : Answer::Other);
                         delete f;
                         gtk_widget_destroy(GTK_WIDGET(dlg));
                       }),
                       holder);
      gtk_window_set_keep_above(GTK_WINDOW(d), TRUE);
      gtk_widget_show_all(d);
      gtk_window_present(GTK_WINDOW(d));
    });
  }

  std::expected<std::optional<std::filesystem::path>, std::string> save_blocking(
      std::string title, std::vector<SaveFilter> filters) override {
    if (on_main_thread()) return std::unexpected(std::string("a blocking dialog cannot wait on the main thread"));
    auto promise = std::make_shared<std::promise<std::optional<std::filesystem::path>>>();
    auto future = promise->get_future();
    app_.run_on_main([title, filters, promise] {
      GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
          title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
      gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
      for (const auto& f : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const auto& p : f.patterns) gtk_file_filter_add_pattern(filter, p.c_str());
        // The chooser takes over the new filter's floating reference, so no unref is needed here.
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
      }
      // Runs a nested main loop until the user answers, while the calling thread waits on the
      // future.
      int r = gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser));
      std::optional<std::filesystem::path> out;
      if (r == GTK_RESPONSE_ACCEPT) {
        char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
        // A null name leaves the result empty, just like a cancel; g_free accepts null.
        if (name) out = std::filesystem::path(name);
        g_free(name);
      }
      // A native chooser is a plain GObject rather than a widget, so its reference is dropped here
      // instead of destroying it.
      g_object_unref(chooser);
      // Set on cancel too, as an empty optional, because the waiting thread is released only by
      // this call.
      promise->set_value(out);
    });
    return future.get();
  }

  bool on_main_thread() const override { return app_.on_main_thread(); }

 private:
  App app_;
};

}  // namespace

std::shared_ptr<DialogProvider> gtk_provider(App app) { return std::make_shared<GtkProvider>(std::move(app)); }

Plugin plugin() { return Plugin{"dialog", [](Invocation&) { return false; }}; }

}  // namespace tandrill::shell::dialog

namespace tandrill::shell::log_plugin {

// The setup step points the log at the app's log directory. A missing directory or a failed init
// is only reported as a warning, and nothing is passed back to the caller.
Plugin plugin() {
  return Plugin{"log", [](Invocation&) { return false; },
                [](App& app) {
                  auto dir = app.app_log_dir();
                  if (!dir) {
                    base::log::warn("tandrill", dir.error());
                    return;
                  }
                  if (auto r = base::log::init(*dir); !r) base::log::warn("tandrill", r.error());
                }};
}

}  // namespace tandrill::shell::log_plugin
