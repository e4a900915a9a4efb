// The real GTK message dialog under Xvfb, answered with the keyboard.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "harness.hpp"
#include "tandrill/shell/plugins.hpp"

using namespace tandrill::shell;

namespace {

// Waits for a window with `title` to be mapped and focused, then presses `key`.
void press_in(const std::string& title, const std::string& key) {
  while (harness::sh("xdotool search --onlyvisible --name '" + title + "' 2>/dev/null").empty())
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto id = harness::sh("xdotool search --onlyvisible --name '" + title + "' | head -n1");
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  harness::sh("xdotool windowactivate --sync " + id + " key --clearmodifiers " + key);
}

TEST(GtkDialog, EnterAndEscapeCancelWhenCancelIsTheDefault) {
  for (const char* key : {"Escape", "Return"}) {
    SCOPED_TRACE(key);
    std::optional<dialog::Answer> answer;
    harness::run([&](App& app) {
      auto provider = dialog::gtk_provider(app);
      dialog::Message m;
      m.kind = dialog::Kind::Warning;
      m.title = "Erase everything?";
      m.message = "A destructive question.";
      m.ok_label = "Erase";
      m.cancel_label = "Cancel";
      m.default_ok = false;
      std::thread presser([key] { press_in("Erase everything?", key); });
      auto r = provider->show_blocking(m);
      presser.join();
      ASSERT_TRUE(r);
      answer = *r;
    });
    EXPECT_EQ(answer, dialog::Answer::Other);
  }
}

TEST(GtkDialog, EnterPicksTheConfirmingDefault) {
  std::optional<dialog::Answer> answer;
  harness::run([&](App& app) {
    auto provider = dialog::gtk_provider(app);
    dialog::Message m;
    m.title = "Update it?";
    m.message = "A newer history.";
    m.ok_label = "Download";
    m.cancel_label = "Not now";
    m.default_ok = true;
    std::thread presser([] { press_in("Update it?", "Return"); });
    auto r = provider->show_blocking(m);
    presser.join();
    ASSERT_TRUE(r);
    answer = *r;
  });
  EXPECT_EQ(answer, dialog::Answer::Confirm);
}

TEST(GtkSaveDialog, AnswersTheChosenPath) {
  char tmpl[] = "/tmp/tandrill-save.XXXXXX";
  const std::string folder = ::mkdtemp(tmpl);
  const std::string chosen = folder + "/chosen name.txt";
  std::expected<std::optional<std::filesystem::path>, std::string> answer = std::unexpected(std::string("not run"));
  harness::run([&](App& app) {
    auto provider = dialog::gtk_provider(app);
    std::thread typist([&] {
      while (harness::sh("xdotool search --onlyvisible --name 'Save a copy' 2>/dev/null").empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      auto id = harness::sh("xdotool search --onlyvisible --name 'Save a copy' | head -n1");
      while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
      // The name field has the focus in a save dialog; a full path there
      // names the folder too.
      harness::sh("xdotool windowactivate --sync " + id + " key --clearmodifiers ctrl+a");
      harness::sh("xdotool type --delay 5 '" + chosen + "'");
      // The first Return may only close the name completion's popup: press
      // it until the dialog is gone.
      while (!harness::sh("xdotool search --onlyvisible --name 'Save a copy' 2>/dev/null").empty()) {
        harness::sh("xdotool key Return");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
    });
    answer = provider->save_blocking("Save a copy", {dialog::SaveFilter{"Text", {"*.txt", "*.md"}}});
    typist.join();
  });
  ASSERT_TRUE(answer.has_value()) << answer.error();
  ASSERT_TRUE(answer->has_value()) << "the dialog was cancelled";
  EXPECT_EQ(**answer, std::filesystem::path(chosen));
  std::filesystem::remove_all(folder);
}

TEST(GtkDialog, BlockingOnTheMainThreadIsRefused) {
  harness::run([](App& app) {
    auto provider = dialog::gtk_provider(app);
    std::expected<dialog::Answer, std::string> r = dialog::Answer::Confirm;
    ASSERT_TRUE(app.run_on_main_sync([&] { r = provider->show_blocking({}); }));
    EXPECT_FALSE(r);
  });
}

}  // namespace
