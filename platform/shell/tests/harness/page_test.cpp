// A page served from the table, under the page policy.
#include "harness.hpp"

using harness::js;
using harness::Value;

TEST(Page, LoadsUnderItsPolicy) {
  harness::Loopback server;
  harness::run([&](harness::App& app) {
    Value r = js(app, "main", R"(
      const s = document.createElement("script");
      s.src = ")" + server.origin() + R"(/x.js";
      document.head.appendChild(s);
      while (!window.violations.some((v) => v.blocked.includes("127.0.0.1")))
        await new Promise((ok) => setTimeout(ok, 10));
      const missing = await fetch("/assets/x.js");
      return {
        inline: window.inlineRan === true,
        loopback: window.loopbackRan === 1,
        inlineViolation: window.violations.some((v) => v.blocked === "inline"),
        style: getComputedStyle(document.getElementById("styled")).color,
        missing: missing.status,
        secure: window.isSecureContext,
        digest: Array.from(new Uint8Array(await crypto.subtle.digest("SHA-256", new TextEncoder().encode("abc")))).slice(0, 4),
        locked: await navigator.locks.request("x", async () => "held"),
        label: window.__TANDRILL_SHELL__.label,
        platform: window.__TANDRILL_SHELL__.platform,
        asset: window.__TANDRILL_SHELL__.asset,
        frozen: Object.isFrozen(window.__TANDRILL_SHELL__),
      };
    )");
    EXPECT_EQ(r["inline"], false);
    EXPECT_EQ(r["loopback"], false);
    EXPECT_EQ(r["inlineViolation"], true);
    EXPECT_EQ(r["style"], "rgb(1, 2, 3)");
    EXPECT_EQ(r["missing"], 404);
    EXPECT_EQ(r["secure"], true);
    // SHA-256 of "abc" starts with ba 78 16 bf. The page turns the bytes into a plain array first,
    // since a Uint8Array would become a JSON object and not a list; crypto.subtle itself exists
    // only in a secure context.
    EXPECT_EQ(r["digest"], (Value{0xba, 0x78, 0x16, 0xbf}));
    EXPECT_EQ(r["locked"], "held");
    EXPECT_EQ(r["label"], "main");
    EXPECT_EQ(r["platform"], "linux");
    EXPECT_EQ(r["asset"], "asset://localhost/");
    EXPECT_EQ(r["frozen"], true);
  });
  // Read after run() has returned, when the page can no longer send a request.
  EXPECT_EQ(server.requests(), 0) << "the blocked script was never fetched";
}
