// The program's tray item, reached through the fake status-notifier watcher
// (tests/support/fake-sni-watcher.py), which records where the item lives.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

const sh = (cmd, ...args) => execFileSync(cmd, args, { encoding: "utf8" });
export const gdbus = (dest, objectPath, method, ...args) =>
  sh("gdbus", "call", "--session", "--dest", dest, "--object-path", objectPath, "--method", method, "--", ...args);

export class Tray {
  constructor(record, watcher) {
    this.record = record;
    this.watcher = watcher;
  }

  // Starts the watcher on the session bus; resolves once it owns its name.
  static async start(support, record) {
    const watcher = spawn("/usr/bin/python3", [path.join(support, "fake-sni-watcher.py"), record], { stdio: "inherit" });
    while (!fs.existsSync(record + ".ready")) await new Promise((ok) => setTimeout(ok, 50));
    return new Tray(record, watcher);
  }

  registered() {
    return fs.existsSync(this.record) && fs.readFileSync(this.record, "utf8").includes("\n");
  }
  item() {
    return fs.readFileSync(this.record, "utf8").trim().split("\n")[0].split(" ");
  }
  prop(name) {
    const [dest, objectPath] = this.item();
    return gdbus(dest, objectPath, "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", name);
  }
  // The menu's entries as [id, label] pairs, read from the dbusmenu layout.
  menuEntries() {
    const [dest] = this.item();
    const menu = this.prop("Menu").match(/objectpath '([^']+)'/)[1];
    const layout = gdbus(dest, menu, "com.canonical.dbusmenu.GetLayout", "0", "-1", "[]");
    return {
      dest,
      menu,
      entries: [...layout.matchAll(/\((\d+), \{[^}]*'label': <'([^']*)'>/g)].map((m) => [Number(m[1]), m[2]]),
    };
  }
  click(label) {
    const { dest, menu, entries } = this.menuEntries();
    const entry = entries.find(([, l]) => l === label);
    assert.ok(entry, `no entry ${label} in ${JSON.stringify(entries)}`);
    gdbus(dest, menu, "com.canonical.dbusmenu.Event", String(entry[0]), "clicked", "<0>", "0");
  }
  stop() {
    this.watcher?.kill();
  }
}
