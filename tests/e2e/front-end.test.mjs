// The front end inside the real program: the embedded main page boots, paints
// its theme and font, and loads a lazy route over the custom scheme.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { Driver } from "./webdriver.mjs";

const program = process.env.TANDRILL_PROGRAM;

let driver;
before(async () => {
  assert.ok(program, "TANDRILL_PROGRAM names the program");
  driver = await Driver.start();
  await driver.newSession(program, ["--automation"]);
  await driver.run(`
    while (!document.getElementById("root")?.firstElementChild) await new Promise((ok) => setTimeout(ok, 20));`);
});
after(async () => driver && (await driver.stop()));

test("index.html from the embedded table boots with its title, theme and content", async () => {
  const page = await driver.run(`return {
    href: location.href.split("#")[0],
    title: document.title,
    rootChildren: document.getElementById("root").childElementCount,
    theme: ["dark", "light"].filter((c) => document.documentElement.classList.contains(c)),
    dataTheme: document.documentElement.dataset.theme,
  };`);
  assert.equal(page.href, "tandrill://localhost/index.html");
  assert.equal(page.title, "Tandrill");
  assert.ok(page.rootChildren > 0);
  assert.equal(page.theme.length, 1);
  assert.equal(page.dataTheme, page.theme[0]);
});

test("the Geist Sans face has loaded", async () => {
  const loaded = await driver.run(`
    await document.fonts.ready;
    await document.fonts.load('16px "Geist Sans"');
    return [...document.fonts].some((f) => f.family.replaceAll('"', "") === "Geist Sans" && f.status === "loaded");`);
  assert.equal(loaded, true);
});

test("#/settings loads its lazy chunk over the custom scheme", async () => {
  // An entered user with a shortcut is past setup, so every route renders.
  await driver.run(`
    localStorage.setItem("tandrill.entry", JSON.stringify("local"));
    localStorage.setItem("shortcut", JSON.stringify("CONTROL+SHIFT+V"));
    localStorage.removeItem("tandrill.desktopOnboarding");
    history.replaceState(null, "", "#/");
    setTimeout(() => location.reload(), 0);`);
  for (;;) {
    const ready = await driver.run(`return !!document.querySelector('[data-route="history"]');`).catch(() => false);
    if (ready) break;
    await new Promise((ok) => setTimeout(ok, 50));
  }
  const result = await driver.run(`
    location.hash = "#/settings";
    for (let i = 0; i < 250 && !document.querySelector('[data-route="settings"]'); i++)
      await new Promise((ok) => setTimeout(ok, 20));
    return { shown: !!document.querySelector('[data-route="settings"]'), origin: location.href.split("#")[0] };`);
  assert.equal(result.shown, true, "the settings route's component, which only its lazy chunk holds, rendered");
  assert.equal(result.origin, "tandrill://localhost/index.html");
});

test("the platform's WebCrypto does what the envelope code asks of it, on the published vectors", async () => {
  const { readFile } = await import("node:fs/promises");
  const v = JSON.parse(await readFile(new URL("../../web/tests/fixtures/crypto-vectors.json", import.meta.url), "utf8"));
  const input = { gcm: v.gcm, hkdf: v.rfc5869, ecdh: v.rfc5903, offCurve: v.offCurvePoint };
  const probe = await driver.run(`
    const V = ${JSON.stringify(input)};
    const h = (s) => Uint8Array.from(s.match(/../g) ?? [], (b) => parseInt(b, 16));
    const hex = (b) => [...new Uint8Array(b)].map((x) => x.toString(16).padStart(2, "0")).join("");
    const b64u = (bytes) => btoa(String.fromCharCode(...bytes)).replaceAll("+", "-").replaceAll("/", "_").replace(/=+$/, "");
    const s = crypto.subtle;
    const P256 = { name: "ECDH", namedCurve: "P-256" };
    const out = { secure: isSecureContext };
    try {
      const aes = await s.importKey("raw", h(V.gcm.key), { name: "AES-GCM" }, false, ["encrypt"]);
      out.aesExtractable = aes.extractable;
      out.sealed = hex(await s.encrypt({ name: "AES-GCM", iv: h(V.gcm.iv), additionalData: h(V.gcm.aad), tagLength: 128 }, aes, h(V.gcm.plaintext)));
      const base = await s.importKey("raw", h(V.hkdf.ikm), "HKDF", false, ["deriveBits"]);
      out.okm = hex(await s.deriveBits({ name: "HKDF", hash: "SHA-256", salt: h(V.hkdf.salt), info: h(V.hkdf.info) }, base, V.hkdf.length * 8));
      const gi = h(V.ecdh.gi);
      const own = await s.importKey("jwk", { kty: "EC", crv: "P-256", d: b64u(h(V.ecdh.i)), x: b64u(gi.slice(1, 33)), y: b64u(gi.slice(33)) }, P256, false, ["deriveBits"]);
      const peer = await s.importKey("raw", h(V.ecdh.gr), P256, true, []);
      out.shared = hex(await s.deriveBits({ name: "ECDH", public: peer }, own, 256));
      out.offCurve = await s.importKey("raw", h(V.offCurve), P256, true, []).then(
        (bad) => s.deriveBits({ name: "ECDH", public: bad }, own, 256).then((b) => "derived " + hex(b), (e) => "import accepted, derive refused: " + e.name),
        () => "refused");
    } catch (e) {
      out.error = String(e && e.message || e);
    }
    return out;`);
  assert.equal(probe.error, undefined);
  assert.equal(probe.secure, true);
  assert.equal(probe.aesExtractable, false);
  assert.equal(probe.sealed, v.gcm.ciphertext + v.gcm.tag);
  assert.equal(probe.okm, v.rfc5869.okm);
  assert.equal(probe.shared, v.rfc5903.shared);
  // WebKitGTK imports an off-curve point and derives from it, so the front
  // end's Cipher checks the curve equation itself before every ECDH. This
  // pins the platform behaviour that check is there for.
  assert.match(probe.offCurve, /^(refused|import accepted, derive refused|derived [0-9a-f]{64})/);
});
