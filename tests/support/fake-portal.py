#!/usr/bin/python3
"""A stand-in for the desktop portal on a private session bus.

fake-portal.py READY [--global-shortcuts=N] [--remote-desktop[=N]] [--screenshot=N]
               [--int32] [--silent] [--no-registry] [--no-permission-store]
               [--no-remote-desktop]

READY is a file that appears once every name below is owned.

What it serves
--------------
org.freedesktop.portal.Desktop at /org/freedesktop/portal/desktop:
  org.freedesktop.DBus.Properties.Get(s interface, s "version") answers an
  interface given a number on the command line as a uint32 (an int32 with
  --int32); any other interface fails with UnknownInterface, as a portal
  without that backend does. --remote-desktop without a number gives 2, the
  version with restore tokens and persist modes that the paste relies on.
  org.freedesktop.portal.GlobalShortcuts: CreateSession(a{sv}),
    BindShortcuts(o, a(sa{sv}), s, a{sv})
  org.freedesktop.portal.RemoteDesktop: CreateSession(a{sv}),
    SelectDevices(o, a{sv}), Start(o, s, a{sv}),
    NotifyKeyboardKeycode(o session, a{sv} options, i keycode, u state)
    (left out with --no-remote-desktop or OfferRemoteDesktop(false): every
    call then fails with UnknownMethod "No such interface ...", unrecorded)
  org.freedesktop.portal.Screenshot: Screenshot(s, a{sv})
  org.freedesktop.host.portal.Registry: Register(s, a{sv}) (left out with
    --no-registry: the call then fails with UnknownMethod)
org.freedesktop.impl.portal.PermissionStore at
/org/freedesktop/impl/portal/PermissionStore (not owned with
--no-permission-store):
  Lookup(s table, s id) -> (a{sas} apps, v data) from the seeded tables;
  org.freedesktop.portal.Error.NotFound for a missing table or entry.
With --silent no portal call is ever answered.

Requests
--------
The request methods above reply with the request path
/org/freedesktop/portal/desktop/request/SENDER/TOKEN (SENDER: the caller's
unique name without leading colons, dots as "_"; TOKEN: the handle_token
option), export an org.freedesktop.portal.Request object there (Close) and
emit Response(u code, a{sv} results) on it, as the method's script says.
CreateSession also exports an org.freedesktop.portal.Session object (Close,
signal Closed) at /org/freedesktop/portal/desktop/session/SENDER/TOKEN, where
TOKEN is the session_handle_token option, and answers its path as the string
"session_handle". Sessions go away when their client's connection does.
BindShortcuts, unless its script gives `results`, answers "shortcuts": the
list it was given, each entry's properties replaced by a "trigger_description"
equal to its "preferred_trigger" (none when it had none), as a desktop that
grants every preferred trigger does.
Start marks its session started when it answers code 0 (a Response with a
`body` of its own does not). NotifyKeyboardKeycode is a plain method: it is
recorded, then answered at once with an empty reply, or refused with
org.freedesktop.DBus.Error.AccessDenied when its session is unknown, not
started, closed, or owned by another connection than the caller's; see
FailKeys for scripted failures.

Control: app.tandrill.test.FakePortal at /app/tandrill/test/FakePortal
(interface app.tandrill.test.FakePortal), callable with `gdbus call`.
JSON travels as text; typed D-Bus values are written in GVariant text format
("{'uri': <'file:///a.png'>, 'n': <uint32 7>}").
  Script(s method, s json)   the script of a method until changed; `method`
      is "Interface.Method" or the bare method name (both interfaces'
      CreateSession). "{}" restores the default (code 0, no results). Fields:
        code      u, default 0
        results   GVariant text of type a{sv}, default "{}"
        reply     "normal" | "deny" (an error reply, `error` and `message`,
                  default org.freedesktop.portal.Error.NotAllowed) | "none"
                  (no reply ever) | "other-path" (the reply and the Response
                  name another request path)
        response  "after" (default) | "before" (sent before the method reply)
                  | "never" (only Respond() sends it)
        delay_ms  with "after": the Response waits this long
        body      GVariant text of a tuple sent as the whole Response body in
                  place of (u, a{sv}), e.g. "('oops',)"
        session_handle  CreateSession only: "string" (default) | "object"
                  (type o) | "not-a-path" | "missing"
        restore_token   Start only: a string put into the results as
                  "restore_token" (a grant the desktop lets the caller keep);
                  absent or null: the results carry none
        file      Screenshot only: an image file written for this call, its
                  file:// URI answered as "uri" (merged into `results`):
                  {"folder": where (default: the temporary folder),
                   "name": its file name (default shot-N.png),
                   "width", "height", "pixels": [[r, g, b, a], ...] painted
                   in vertical stripes of equal width, left to right (a PNG),
                   or "bytes": text written as it is in place of a PNG,
                   "mtime_offset_s": the file's modification time relative
                   to now, in seconds (default 0)}
        consent   Screenshot only: "yes" or "no", stored for table
                  "screenshot", entry "screenshot", application
                  `consent_app` (default app.tandrill.desktop) on the first
                  Screenshot call after the script is set, as a desktop does
                  when the user answers its question
      For Lookup and Register only `reply`/`error`/`message` and `body` (the
      whole reply body) count.
  Calls() -> s       every call so far, as a JSON array of
      {"interface", "method", "sender", "signature", "args" (JSON of the
      arguments), "option_types" (the D-Bus type of each option of the last
      a{sv} argument), "path" (request methods: the request path replied),
      "replied" (request methods: the reply has reached the bus),
      "shortcut_types" (BindShortcuts: the D-Bus type of each property of
      each shortcut), "monotonic_ns" (CLOCK_MONOTONIC in nanoseconds when
      the call arrived), "refused" (NotifyKeyboardKeycode: the error name it
      was answered with, or null)}
  ClearCalls()
  Seed(s table, s id, s json)   the entry `id` of `table`: a JSON object of
      application id -> list of strings; "null" removes the entry.
  Respond(s path, u code, s results)   sends a Response on a request path.
  Forge(s destination, s path, u code, s results)   sends a Response from a
      second connection, to `destination` only (empty: to everyone).
  CloseSession(s path)   emits Closed on the session and removes it.
  Sessions() -> s    the live session paths, as a JSON array.
  Clients() -> s     {"connected": [...], "gone": [...]}: unique names of the
      other connections that came after the fake started.
  signals ClientAppeared(s name), ClientVanished(s name).
  Activate(s session, s id, s options)   emits the GlobalShortcuts signal
      Activated(o session, s id, t timestamp, a{sv} options); `options` is
      GVariant text ("{'activation_token': <'tok1'>}", "{}").
  ChangeShortcuts(s session, s shortcuts)   emits ShortcutsChanged(o session,
      a(sa{sv}) shortcuts); `shortcuts` is GVariant text
      ("[('open-x', {'trigger_description': <'Ctrl+V'>})]", "@a(sa{sv}) []").
  Emit(s member, s body)   emits any GlobalShortcuts signal with `body`, the
      GVariant text of a tuple, as the whole body (Deactivated, or a body of
      the wrong type).
  ForgeSignal(s destination, s member, s body)   the same from a second
      connection that owns no portal name (a rogue client), to `destination`
      only (empty: to everyone).
  FailKeys(s json)   a JSON array of 1-based numbers: those of the
      NotifyKeyboardKeycode calls from now on fail with
      org.freedesktop.portal.Error.Failed "The fake portal failed key call N"
      (after the session checks, which still come first); "[]" ends it.
  OfferRemoteDesktop(b offered)   false takes the RemoteDesktop interface
      away (as --no-remote-desktop), true brings it back.
  Signals go out at /org/freedesktop/portal/desktop, and each call returns
  once the bus has routed its signal.
Calls, Responses and signals are sent on the portal's own connection, so a
caller sees them in the order the control methods were called.
"""
import json
import os
import struct
import sys
import tempfile
import time
import urllib.parse
import zlib

