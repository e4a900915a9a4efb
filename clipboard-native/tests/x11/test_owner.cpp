// A small X11 clipboard owner for the tests: it offers chosen targets and
// can misbehave in the ways real owners do.
//
//   test_owner [--selection NAME] [--offer TARGET=VALUE]... [--targets-none]
//              [--targets-format8] [--silent] [--incr-chunk N] [--endless]
//              [--sent-file PATH] [--client HEX] [--icons W,W,...]
//              [--keys PATH]
//
// VALUE is text:LITERAL, hex:BYTES, file:PATH or repeat:N:CHAR. It prints
// "ready" once it owns the selection (and its client window is managed,
// when it maps one).

#include <xcb/xcb.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// With every field at its default the program takes no selection at all: that needs an offer or
// one of the flags silent, targets_none and targets_format8.
struct Options {
  std::string selection = "CLIPBOARD";
  // Target names with their decoded bytes, in command-line order, which is also their order in the
  // TARGETS reply.
  std::vector<std::pair<std::string, std::string>> offers;
  bool targets_none = false;
  bool targets_format8 = false;
  bool silent = false;
  // Zero sends a whole value in one property; above zero, offered targets are sent by INCR in
  // chunks of this many bytes.
  std::size_t incr_chunk = 0;
  // Has an effect only together with a non-zero incr_chunk, since it changes nothing but the INCR
  // path.
  bool endless = false;
  std::string sent_file;
  std::string client_class;
  // Kept apart from client_class, so that --client with an empty value still maps a window.
  bool has_client = false;
  // For each icon its width, its height and then its pixels, all in one list. It is used only when
  // a client window is made.
  std::vector<std::uint32_t> icons;
  std::string keys_file;
};

