// Spell checking of the shared web context, and the waited destroy.
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "harness.hpp"

namespace {

TEST(SpellChecking, OnInTheLocalesLanguageElseAmericanEnglish) {
  struct Case {
    const char* lang;  // null: unset
    const char* language;
  } cases[] = {{nullptr, "en_US"}, {"C.UTF-8", "en_US"}, {"en_US.UTF-8", "en_US"}};
  for (const auto& c : cases) {
    // LANG is in place before run() builds this case's application, so the start-up sees it.
    if (c.lang)
      ::setenv("LANG", c.lang, 1);
    else
      ::unsetenv("LANG");
    harness::run([&](harness::App& app) {
      auto main = app.get_window("main");
      ASSERT_TRUE(main);
      // Switched on once the start-up is done.
      for (bool on = false; !on; std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
        // The body is on a worker thread, and WebKit may only be used on the main one. The call
        // waits, so writing `on` by reference is sound. An ASSERT inside the lambda would leave
        // only the lambda.
        ASSERT_TRUE(app.run_on_main_sync([&] {
          on = webkit_web_context_get_spell_checking_enabled(webkit_web_view_get_context(main->web_view()));
        }));
      }
      ASSERT_TRUE(app.run_on_main_sync([&] {
        WebKitWebContext* context = webkit_web_view_get_context(main->web_view());
        EXPECT_TRUE(webkit_web_context_get_spell_checking_enabled(context));
        // The list ends with a null pointer and belongs to the context, so it is not freed here.
        // Exactly one language is expected: entry 0 is it and entry 1 is the end.
        const gchar* const* languages = webkit_web_context_get_spell_checking_languages(context);
        ASSERT_NE(languages, nullptr) << (c.lang ? c.lang : "unset");
        ASSERT_NE(languages[0], nullptr) << "the dictionary is installed (hunspell-en-us)";
        EXPECT_STREQ(languages[0], c.language);
        EXPECT_EQ(languages[1], nullptr);
      }));
    });
  }
  ::unsetenv("LANG");
}

TEST(Window, AWaitedDestroyHasRunTheDestroyedListenersWhenItReturns) {
  harness::run([](harness::App& app) {
    auto main = app.get_window("main");
    ASSERT_TRUE(main);
    std::atomic<int> destroyed{0};
    main->on_event([&](tandrill::shell::Window&, tandrill::shell::WindowEvent& ev) {
      if (ev.kind == tandrill::shell::WindowEvent::Kind::Destroyed) ++destroyed;
    });
    ASSERT_TRUE(main->destroy_and_wait());
    // Checked without polling: the count must already be 1 when the waited destroy returns.
    EXPECT_EQ(destroyed, 1);
    EXPECT_FALSE(app.get_window("main")) << "the label is free";
    // The handle outlives its window, and a second destroy through it has to report an error, not
    // wait for an event that cannot come again.
    auto again = main->destroy_and_wait();
    ASSERT_FALSE(again);
    EXPECT_FALSE(again.error().empty());
  });
}

}  // namespace
