// Downloads and uploads of clipboard assets through the program's own
// bindings, against the scripted HTTPS object store (tests/support/
// object-storage), reached through the test build's seams: the test CA in
// place of the system store, and port 443 of every host mapped to the store's
// loopback port, so that no name is resolved.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import readline from "node:readline";
import zlib from "node:zlib";
import { after, before, test } from "node:test";

import { until } from "./clipboard.mjs";
import { png } from "./images.mjs";
import { Driver, enterApp, invokeFromPage } from "./webdriver.mjs";

const program = process.env.TANDRILL_PROGRAM;
const home = process.env.HOME;
const certs = process.env.TANDRILL_TEST_CERTS;
const appData = path.join(process.env.XDG_DATA_HOME, "app.tandrill.desktop");
const bucket = "https://tandrill-test.s3.storage.test";
const image = png(3, 2, 0x40);
const savedPath = path.join(home, "saved image.png");

for (const name of ["http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"]) {
  delete process.env[name];
}

let server;
let ports;
let driver;

const control = async (method, route, body) => {
  const r = await fetch(`http://127.0.0.1:${ports.control}${route}`, { method, body: body && JSON.stringify(body) });
  assert.ok(r.ok, `${method} ${route}`);
  return r.json();
};
const requests = async () => (await control("GET", "/log")).requests;

before(async () => {
  assert.ok(certs, "TANDRILL_TEST_CERTS must name the test certificates");
  server = spawn(path.join(process.env.TANDRILL_SUPPORT, "object-storage"), [certs], { stdio: ["ignore", "pipe", "inherit"] });
  const [line] = await readline.createInterface({ input: server.stdout })[Symbol.asyncIterator]().next().then((r) => [r.value]);
  ports = JSON.parse(line);
  await control("POST", "/routes", {
    "/copies/image.png": { body_b64: image.toString("base64") },
    "/uploads/asset.png": { status: 200 },
    "/uploads/refused.png": { status: 403 },
  });

  const script = path.join(home, "dialog-answers");
  fs.writeFileSync(script, `save ${savedPath}\n`);
  process.env.TANDRILL_TEST_DIALOGS = script;
  process.env.TANDRILL_TEST_CA_FILE = path.join(certs, "ca.pem");
  process.env.TANDRILL_TEST_CONNECT_TO = `:443:127.0.0.1:${ports.https}`;
  driver = await Driver.start();
  await driver.newSession(program, ["--automation"]);
  await enterApp(driver);
});
after(async () => {
  if (driver) await driver.stop();
  if (server) server.kill();
});

const invoke = (cmd, args) => invokeFromPage(driver, cmd, args);
// The reply of a command, refused or not.
const call = (cmd, args) =>
  driver.run(
    `const [cmd, a] = args;
     const r = await fetch("ipc://localhost/" + encodeURIComponent(cmd), {method: "POST", body: JSON.stringify(a),
       headers: {"Content-Type": "text/plain"}});
     return { ok: r.ok, value: JSON.parse(await r.text()) };`,
    cmd,
    args,
  );

// The pixels of a PNG as RGBA rows, for 8-bit RGB and RGBA images.
function pixels(bytes) {
  const chunks = [];
  let width = 0;
  let height = 0;
  let channels = 0;
  for (let at = 8; at < bytes.length; ) {
    const len = bytes.readUInt32BE(at);
    const type = bytes.toString("latin1", at + 4, at + 8);
    const data = bytes.subarray(at + 8, at + 8 + len);
    if (type === "IHDR") {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      assert.equal(data[8], 8, "bit depth");
      channels = { 2: 3, 6: 4 }[data[9]];
      assert.ok(channels, `colour type ${data[9]}`);
    }
    if (type === "IDAT") chunks.push(data);
    at += 12 + len;
  }
  const raw = zlib.inflateSync(Buffer.concat(chunks));
  const stride = width * channels;
  const out = Buffer.alloc(width * height * 4);
  let prev = Buffer.alloc(stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const row = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? row[i - channels] : 0;
      const b = prev[i];
      const c = i >= channels ? prev[i - channels] : 0;
      const p = a + b - c;
      const paeth = Math.abs(p - a) <= Math.abs(p - b) && Math.abs(p - a) <= Math.abs(p - c) ? a : Math.abs(p - b) <= Math.abs(p - c) ? b : c;
      row[i] = (row[i] + [0, a, b, (a + b) >> 1, paeth][filter]) & 0xff;
    }
    for (let x = 0; x < width; x++) {
      for (let k = 0; k < 4; k++) out[(y * width + x) * 4 + k] = k < channels ? row[x * channels + k] : 0xff;
    }
    prev = row;
  }
  return { width, height, rgba: out };
}