// Reads two digits at a time. An odd digit at the end is dropped, so "616" gives just "a"; a pair
// that does not start with a hex digit makes std::stoi throw.
std::string from_hex(const std::string& h) {
  std::string out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

// Turns the VALUE part of an offer into bytes while the options are parsed, so a file is read
// once, before "ready". A file that can't be opened gives an empty value; an unknown prefix ends
// the program with code 2.
std::string value_of(const std::string& source) {
  if (source.rfind("text:", 0) == 0) return source.substr(5);
  if (source.rfind("hex:", 0) == 0) return from_hex(source.substr(4));
  if (source.rfind("file:", 0) == 0) {
    std::ifstream in(source.substr(5), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  if (source.rfind("repeat:", 0) == 0) {
    // 7 is the length of "repeat:". For repeat:2000:x the second colon is at 11, so the count is
    // the 4 characters from 7 on, and the fill is the x after the colon.
    const auto colon = source.find(':', 7);
    const std::size_t n = std::stoul(source.substr(7, colon - 7));
    // With n = 2000 and x, the loop below puts a at 0, b at 997 and c at 1994 and leaves x
    // elsewhere.
    std::string out(n, source.at(colon + 1));
    // A varying pattern, so that a lost or repeated chunk shows.
    for (std::size_t i = 0; i < n; i += 997) out[i] = static_cast<char>('a' + (i / 997) % 26);
    return out;
  }
  std::fprintf(stderr, "bad value %s\n", source.c_str());
  std::exit(2);
}

// Creates the atom if the server does not know it yet, and blocks for the reply. Gives XCB_NONE
// when no reply comes; the reply belongs to the caller, hence the free, which also accepts null.
xcb_atom_t intern(xcb_connection_t* c, const std::string& name) {
  auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr);
  const xcb_atom_t a = r ? r->atom : XCB_NONE;
  std::free(r);
  return a;
}

// One INCR transfer under way, found again by its requestor and property. It holds its own copy of
// the value, and `sent` is the offset of the next chunk. It lives until the empty closing chunk
// has been written, so an endless one stays in the list.
struct Transfer {
  xcb_window_t requestor;
  xcb_atom_t property;
  xcb_atom_t type;
  std::string bytes;
  std::size_t sent = 0;
};

}  // namespace

// Parses the options, makes the windows, takes the selection, prints "ready" and then answers
// events until the X connection ends. Exit codes: 2 for a bad option or value, 3 for no display, 4
// when the selection could not be taken.
int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the argument after the option and moves i past it, so that the loop does not read the
    // value as an option.
    const auto next = [&] { return std::string(argv[++i]); };
    if (a == "--selection") o.selection = next();
    else if (a == "--offer") {
      const std::string s = next();
      // Targets may hold "=" themselves (text/plain;charset=utf-8).
      std::size_t eq = std::string::npos;
      // npos is the largest size_t, so min keeps the earliest match among the kinds. In
      // text/plain;charset=utf-8=text:hi the "=" of the charset matches no kind, and the split
      // falls at 24, right after utf-8.
      for (const char* kind : {"=text:", "=hex:", "=file:", "=repeat:"}) eq = std::min(eq, s.find(kind));
      o.offers.emplace_back(s.substr(0, eq), value_of(s.substr(eq + 1)));
    } else if (a == "--targets-none") o.targets_none = true;
    else if (a == "--targets-format8") o.targets_format8 = true;
    else if (a == "--silent") o.silent = true;
    else if (a == "--incr-chunk") o.incr_chunk = std::stoul(next());
    else if (a == "--endless") o.endless = true;
    else if (a == "--sent-file") o.sent_file = next();
    else if (a == "--client") {
      o.client_class = from_hex(next());
      o.has_client = true;
    } else if (a == "--icons") {
      std::stringstream ss(next());
      std::string w;
      while (std::getline(ss, w, ',')) {
        const std::uint32_t width = std::stoul(w);
        o.icons.push_back(width);
        o.icons.push_back(width);
        // The colour carries the width, so a reader can tell which size it was given. For 16 the
        // list gets 16, 16 and then 256 opaque pixels of 0xFF001000.
        for (std::uint32_t p = 0; p < width * width; ++p) o.icons.push_back(0xFF000000u | (width << 8));
      }
    } else if (a == "--keys") o.keys_file = next();
    else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }

  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
  // xcb_connect returns a connection object even on failure, so the error has to be asked for
  // rather than tested as null.
  if (xcb_connection_has_error(c)) return 3;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  // PRIMARY is a predefined atom and needs no round trip; other names are interned.
  const xcb_atom_t selection = o.selection == "PRIMARY" ? static_cast<xcb_atom_t>(XCB_ATOM_PRIMARY) : intern(c, o.selection);
  const xcb_atom_t targets = intern(c, "TARGETS");
  const xcb_atom_t incr = intern(c, "INCR");
  // Interned once here, so that the event loop can compare a requested target by atom.
  std::vector<std::pair<xcb_atom_t, std::string>> offers;
  for (const auto& [name, value] : o.offers) offers.emplace_back(intern(c, name), value);

  // Never mapped; this window owns the selection. Its property events are needed for the timestamp
  // below.
  const xcb_window_t hidden = xcb_generate_id(c);
  const std::uint32_t hidden_mask[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, hidden, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, XCB_CW_EVENT_MASK, hidden_mask);

  xcb_window_t client = XCB_NONE;
  if (o.has_client || !o.keys_file.empty()) {
    client = xcb_generate_id(c);
    // The key events feed the --keys file. The structure and focus events have no branch in the
    // event loop and are just freed there.
    const std::uint32_t mask[] = {XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                                  XCB_EVENT_MASK_FOCUS_CHANGE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, client, screen->root, 10, 10, 200, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_EVENT_MASK, mask);
    // The class and icons are set before the window is mapped, so they are in place when a window
    // manager first looks at it. WM_CLASS holds two NUL-terminated strings, which a command line
    // can't carry; the hex form of --client can.
    if (o.has_client) {
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, client, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                          static_cast<std::uint32_t>(o.client_class.size()), o.client_class.data());
    }
    if (!o.icons.empty()) {
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, client, intern(c, "_NET_WM_ICON"), XCB_ATOM_CARDINAL, 32,
                          static_cast<std::uint32_t>(o.icons.size()), o.icons.data());
    }
    xcb_map_window(c, client);
  }
  xcb_flush(c);

  // A real time for the selection, from a property change of our own.
  xcb_change_property(c, XCB_PROP_MODE_APPEND, hidden, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, nullptr);
  xcb_flush(c);
  xcb_timestamp_t now = XCB_CURRENT_TIME;
  // Appending zero bytes leaves the property's content as it was but still raises a
  // PropertyNotify, which carries the server's time. Other events that arrive before it are
  // dropped.
  while (xcb_generic_event_t* ev = xcb_wait_for_event(c)) {
    // The mask removes the top bit, which marks events that came through SendEvent.
    const bool got = (ev->response_type & 0x7F) == XCB_PROPERTY_NOTIFY &&
                     reinterpret_cast<xcb_property_notify_event_t*>(ev)->window == hidden;
    if (got) now = reinterpret_cast<xcb_property_notify_event_t*>(ev)->time;
    std::free(ev);
    if (got) break;
  }
  // A run that only shows a window or logs keys leaves the selection with its present owner.
  if (!offers.empty() || o.silent || o.targets_none || o.targets_format8) {
    xcb_set_selection_owner(c, hidden, selection, now);
    // Taking a selection has no reply, and the server ignores a request whose time is out of date,
    // so the owner is asked for to see whether it worked.
    auto* r = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    const bool owned = r != nullptr && r->owner == hidden;
    std::free(r);
    if (!owned) return 4;
  }

  if (client != XCB_NONE) {
    // Wait until the window manager lists the client, or until it is mapped
    // when there is none.
    const xcb_atom_t list = intern(c, "_NET_CLIENT_LIST");
    // At most 400 pauses of 10 ms, about 4 seconds; after that the program goes on even if the
    // window was never listed.
    for (int tries = 0; tries < 400; ++tries) {
      auto* r = xcb_get_property_reply(c, xcb_get_property(c, 0, screen->root, list, XCB_ATOM_WINDOW, 0, 4096), nullptr);
      bool listed = false;
      if (r != nullptr) {
        const auto* w = static_cast<const xcb_window_t*>(xcb_get_property_value(r));
        // The length is in bytes and a window id takes 4, so the division gives the number of ids.
        listed = std::find(w, w + xcb_get_property_value_length(r) / 4, client) != w + xcb_get_property_value_length(r) / 4;
        // A reply of type None means that the root window has no such property, so there is no
        // list to wait for.
        const bool no_wm = r->type == XCB_NONE;
        std::free(r);
        if (no_wm) break;
      }
      if (listed) break;
      usleep(10'000);
    }
    if (!o.keys_file.empty()) {
      // The server refuses focus to a window that is not viewable yet, so the request is repeated
      // until the focus reads back as ours, for about 2 seconds at most. Errors from early tries
      // reach the event loop as type 0 and are freed.
      for (int tries = 0; tries < 200; ++tries) {
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, client, XCB_CURRENT_TIME);
        auto* f = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
        const bool focused = f != nullptr && f->focus == client;
        std::free(f);
        if (focused) break;
        usleep(10'000);
      }
    }
  }
  // Comes after the ownership check and the waits for the client. The flush matters when stdout is
  // a pipe, where the line would otherwise stay in the buffer.
  std::printf("ready\n");
  std::fflush(stdout);

  // A list, because several requestors, or several properties of one, may be in transfer at once.
  std::vector<Transfer> transfers;
  std::size_t endless_sent = 0;
  std::FILE* keys = o.keys_file.empty() ? nullptr : std::fopen(o.keys_file.c_str(), "w");
  const auto report = [&] {
    if (o.sent_file.empty()) return;
    // Renamed into place, so a reader never sees a half-written count.
    const std::string tmp = o.sent_file + ".tmp";
    // The unnamed stream is closed at the end of this statement, so the count is on file before
    // the rename.
    std::ofstream(tmp, std::ios::trunc) << endless_sent << "\n";
    std::rename(tmp.c_str(), o.sent_file.c_str());
  };

  // xcb_wait_for_event returns null once the connection is broken, which is the only way out of
  // this loop.
  while (xcb_generic_event_t* ev = xcb_wait_for_event(c)) {
    const int type = ev->response_type & 0x7F;
    if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
      const auto* k = reinterpret_cast<xcb_key_press_event_t*>(ev);
      if (keys != nullptr) {
        // One line per event, the key code and then d or u, as in "37d". Flushed at once, so that
        // a test polling the file sees it.
        std::fprintf(keys, "%u%s\n", k->detail, type == XCB_KEY_PRESS ? "d" : "u");
        std::fflush(keys);
      }
    } else if (type == XCB_SELECTION_REQUEST && !o.silent) {
      const auto* req = reinterpret_cast<xcb_selection_request_event_t*>(ev);
      // Stays None for a target that is not offered and for TARGETS under --targets-none; a
      // SelectionNotify with property None means refusal. On success the property is written
      // before the notice goes out, so the requestor finds the data there.
      xcb_atom_t answered = XCB_NONE;
      if (req->target == targets) {
        // A malformed reply: bytes of type STRING where a requestor expects 32-bit atoms.
        if (o.targets_format8) {
          xcb_change_property(c, XCB_PROP_MODE_REPLACE, req->requestor, req->property, XCB_ATOM_STRING, 8, 3, "abc");
          answered = req->property;
        } else if (!o.targets_none) {
          std::vector<xcb_atom_t> atoms{targets};
          for (const auto& [a, v] : offers) atoms.push_back(a);
          xcb_change_property(c, XCB_PROP_MODE_REPLACE, req->requestor, req->property, XCB_ATOM_ATOM, 32,
                              static_cast<std::uint32_t>(atoms.size()), atoms.data());
          answered = req->property;
        }
      } else {
        for (const auto& [a, v] : offers) {
          if (a != req->target) continue;
          if (o.incr_chunk > 0) {
            const std::uint32_t mask[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
            // The next chunk is due when the requestor deletes the property, and that is seen only
            // with property events selected on its window. This must come before the INCR property
            // is written, or an early delete could be missed. Event masks are kept per client, so
            // the requestor's own stays as it is.
            xcb_change_window_attributes(c, req->requestor, XCB_CW_EVENT_MASK, mask);
            // An INCR property announces a lower bound of the size; the endless case claims the
            // largest 32-bit number.
            const std::uint32_t size = o.endless ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v.size());
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, req->requestor, req->property, incr, 32, 1, &size);
            transfers.push_back(Transfer{req->requestor, req->property, a, v, 0});
          } else {
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, req->requestor, req->property, a, 8,
                                static_cast<std::uint32_t>(v.size()), v.data());
          }
          answered = req->property;
        }
      }
      xcb_selection_notify_event_t n;
      std::memset(&n, 0, sizeof n);
      n.response_type = XCB_SELECTION_NOTIFY;
      n.time = req->time;
      n.requestor = req->requestor;
      n.selection = req->selection;
      n.target = req->target;
      n.property = answered;
      xcb_send_event(c, 0, req->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
    } else if (type == XCB_PROPERTY_NOTIFY) {
      const auto* p = reinterpret_cast<xcb_property_notify_event_t*>(ev);
      // Our own writes raise PropertyNotify too, with state NewValue. Reacting to those would send
      // chunks the requestor has not yet taken.
      if (p->state == XCB_PROPERTY_DELETE) {
        const auto t = std::find_if(transfers.begin(), transfers.end(),
                                    [&](const Transfer& x) { return x.requestor == p->window && x.property == p->atom; });
        if (t != transfers.end()) {
          if (o.endless) {
            // No empty chunk is ever sent here, so the transfer does not finish. The count adds up
            // the bytes written in all transfers.
            const std::string chunk(o.incr_chunk, 'x');
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, t->requestor, t->property, t->type, 8,
                                static_cast<std::uint32_t>(chunk.size()), chunk.data());
            endless_sent += chunk.size();
            report();
          } else {
            // With 10 bytes and a chunk of 4 the sizes are 4, 4, 2 and 0. The empty write tells
            // the requestor that the value is complete, and only then is the transfer dropped.
            const std::size_t n = std::min(o.incr_chunk, t->bytes.size() - t->sent);
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, t->requestor, t->property, t->type, 8,
                                static_cast<std::uint32_t>(n), t->bytes.data() + t->sent);
            t->sent += n;
            if (n == 0) transfers.erase(t);
          }
        }
      }
    }
    std::free(ev);
    // xcb buffers requests, so without this the answer could stay unsent while the loop blocks for
    // the next event.
    xcb_flush(c);
  }
  if (keys != nullptr) std::fclose(keys);
  xcb_disconnect(c);
  return 0;
}