import dbus
import dbus.lowlevel
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
GLOBAL_SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts"
REMOTE_DESKTOP = "org.freedesktop.portal.RemoteDesktop"
SCREENSHOT = "org.freedesktop.portal.Screenshot"
REGISTRY = "org.freedesktop.host.portal.Registry"
REQUEST = "org.freedesktop.portal.Request"
SESSION = "org.freedesktop.portal.Session"
STORE_NAME = "org.freedesktop.impl.portal.PermissionStore"
STORE_PATH = "/org/freedesktop/impl/portal/PermissionStore"
CONTROL_NAME = "app.tandrill.test.FakePortal"
CONTROL_PATH = "/app/tandrill/test/FakePortal"
CONTROL = "app.tandrill.test.FakePortal"
DBUS = "org.freedesktop.DBus"
INTERFACES = {
    "--global-shortcuts": GLOBAL_SHORTCUTS,
    "--remote-desktop": REMOTE_DESKTOP,
    "--screenshot": SCREENSHOT,
}


class UnknownInterface(dbus.exceptions.DBusException):
    _dbus_error_name = "org.freedesktop.DBus.Error.UnknownInterface"


class UnknownMethod(dbus.exceptions.DBusException):
    _dbus_error_name = "org.freedesktop.DBus.Error.UnknownMethod"