const clipboardPng = () => {
  try {
    return execFileSync("xclip", ["-selection", "clipboard", "-t", "image/png", "-o"], { timeout: 5000 });
  } catch {
    return null;
  }
};

test("a copy's remote image in the bucket is downloaded and written to the clipboard", async () => {
  const reply = await invoke("recopy_clipboard_item", { copiedContent: { image: `${bucket}/copies/image.png` }, mode: "original" });
  assert.deepEqual(reply, { fidelity: "plain", missingTypes: [] });
  const written = await until("the image on the clipboard", async () => clipboardPng());
  assert.deepEqual(pixels(written), pixels(image));
  const got = (await requests()).filter((r) => r.target === "/copies/image.png");
  assert.equal(got.length, 1);
  assert.equal(got[0].method, "GET");
});

test("save_to_file writes the downloaded image where the dialog says", async () => {
  assert.equal(await invoke("save_to_file", { copiedContent: { image: `${bucket}/copies/image.png` }, kind: "image" }), true);
  assert.deepEqual(fs.readFileSync(savedPath), image);
  assert.deepEqual(fs.readdirSync(home).filter((f) => f.startsWith(".tmp")), [], "no temporary file is left");
});

test("upload_clipboard_asset puts a local asset to its ticket", async () => {
  const folder = path.join(appData, "clipboard", "copies", "c1");
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(folder, "up"), image);
  const ticket = (name) => ({
    source: "item:c1/up",
    url: `${bucket}/uploads/${name}?X-Amz-Signature=e2e-secret`,
    contentType: "image/png",
    headers: { "If-None-Match": "*" },
    maxBytes: image.length,
  });
  assert.equal(await invoke("upload_clipboard_asset", ticket("asset.png")), image.length);
  const [put] = (await requests()).filter((r) => r.target.startsWith("/uploads/asset.png"));
  assert.equal(put.method, "PUT");
  assert.equal(put.target, "/uploads/asset.png?X-Amz-Signature=e2e-secret");
  assert.deepEqual(Buffer.from(put.body_b64, "base64"), image);
  assert.ok(put.headers.some(([k, v]) => k.toLowerCase() === "if-none-match" && v === "*"));

  assert.deepEqual(await call("upload_clipboard_asset", ticket("refused.png")), { ok: false, value: "status:403" });
});

test("an image outside the bucket is refused with no request made", async () => {
  const before = (await requests()).length;
  const { handshakes } = await control("GET", "/log");
  assert.deepEqual(
    await call("recopy_clipboard_item", { copiedContent: { image: "https://other-bucket.s3.storage.test/copies/image.png" }, mode: "original" }),
    { ok: false, value: "URL is not allowed for clipboard downloads" },
  );
  const log = await control("GET", "/log");
  assert.equal(log.requests.length, before);
  assert.equal(log.handshakes, handshakes);
});

test("no log record names a URL of these tests", async () => {
  const folder = path.join(appData, "logs");
  const read = () => fs.readdirSync(folder).map((f) => fs.readFileSync(path.join(folder, f), "utf8")).join("\n");
  const text = await until("the upload's warning in the log", async () =>
    /Clipboard asset upload failed: Upload failed with HTTP status 403/.test(read()) && read(),
  );
  for (const part of ["storage.test", "tandrill-test", "other-bucket", "/copies/", "/uploads/", "X-Amz-Signature", "e2e-secret"]) {
    assert.ok(!text.includes(part), `the log holds ${part}`);
  }
});