class NotFound(dbus.exceptions.DBusException):
    _dbus_error_name = "org.freedesktop.portal.Error.NotFound"


def named_error(name, message):
    return dbus.exceptions.DBusException(message, name=name)


# ---------------------------------------------------------------------------
# Values: GVariant text to dbus-python and dbus-python to JSON.

def parse_variant(text, type_string=None):
    vtype = GLib.VariantType.new(type_string) if type_string else None
    return GLib.Variant.parse(vtype, text, None, None)


def to_dbus(value, level=0):
    """A GLib.Variant as the dbus-python value that sends the same type."""
    t = value.get_type_string()
    c = t[0]
    kw = {"variant_level": level} if level else {}
    if c == "v":
        return to_dbus(value.get_variant(), level + 1)
    if c == "b":
        return dbus.Boolean(value.get_boolean(), **kw)
    if c == "y":
        return dbus.Byte(value.get_byte(), **kw)
    simple = {"n": dbus.Int16, "q": dbus.UInt16, "i": dbus.Int32, "u": dbus.UInt32,
              "x": dbus.Int64, "t": dbus.UInt64, "d": dbus.Double}
    if c in simple:
        return simple[c](value.unpack(), **kw)
    if c == "s":
        return dbus.String(value.get_string(), **kw)
    if c == "o":
        return dbus.ObjectPath(value.get_string(), **kw)
    if c == "g":
        return dbus.Signature(value.get_string(), **kw)
    children = [value.get_child_value(i) for i in range(value.n_children())]
    if t.startswith("a{"):
        out = {}
        for entry in children:
            out[to_dbus(entry.get_child_value(0))] = to_dbus(entry.get_child_value(1))
        return dbus.Dictionary(out, signature=t[2:-1], **kw)
    if c == "a":
        return dbus.Array([to_dbus(x) for x in children], signature=t[1:], **kw)
    if c == "(":
        return dbus.Struct([to_dbus(x) for x in children], signature=t[1:-1], **kw)
    raise ValueError(f"type {t} is not supported")


def to_json(value):
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Dictionary, dict)):
        return {str(k): to_json(v) for k, v in value.items()}
    if isinstance(value, (dbus.Array, dbus.Struct, list, tuple)):
        return [to_json(v) for v in value]
    if isinstance(value, (dbus.String, dbus.ObjectPath, dbus.Signature, str)):
        return str(value)
    if isinstance(value, float):
        return float(value)
    if isinstance(value, int):
        return int(value)
    return repr(value)


def signature_of(value):
    """The D-Bus type of a received dbus-python value (one variant level)."""
    basic = [(dbus.Boolean, "b"), (dbus.Byte, "y"), (dbus.Int16, "n"), (dbus.UInt16, "q"),
             (dbus.Int32, "i"), (dbus.UInt32, "u"), (dbus.Int64, "x"), (dbus.UInt64, "t"),
             (dbus.Double, "d"), (dbus.ObjectPath, "o"), (dbus.Signature, "g"), (dbus.String, "s")]
    if getattr(value, "variant_level", 0) > 1:
        return "v"
    for cls, sig in basic:
        if isinstance(value, cls):
            return sig
    if isinstance(value, dbus.Dictionary):
        return "a{" + str(value.signature or "") + "}"
    if isinstance(value, dbus.Array):
        return "a" + str(value.signature or "")
    if isinstance(value, dbus.Struct):
        return "(" + "".join(signature_of(v) for v in value) + ")"
    return "?"


def body_of(text):
    """A GVariant tuple text as (signature, dbus-python values)."""
    tup = parse_variant(text)
    if not tup.get_type_string().startswith("("):
        raise ValueError("a body is a tuple")
    values = [to_dbus(tup.get_child_value(i)) for i in range(tup.n_children())]
    return tup.get_type_string()[1:-1], values


def png_stripes(width, height, pixels):
    """An 8-bit RGBA PNG of vertical stripes of equal width, one a colour."""
    row = bytearray()
    for x in range(width):
        row += bytes(pixels[min(len(pixels) - 1, x * len(pixels) // width)])
    raw = b"".join(b"\x00" + bytes(row) for _ in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 1)) + chunk(b"IEND", b"")


def element_of(sender):
    return sender.lstrip(":").replace(".", "_")


def granted(shortcuts):
    """BindShortcuts' default results: every preferred trigger granted."""
    entries = []
    for shortcut_id, properties in shortcuts:
        props = {}
        preferred = properties.get("preferred_trigger")
        if isinstance(preferred, str):
            props["trigger_description"] = GLib.Variant("s", str(preferred))
        entries.append((str(shortcut_id), props))
    value = GLib.Variant("a{sv}", {"shortcuts": GLib.Variant("a(sa{sv})", entries)})
    return value.print_(True)


# ---------------------------------------------------------------------------

class Fake:
    """The state the portal objects and the control object share."""

    def __init__(self, bus, forger, args):
        self.bus = bus
        self.forger = forger
        self.versions = args["versions"]
        self.int32 = args["int32"]
        self.silent = args["silent"]
        self.registry = args["registry"]
        self.remote_desktop = args["remote_desktop"]
        self.fail_keys = set()
        self.key_calls = 0
        self.starting = {}
        self.closed = set()
        self.scripts = {}
        self.calls = []
        self.tables = {}
        self.held = []
        self.requests = {}
        self.sessions = {}
        self.connected = []
        self.gone = []
        self.own = {bus.get_unique_name(), forger.get_unique_name()}
        self.other_paths = 0
        self.shots = 0
        self.timestamp = 0

    def script(self, interface, method):
        return self.scripts.get(f"{interface}.{method}", self.scripts.get(method, {}))

    def record(self, interface, method, sender, signature, args):
        rec = {"interface": interface, "method": method, "sender": str(sender), "signature": signature,
               "args": [to_json(a) for a in args], "option_types": {}, "replied": False,
               "monotonic_ns": time.clock_gettime_ns(time.CLOCK_MONOTONIC)}
        if args and isinstance(args[-1], dbus.Dictionary):
            rec["option_types"] = {str(k): signature_of(v) for k, v in args[-1].items()}
        if method == "BindShortcuts":
            rec["shortcut_types"] = [{str(k): signature_of(v) for k, v in props.items()} for _, props in args[1]]
        self.calls.append(rec)
        return rec

    def round_trip(self, conn):
        # The bus handles a connection's messages in order: once it answers
        # this, everything sent before it has been routed.
        conn.call_blocking(DBUS, "/org/freedesktop/DBus", DBUS, "GetId", "", ())

    def emit_response(self, conn, path, code, results_text, body_text=None, destination=None):
        msg = dbus.lowlevel.SignalMessage(path, REQUEST, "Response")
        if destination:
            msg.set_destination(destination)
        if body_text is not None:
            signature, values = body_of(body_text)
            msg.append(*values, signature=signature)
        else:
            msg.append(dbus.UInt32(code), to_dbus(parse_variant(results_text, "a{sv}")), signature="ua{sv}")
        conn.send_message(msg)
        starting = self.starting.pop(path, None)
        if starting is not None and code == 0 and body_text is None:
            session_path, owner = starting
            session = self.sessions.get(session_path)
            if session is not None and session.owner == owner:
                session.started = True
        request = self.requests.pop(path, None)
        if request is not None:
            request.remove_from_connection()

    def reply_body(self, message, body_text):
        reply = dbus.lowlevel.MethodReturnMessage(message)
        signature, values = body_of(body_text)
        reply.append(*values, signature=signature)
        self.bus.send_message(reply)

    def plain_error(self, script):
        return named_error(script.get("error", "org.freedesktop.portal.Error.NotAllowed"),
                           script.get("message", "The fake portal refuses"))

    def request(self, interface, method, signature, args, sender, reply, error):
        rec = self.record(interface, method, sender, signature, args)
        if self.silent:
            self.held.append((reply, error))
            return
        script = self.script(interface, method)
        options = args[-1]
        element = element_of(sender)
        path = f"{PATH}/request/{element}/{options.get('handle_token', '')}"
        mode = script.get("reply", "normal")
        if mode == "deny":
            error(self.plain_error(script))
            self.round_trip(self.bus)
            rec["replied"] = True
            return
        if mode == "none":
            self.held.append((reply, error))
            return
        if mode == "other-path":
            self.other_paths += 1
            path = f"{PATH}/request/{element}/elsewhere{self.other_paths}"
        rec["path"] = path
        self.requests[path] = Request(self, path)

        results = script.get("results", "{}")
        if method == "BindShortcuts" and "results" not in script:
            results = granted(args[1])
        if method == "CreateSession":
            results = self.open_session(sender, options, script, results)
        if method == "Screenshot":
            results = self.screenshot_results(script, results)
        if method == "Start":
            self.starting[path] = (str(args[0]), str(sender))
            token = script.get("restore_token")
            if token is not None:
                given = parse_variant(results, "a{sv}")
                merged = {k: given.lookup_value(k, None) for k in given.unpack()}
                merged["restore_token"] = GLib.Variant("s", str(token))
                results = GLib.Variant("a{sv}", merged).print_(True)
        code = int(script.get("code", 0))
        body = script.get("body")
        when = script.get("response", "after")
        if when == "before":
            self.emit_response(self.bus, path, code, results, body)
        reply(dbus.ObjectPath(path))
        self.round_trip(self.bus)
        rec["replied"] = True
        if when == "after":
            delay = int(script.get("delay_ms", 0))
            if delay > 0:
                GLib.timeout_add(delay, lambda: self.emit_response(self.bus, path, code, results, body) and False)
            else:
                self.emit_response(self.bus, path, code, results, body)

    def screenshot_results(self, script, results_text):
        consent = script.get("consent")
        if consent is not None and not script.get("_consented"):
            script["_consented"] = True
            app = script.get("consent_app", "app.tandrill.desktop")
            self.tables.setdefault("screenshot", {})["screenshot"] = {app: [str(consent)]}
        wanted = script.get("file")
        if wanted is None:
            return results_text
        self.shots += 1
        folder = wanted.get("folder") or tempfile.gettempdir()
        path = os.path.join(folder, wanted.get("name") or f"shot-{self.shots}.png")
        if "bytes" in wanted:
            data = wanted["bytes"].encode()
        else:
            data = png_stripes(int(wanted["width"]), int(wanted["height"]), wanted["pixels"])
        with open(path, "wb") as out:
            out.write(data)
        offset = float(wanted.get("mtime_offset_s", 0))
        when = time.time() + offset
        os.utime(path, (when, when))
        given = parse_variant(results_text, "a{sv}")
        merged = {k: given.lookup_value(k, None) for k in given.unpack()}
        merged["uri"] = GLib.Variant("s", "file://" + urllib.parse.quote(path))
        return GLib.Variant("a{sv}", merged).print_(True)

    def open_session(self, sender, options, script, results_text):
        token = str(options.get("session_handle_token", "session"))
        session_path = f"{PATH}/session/{element_of(sender)}/{token}"
        if session_path not in self.sessions:
            self.sessions[session_path] = Session(self, session_path, str(sender))
        kind = script.get("session_handle", "string")
        results = parse_variant(results_text, "a{sv}")
        entries = {results.get_child_value(i).get_child_value(0).get_string():
                   results.get_child_value(i).get_child_value(1) for i in range(results.n_children())}
        if kind == "string":
            entries["session_handle"] = GLib.Variant("s", session_path)
        elif kind == "object":
            entries["session_handle"] = GLib.Variant("o", session_path)
        elif kind == "not-a-path":
            entries["session_handle"] = GLib.Variant("s", "not-a-path")
        return GLib.Variant("a{sv}", entries).print_(True)

    def drop_session(self, path, closed):
        session = self.sessions.pop(path, None)
        if session is None:
            return
        self.closed.add(path)
        if closed:
            session.Closed(dbus.Dictionary({}, signature="sv"))
        session.remove_from_connection()

    def emit_signal(self, conn, member, signature, values, destination=None):
        msg = dbus.lowlevel.SignalMessage(PATH, GLOBAL_SHORTCUTS, member)
        if destination:
            msg.set_destination(destination)
        if values:
            msg.append(*values, signature=signature)
        conn.send_message(msg)
        self.round_trip(conn)

    def owner_changed(self, name, old, new):
        if not name.startswith(":") or name in self.own:
            return
        if not old and new:
            self.connected.append(name)
            self.control.ClientAppeared(name)
        elif old and not new:
            if name in self.connected:
                self.connected.remove(name)
            self.gone.append(name)
            for path in [p for p, s in self.sessions.items() if s.owner == name]:
                self.drop_session(path, False)
            for path in [p for p in self.requests if p.startswith(f"{PATH}/request/{element_of(name)}/")]:
                self.requests.pop(path).remove_from_connection()
            for path in [p for p in self.starting if p.startswith(f"{PATH}/request/{element_of(name)}/")]:
                del self.starting[path]
            self.control.ClientVanished(name)


class Request(dbus.service.Object):
    def __init__(self, fake, path):
        super().__init__(fake.bus, path)
        self.fake = fake
        self.path = path

    @dbus.service.method(REQUEST, in_signature="", out_signature="")
    def Close(self):
        self.fake.requests.pop(self.path, None)
        self.remove_from_connection()


class Session(dbus.service.Object):
    def __init__(self, fake, path, owner):
        super().__init__(fake.bus, path)
        self.fake = fake
        self.path = path
        self.owner = owner
        self.started = False

    @dbus.service.method(SESSION, in_signature="", out_signature="", sender_keyword="sender")
    def Close(self, sender):
        self.fake.record(SESSION, "Close", sender, "", [])
        self.fake.drop_session(self.path, False)

    @dbus.service.signal(SESSION, signature="a{sv}")
    def Closed(self, details):
        pass


# dbus-python finds a method by its attribute name, so the two CreateSession
# methods live in two classes and the lookup walks from one to the other.
class GlobalShortcutsPortal(dbus.service.Object):
    @dbus.service.method(GLOBAL_SHORTCUTS, in_signature="a{sv}", out_signature="o",
                         sender_keyword="sender", async_callbacks=("reply", "error"))
    def CreateSession(self, options, sender, reply, error):
        self.fake.request(GLOBAL_SHORTCUTS, "CreateSession", "a{sv}", [options], sender, reply, error)

    @dbus.service.method(GLOBAL_SHORTCUTS, in_signature="oa(sa{sv})sa{sv}", out_signature="o",
                         sender_keyword="sender", async_callbacks=("reply", "error"))
    def BindShortcuts(self, session, shortcuts, parent, options, sender, reply, error):
        self.fake.request(GLOBAL_SHORTCUTS, "BindShortcuts", "oa(sa{sv})sa{sv}",
                          [session, shortcuts, parent, options], sender, reply, error)


class Portal(GlobalShortcutsPortal):
    def __init__(self, fake):
        super().__init__(fake.bus, PATH)
        self.fake = fake

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v",
                         async_callbacks=("reply", "error"))
    def Get(self, interface, prop, reply, error):
        fake = self.fake
        if fake.silent:
            # Kept, so the caller sees no error either: only its own timeout.
            fake.held.append((reply, error))
            return
        if interface not in fake.versions or prop != "version" or (
                interface == REMOTE_DESKTOP and not fake.remote_desktop):
            error(UnknownInterface(f"No such interface {interface}"))
            return
        n = fake.versions[interface]
        reply(dbus.Int32(n) if fake.int32 else dbus.UInt32(n))

    def no_remote_desktop(self):
        return UnknownMethod(f"No such interface “{REMOTE_DESKTOP}” on object at path {PATH}")

    @dbus.service.method(REMOTE_DESKTOP, in_signature="a{sv}", out_signature="o",
                         sender_keyword="sender", async_callbacks=("reply", "error"))
    def CreateSession(self, options, sender, reply, error):
        if not self.fake.remote_desktop:
            error(self.no_remote_desktop())
            return
        self.fake.request(REMOTE_DESKTOP, "CreateSession", "a{sv}", [options], sender, reply, error)

    @dbus.service.method(REMOTE_DESKTOP, in_signature="oa{sv}", out_signature="o",
                         sender_keyword="sender", async_callbacks=("reply", "error"))
    def SelectDevices(self, session, options, sender, reply, error):
        if not self.fake.remote_desktop:
            error(self.no_remote_desktop())
            return
        self.fake.request(REMOTE_DESKTOP, "SelectDevices", "oa{sv}", [session, options], sender, reply, error)

    @dbus.service.method(REMOTE_DESKTOP, in_signature="osa{sv}", out_signature="o",
                         sender_keyword="sender", async_callbacks=("reply", "error"))
    def Start(self, session, parent, options, sender, reply, error):
        if not self.fake.remote_desktop:
            error(self.no_remote_desktop())
            return
        self.fake.request(REMOTE_DESKTOP, "Start", "osa{sv}", [session, parent, options], sender, reply, error)

    @dbus.service.method(REMOTE_DESKTOP, in_signature="oa{sv}iu", out_signature="",
                         sender_keyword="sender")
    def NotifyKeyboardKeycode(self, session, options, keycode, state, sender):
        fake = self.fake
        if not fake.remote_desktop:
            raise self.no_remote_desktop()
        rec = fake.record(REMOTE_DESKTOP, "NotifyKeyboardKeycode", sender, "oa{sv}iu",
                          [session, options, keycode, state])
        rec["refused"] = None
        fake.key_calls += 1
        path = str(session)
        live = fake.sessions.get(path)
        refusal = None
        if live is None and path in fake.closed:
            refusal = named_error("org.freedesktop.DBus.Error.AccessDenied", f"The session {path} is closed")
        elif live is None:
            refusal = named_error("org.freedesktop.DBus.Error.AccessDenied", f"No session {path}")
        elif live.owner != str(sender):
            refusal = named_error("org.freedesktop.DBus.Error.AccessDenied", f"The session {path} is not yours")
        elif not live.started:
            refusal = named_error("org.freedesktop.DBus.Error.AccessDenied", f"The session {path} is not started")
        elif fake.key_calls in fake.fail_keys:
            refusal = named_error("org.freedesktop.portal.Error.Failed",
                                  f"The fake portal failed key call {fake.key_calls}")
        rec["replied"] = True
        if refusal is not None:
            rec["refused"] = refusal.get_dbus_name()
            raise refusal

    @dbus.service.method(SCREENSHOT, in_signature="sa{sv}", out_signature="o",
                         sender_keyword="sender", async_callbacks=("reply", "error"))
    def Screenshot(self, parent, options, sender, reply, error):
        self.fake.request(SCREENSHOT, "Screenshot", "sa{sv}", [parent, options], sender, reply, error)

    @dbus.service.method(REGISTRY, in_signature="sa{sv}", out_signature="",
                         sender_keyword="sender", message_keyword="message", async_callbacks=("reply", "error"))
    def Register(self, app_id, options, sender, message, reply, error):
        fake = self.fake
        if not fake.registry:
            error(UnknownMethod(f"No such interface “{REGISTRY}” on object at path {PATH}"))
            return
        fake.record(REGISTRY, "Register", sender, "sa{sv}", [app_id, options])
        if fake.silent:
            fake.held.append((reply, error))
            return
        script = fake.script(REGISTRY, "Register")
        if script.get("reply") == "deny":
            error(fake.plain_error(script))
        elif script.get("reply") == "none":
            fake.held.append((reply, error))
        elif "body" in script:
            fake.reply_body(message, script["body"])
        else:
            reply()


class PermissionStore(dbus.service.Object):
    def __init__(self, fake):
        super().__init__(fake.bus, STORE_PATH)
        self.fake = fake

    @dbus.service.method(STORE_NAME, in_signature="ss", out_signature="a{sas}v",
                         sender_keyword="sender", message_keyword="message", async_callbacks=("reply", "error"))
    def Lookup(self, table, id, sender, message, reply, error):
        fake = self.fake
        fake.record(STORE_NAME, "Lookup", sender, "ss", [table, id])
        script = fake.script(STORE_NAME, "Lookup")
        if script.get("reply") == "deny":
            error(fake.plain_error(script))
            return
        if script.get("reply") == "none":
            fake.held.append((reply, error))
            return
        if "body" in script:
            fake.reply_body(message, script["body"])
            return
        entries = fake.tables.get(str(table))
        if entries is None:
            error(NotFound(f"No entry for {table}"))
            return
        apps = entries.get(str(id))
        if apps is None:
            error(NotFound(f"No entry for {id}"))
            return
        reply(dbus.Dictionary({k: dbus.Array(v, signature="s") for k, v in apps.items()}, signature="sas"),
              dbus.Byte(0, variant_level=1))


class Control(dbus.service.Object):
    def __init__(self, fake):
        super().__init__(fake.bus, CONTROL_PATH)
        self.fake = fake
        fake.control = self

    @dbus.service.method(CONTROL, in_signature="ss", out_signature="")
    def Script(self, method, mode_json):
        script = json.loads(mode_json)
        if not isinstance(script, dict):
            raise ValueError("a script is a JSON object")
        self.fake.scripts[str(method)] = script

    @dbus.service.method(CONTROL, in_signature="", out_signature="s")
    def Calls(self):
        return json.dumps(self.fake.calls)

    @dbus.service.method(CONTROL, in_signature="", out_signature="")
    def ClearCalls(self):
        self.fake.calls.clear()

    @dbus.service.method(CONTROL, in_signature="sss", out_signature="")
    def Seed(self, table, id, apps_json):
        apps = json.loads(apps_json)
        entries = self.fake.tables.setdefault(str(table), {})
        if apps is None:
            entries.pop(str(id), None)
        else:
            entries[str(id)] = {str(k): [str(s) for s in v] for k, v in apps.items()}

    @dbus.service.method(CONTROL, in_signature="sus", out_signature="")
    def Respond(self, path, code, results):
        self.fake.emit_response(self.fake.bus, str(path), int(code), str(results))
        self.fake.round_trip(self.fake.bus)

    @dbus.service.method(CONTROL, in_signature="ssus", out_signature="")
    def Forge(self, destination, path, code, results):
        self.fake.emit_response(self.fake.forger, str(path), int(code), str(results), destination=str(destination))
        self.fake.round_trip(self.fake.forger)

    @dbus.service.method(CONTROL, in_signature="s", out_signature="")
    def CloseSession(self, path):
        self.fake.drop_session(str(path), True)

    @dbus.service.method(CONTROL, in_signature="", out_signature="s")
    def Sessions(self):
        return json.dumps(sorted(self.fake.sessions))

    @dbus.service.method(CONTROL, in_signature="", out_signature="s")
    def Clients(self):
        return json.dumps({"connected": self.fake.connected, "gone": self.fake.gone})

    @dbus.service.method(CONTROL, in_signature="sss", out_signature="")
    def Activate(self, session, shortcut_id, options):
        self.fake.timestamp += 1
        self.fake.emit_signal(self.fake.bus, "Activated", "osta{sv}",
                              [dbus.ObjectPath(session), dbus.String(shortcut_id),
                               dbus.UInt64(self.fake.timestamp), to_dbus(parse_variant(options, "a{sv}"))])

    @dbus.service.method(CONTROL, in_signature="ss", out_signature="")
    def ChangeShortcuts(self, session, shortcuts):
        self.fake.emit_signal(self.fake.bus, "ShortcutsChanged", "oa(sa{sv})",
                              [dbus.ObjectPath(session), to_dbus(parse_variant(shortcuts, "a(sa{sv})"))])

    @dbus.service.method(CONTROL, in_signature="ss", out_signature="")
    def Emit(self, member, body):
        signature, values = body_of(body)
        self.fake.emit_signal(self.fake.bus, str(member), signature, values)

    @dbus.service.method(CONTROL, in_signature="sss", out_signature="")
    def ForgeSignal(self, destination, member, body):
        signature, values = body_of(body)
        self.fake.emit_signal(self.fake.forger, str(member), signature, values, destination=str(destination))

    @dbus.service.method(CONTROL, in_signature="s", out_signature="")
    def FailKeys(self, numbers_json):
        numbers = json.loads(numbers_json)
        if not isinstance(numbers, list):
            raise ValueError("FailKeys takes a JSON array of call numbers")
        self.fake.fail_keys = {int(n) for n in numbers}
        self.fake.key_calls = 0

    @dbus.service.method(CONTROL, in_signature="b", out_signature="")
    def OfferRemoteDesktop(self, offered):
        self.fake.remote_desktop = bool(offered)

    @dbus.service.signal(CONTROL, signature="s")
    def ClientAppeared(self, name):
        pass

    @dbus.service.signal(CONTROL, signature="s")
    def ClientVanished(self, name):
        pass


def main():
    ready = sys.argv[1]
    args = {"versions": {}, "int32": False, "silent": False, "registry": True, "store": True,
            "remote_desktop": True}
    for arg in sys.argv[2:]:
        if arg == "--int32":
            args["int32"] = True
        elif arg == "--silent":
            args["silent"] = True
        elif arg == "--no-registry":
            args["registry"] = False
        elif arg == "--no-permission-store":
            args["store"] = False
        elif arg == "--no-remote-desktop":
            args["remote_desktop"] = False
        else:
            key, _, value = arg.partition("=")
            if key == "--remote-desktop" and not value:
                value = "2"
            args["versions"][INTERFACES[key]] = int(value)
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    forger = dbus.SessionBus(private=True)
    fake = Fake(bus, forger, args)
    control = Control(fake)
    bus.add_signal_receiver(fake.owner_changed, "NameOwnerChanged", DBUS, DBUS, "/org/freedesktop/DBus")
    names = [dbus.service.BusName(NAME, bus, do_not_queue=True),
             dbus.service.BusName(CONTROL_NAME, bus, do_not_queue=True)]
    portal = Portal(fake)
    store = None
    if args["store"]:
        names.append(dbus.service.BusName(STORE_NAME, bus, do_not_queue=True))
        store = PermissionStore(fake)
    # The match for NameOwnerChanged is in force once the bus has answered.
    fake.round_trip(bus)
    open(ready, "w").close()
    GLib.MainLoop().run()
    del names, portal, store, control


if __name__ == "__main__":
    main()
