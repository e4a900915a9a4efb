/*
 * Reads, writes and deletes one secret in the desktop's Secret Service. Each public operation
 * opens a Session, looks for the single matching item, unlocks it if needed and then acts on it;
 * set creates an item when there is none. Inside the anonymous namespace failures travel as Fail
 * values (a kind and a cause) in a Step, and the public methods turn them into the final text.
 * GLib and libsecret resources sit in unique_ptr owners, and the Session closes itself when it
 * goes out of scope, so each early return cleans up. The calls block, which is why the operations
 * assert that they are off the main thread.
 */
#include "tandrill/user_native/token_vault.hpp"

// The vault speaks to the Secret Service through libsecret's D-Bus-path API:
// it does the DH transfer session, the searches, the item creation and the
// unlock prompts. No schema is used anywhere (so no "xdg:schema" attribute
// is written or matched), and never the password or backend API, which pick
// schemas and backends of their own.

// The D-Bus-path functions are libsecret's "unstable" API.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <cassert>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "tandrill/base/text.hpp"

#ifndef TANDRILL_VERSION
// Used when the build defines no version. It ends up in the label of new items only, not in the
// attributes used for lookup.
#define TANDRILL_VERSION "0.0.0"
#endif

namespace tandrill::user_native {

namespace {

constexpr const char* kBusName = "org.freedesktop.secrets";
// The only session algorithm accepted; Session::open compares it with what libsecret negotiated.
constexpr const char* kEncryptedAlgorithm = "dh-ietf1024-sha256-aes128-cbc-pkcs7";
constexpr const char* kNoProvider = "No DBus session or Secret Service provider found";
constexpr const char* kLocked = "Secret Service: object locked";
constexpr const char* kNoResult = "Secret Service: no result found";
constexpr const char* kDismissed = "Secret Service: unlock prompt was dismissed";

// A failure before it becomes text. `cause` is the variable part that description() places in the
// sentence for the kind.
struct Fail {
  Kind kind;
  std::string cause;
};
template <class T>
using Step = std::expected<T, Fail>;

Fail platform(std::string cause) { return Fail{Kind::PlatformFailure, std::move(cause)}; }
Fail no_access(std::string cause) { return Fail{Kind::NoStorageAccess, std::move(cause)}; }

// Owners of the C resources of one operation.
struct ErrorFree {
  // unique_ptr runs its deleter only on a non-null pointer. None of these owners therefore tests
  // for null, which g_error_free and the unref functions do not accept.
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
struct ObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
template <class T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;
// Frees the array and each string in it, so paths needed later must be copied first.
struct StrvFree {
  void operator()(gchar** v) const { g_strfreev(v); }
};
using StrvPtr = std::unique_ptr<gchar*, StrvFree>;
struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
using CharPtr = std::unique_ptr<gchar, GFree>;
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
// Gives back one full reference. A floating variant must be sunk before it is put in such an
// owner.
struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;
struct TableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using TablePtr = std::unique_ptr<GHashTable, TableUnref>;

// Which exchange a failure came from: the connection, the transfer of a
// secret, or any other request.
enum class During { Connect, Transfer, Request };

// The message without GDBus's prefix: "GDBus.Error:org.example.Failed: no" becomes "no". Stripping
// changes the error in place, so it is done on a copy. A null message becomes an empty string.
std::string remote_message(const GError* e) {
  std::string message = e->message ? e->message : "";
  if (g_dbus_error_is_remote_error(e)) {
    GError* copy = g_error_copy(e);
    g_dbus_error_strip_remote_error(copy);
    message = copy->message ? copy->message : "";
    g_error_free(copy);
  }
  return message;
}

// Sorts a GLib error by domain and code into the kind and cause that callers see. `during` matters
// in two places: a protocol error while a secret is moved is a crypto error, and an I/O error
// while connecting means there is no provider. Does not take ownership of `e`.
Fail from_gerror(const GError* e, During during) {
  const std::string message = remote_message(e);
  if (e->domain == SECRET_ERROR) {
    switch (e->code) {
      // A locked or vanished object is a matter of access, so these two become NoStorageAccess;
      // the remaining errors in this function are PlatformFailure.
      case SECRET_ERROR_IS_LOCKED:
        return no_access(kLocked);
      case SECRET_ERROR_NO_SUCH_OBJECT:
        return no_access(kNoResult);
      case SECRET_ERROR_PROTOCOL:
        // libsecret's answer to a secret it cannot decode.
        if (during == During::Transfer) return platform("Crypto error: " + message);
        return platform("Unexpected Error: " + message);
      default:
        return platform("Unexpected Error: " + message);
    }
  }
  if (e->domain == G_DBUS_ERROR) {
    switch (e->code) {
      // No bus, nobody owning the service name, or a provider that could not be started: all the
      // same to the user, so they share one text.
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        return platform(kNoProvider);
      default:
        return platform("DBus error: " + message);
    }
  }
  if (e->domain == G_IO_ERROR) {
    // An error name GIO does not know, sent by the provider.
    if (e->code == G_IO_ERROR_DBUS_ERROR) return platform("DBus error: " + message);
    // No bus to connect to (an address that leads nowhere, or none at all).
    if (during == During::Connect) return platform(kNoProvider);
    return platform("DBus error: " + message);
  }
  return platform("Unexpected Error: " + message);
}

// Takes ownership of `e` and frees it once the message has been copied. `e` must not be null,
// because from_gerror reads it at once. T cannot be deduced and has to be named at each call.
template <class T>
Step<T> failed(GError* e, During during) {
  ErrorPtr owned(e);
  return std::unexpected(from_gerror(e, during));
}

// The table has no free functions, so it only borrows its keys and values. The strings put in must
// outlive it.
TablePtr string_table() { return TablePtr(g_hash_table_new(g_str_hash, g_str_equal)); }

// One Secret Service session: opened with the service, its session closed
// and the service released when this goes.
class Session {
 public:
  // Returns a session only when its transfer is encrypted. Callers can rely on this and need not
  // check the algorithm again.
  static Step<Session> open() {
    // Registers the Secret Service's error names with GDBus, so remote
    // "IsLocked" and "NoSuchObject" errors arrive as SECRET_ERROR codes.
    (void)secret_error_get_quark();
    GError* error = nullptr;
    SecretService* service =
        secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!service) {
      // Handled apart because failed() would read a null error.
      if (!error) return std::unexpected(platform(kNoProvider));
      return failed<Session>(error, During::Connect);
    }
    // Wrapped before the algorithm check, so a session that is refused below is still closed by
    // the destructor.
    Session session{ObjectPtr<SecretService>(service)};
    // libsecret falls back to a plain session when the provider refuses the
    // DH exchange; no secret may cross the bus that way.
    const gchar* algorithms = secret_service_get_session_algorithms(service);
    if (!algorithms || std::strcmp(algorithms, kEncryptedAlgorithm) != 0)
      return std::unexpected(platform("Crypto error: the secret service offers no encrypted transfer session"));
    return session;
  }

  // The source is left with a null service, and its destructor then does nothing. Without that the
  // session would be closed twice when open() returns it through Step.
  Session(Session&& other) noexcept : service_(std::move(other.service_)) {}
  Session& operator=(Session&&) = delete;
  ~Session() { close(); }

  SecretService* service() const { return service_.get(); }
  GDBusConnection* connection() const { return g_dbus_proxy_get_connection(G_DBUS_PROXY(service_.get())); }
  // The name the proxy was made for, or the well-known name when the proxy reports none.
  const gchar* bus_name() const {
    const gchar* name = g_dbus_proxy_get_name(G_DBUS_PROXY(service_.get()));
    return name ? name : kBusName;
  }

 private:
  explicit Session(ObjectPtr<SecretService> service) : service_(std::move(service)) {}

  // Ends the session at the provider and then drops the service. The order matters: the path and
  // the connection belong to the service. The outcome of the call is discarded, since the
  // destructor has no one to report it to, and the call must not start a provider just to close a
  // session.
  void close() {
    if (!service_) return;
    if (const gchar* path = secret_service_get_session_dbus_path(service_.get())) {
      GError* error = nullptr;
      GVariant* reply = g_dbus_connection_call_sync(connection(), bus_name(), path, "org.freedesktop.Secret.Session",
                                                    "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
                                                    nullptr, &error);
      if (reply) g_variant_unref(reply);
      if (error) g_error_free(error);
    }
    service_.reset();
  }

  ObjectPtr<SecretService> service_;
};

// An item's object path and whether it was locked when the search ran.
struct Match {
  std::string path;
  bool locked = false;
};

// Copies the paths, so the caller may free the array afterwards. A null array adds nothing.
void append(std::vector<Match>& out, gchar** paths, bool locked) {
  for (gchar** p = paths; p && *p; ++p) out.push_back(Match{*p, locked});
}

// Three outcomes: a failure, none when no default collection is set, or its path. Callers have to
// tell the last two apart: find treats none as no match, create as a failure.
Step<std::optional<std::string>> default_collection(const Session& s) {
  GError* error = nullptr;
  CharPtr path(secret_service_read_alias_dbus_path_sync(s.service(), SECRET_COLLECTION_DEFAULT, nullptr, &error));
  if (error) return failed<std::optional<std::string>>(error, During::Request);
  // D-Bus has no null object path, so "/" stands for no object.
  if (!path || std::strcmp(path.get(), "/") == 0) return std::nullopt;
  // Checked here because the path goes into later D-Bus calls, which require a valid one.
  if (!g_variant_is_object_path(path.get())) return std::unexpected(platform(std::string("DBus object path error: ") + path.get()));
  return std::string(path.get());
}

// The items of the entry: every collection's items with all three lookup
// attributes, or else the default collection's items with service and
// username.
Step<std::vector<Match>> find(const Session& s, const std::string& service, const std::string& account) {
  // Both the unlocked and the locked results are kept, so a locked item is found as well and can
  // be unlocked later.
  std::vector<Match> out;
  {
    auto attributes = string_table();
    g_hash_table_insert(attributes.get(), const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(attributes.get(), const_cast<char*>("username"), const_cast<char*>(account.c_str()));
    // data() is usable as a C string only because kTarget views a whole literal, which ends in a
    // NUL. The const_casts are there for the table's untyped pointers; the strings are not
    // changed.
    g_hash_table_insert(attributes.get(), const_cast<char*>("target"), const_cast<char*>(kTarget.data()));
    GError* error = nullptr;
    gchar** unlocked = nullptr;
    gchar** locked = nullptr;
    if (!secret_service_search_for_dbus_paths_sync(s.service(), nullptr, attributes.get(), nullptr, &unlocked,
                                                    &locked, &error))
      return failed<std::vector<Match>>(error, During::Request);
    StrvPtr u(unlocked), l(locked);
    append(out, unlocked, false);
    append(out, locked, true);
  }
  // The second search runs only when the first found nothing, so items from the two are not mixed
  // and cannot make an entry look ambiguous together.
  if (!out.empty()) return out;

  auto collection_path = default_collection(s);
  if (!collection_path) return std::unexpected(collection_path.error());
  // No default collection means there is nothing more to search, which is an empty result and not
  // a failure.
  if (!*collection_path) return out;
  GError* error = nullptr;
  ObjectPtr<SecretCollection> collection(secret_collection_new_for_dbus_path_sync(
      s.service(), (*collection_path)->c_str(), SECRET_COLLECTION_NONE, nullptr, &error));
  if (!collection) return failed<std::vector<Match>>(error, During::Request);
  // The target attribute is left out here, so an item that lacks it, or has another value for it,
  // also matches.
  auto attributes = string_table();
  g_hash_table_insert(attributes.get(), const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(attributes.get(), const_cast<char*>("username"), const_cast<char*>(account.c_str()));
  StrvPtr paths(secret_collection_search_for_dbus_paths_sync(collection.get(), nullptr, attributes.get(), nullptr,
                                                             &error));
  // The error is tested rather than the pointer: append copes with a null array.
  if (error) return failed<std::vector<Match>>(error, During::Request);
  // This search does not split its results by lock state, so each item takes the state of the
  // collection.
  append(out, paths.get(), secret_collection_get_locked(collection.get()));
  return out;
}

// The one match, none, or the Ambiguous failure (before anything is
// unlocked).
Step<std::optional<Match>> find_one(const Session& s, const std::string& service, const std::string& account) {
  // With several matches nothing is chosen, since reading or overwriting the wrong one could lose
  // a token. Two items at /a/1 and /a/2 give the cause "2 credentials: /a/1, /a/2", which lets the
  // user find them.
  auto matches = find(s, service, account);
  if (!matches) return std::unexpected(matches.error());
  if (matches->empty()) return std::nullopt;
  if (matches->size() > 1) {
    std::string items;
    for (const auto& m : *matches) {
      if (!items.empty()) items += ", ";
      items += m.path;
    }
    return std::unexpected(Fail{Kind::Ambiguous, std::to_string(matches->size()) + " credentials: " + items});
  }
  return matches->front();
}

// `paths` must be an array of object paths. The "&o" format borrows each string from the variant,
// so nothing is freed here.
bool contains(GVariant* paths, const std::string& path) {
  GVariantIter it;
  g_variant_iter_init(&it, paths);
  const gchar* p = nullptr;
  while (g_variant_iter_next(&it, "&o", &p))
    if (path == p) return true;
  return false;
}

// The end of one unlock prompt: its Completed signal, or the provider gone.
struct PromptWait {
  // Written by the two callbacks below and read by the loop in prompt(). The callbacks run inside
  // that loop's iterations, on the same thread, so the fields need no lock.
  bool completed = false;
  bool dismissed = false;
  bool vanished = false;
  VariantPtr result;
};

void on_prompt_completed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                         GVariant* parameters, gpointer data) {
  auto* wait = static_cast<PromptWait*>(data);
  // A signal of another shape is ignored and the wait goes on; unpacking it with the format below
  // would be invalid.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bv)"))) return;
  gboolean dismissed = FALSE;
  GVariant* result = nullptr;
  g_variant_get(parameters, "(bv)", &dismissed, &result);
  // g_variant_get hands over a reference to the unpacked value, and the owner takes it.
  wait->result.reset(result);
  wait->dismissed = dismissed;
  wait->completed = true;
}

// GDBus also calls this when the name has no owner as the watch starts, so a provider that left
// just before does not cause an endless wait.
void on_provider_vanished(GDBusConnection*, const gchar*, gpointer data) {
  static_cast<PromptWait*>(data)->vanished = true;
}

// Shows the prompt and waits for its end, as long as the user takes, on a
// main context of this thread's own. libsecret's own prompt call answers a
// dismissal like an unlock that changed nothing, so the signal is read here.
Step<void> prompt(const Session& s, const std::string& prompt_path, const std::string& path) {
  // The provider's unique connection name. Watching it rather than the well-known name means that
  // a restarted provider counts as gone: the prompt belonged to the old process.
  CharPtr owner(g_dbus_proxy_get_name_owner(G_DBUS_PROXY(s.service())));
  if (!owner) return std::unexpected(platform(kNoProvider));
  GMainContext* context = g_main_context_new();
  // GDBus delivers signals to the context that is the thread's default at the time of subscribing.
  // The push must therefore come before the subscription and the watch, or the loop below would
  // not see their callbacks.
  g_main_context_push_thread_default(context);
  PromptWait wait;
  // Subscribed before the Prompt call, because the prompt may complete before that call returns;
  // the signal then waits in the context until the loop runs.
  const guint subscription = g_dbus_connection_signal_subscribe(
      s.connection(), owner.get(), "org.freedesktop.Secret.Prompt", "Completed", prompt_path.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_prompt_completed, &wait, nullptr);
  const guint watch = g_bus_watch_name_on_connection(s.connection(), owner.get(), G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                     nullptr, on_provider_vanished, &wait, nullptr);
  GError* error = nullptr;
  VariantPtr reply(g_dbus_connection_call_sync(s.connection(), s.bus_name(), prompt_path.c_str(),
                                               "org.freedesktop.Secret.Prompt", "Prompt", g_variant_new("(s)", ""),
                                               nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, &error));
  // The loop is entered only if the prompt was really shown. Each iteration sleeps until something
  // arrives, and there is no time limit.
  if (reply)
    while (!wait.completed && !wait.vanished) g_main_context_iteration(context, TRUE);
  // Both callbacks hold a pointer to `wait` on this stack, so they must be cancelled before the
  // function returns.
  g_bus_unwatch_name(watch);
  g_dbus_connection_signal_unsubscribe(s.connection(), subscription);
  // Lets the unsubscription's clean-up run before the context goes.
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);

  // The outcomes are examined only now, so that each of them passes through the clean-up above. A
  // vanished provider leaves `completed` false.
  if (!reply) return failed<void>(error, During::Request);
  if (!wait.completed) return std::unexpected(platform(kNoProvider));
  if (wait.dismissed) return std::unexpected(no_access(kDismissed));
  // Completed without dismissal is not enough: the result must be a list of paths that includes
  // the requested one. Otherwise the object still counts as locked.
  if (!wait.result || !g_variant_is_of_type(wait.result.get(), G_VARIANT_TYPE("ao")) ||
      !contains(wait.result.get(), path))
    return std::unexpected(no_access(kLocked));
  return {};
}

// Unlocks one object, through the desktop's prompt when the service asks
// for one.
Step<void> unlock(const Session& s, const std::string& path) {
  // The service answers with the objects it unlocked at once and a prompt path. If `path` is in
  // the list no prompt is needed; if not, and the prompt is "/", there is no way left to unlock
  // it.
  GError* error = nullptr;
  // The "^ao" format reads up to the closing null pointer.
  const gchar* one[] = {path.c_str(), nullptr};
  VariantPtr reply(g_dbus_proxy_call_sync(G_DBUS_PROXY(s.service()), "Unlock",
                                          g_variant_new("(^ao)", const_cast<gchar**>(one)), G_DBUS_CALL_FLAGS_NONE,
                                          -1, nullptr, &error));
  if (!reply) return failed<void>(error, During::Request);
  VariantPtr unlocked(g_variant_get_child_value(reply.get(), 0));
  // Borrowed from `reply`, which lives until this function returns.
  const gchar* prompt_path = nullptr;
  g_variant_get_child(reply.get(), 1, "&o", &prompt_path);
  if (contains(unlocked.get(), path)) return {};
  if (!prompt_path || std::strcmp(prompt_path, "/") == 0) return std::unexpected(no_access(kLocked));
  return prompt(s, prompt_path, path);
}

Step<void> unlock_if_locked(const Session& s, const Match& m) {
  if (!m.locked) return {};
  return unlock(s, m.path);
}

// Asks the provider directly through the Properties interface, without building a collection
// proxy.
Step<bool> collection_locked(const Session& s, const std::string& path) {
  GError* error = nullptr;
  VariantPtr reply(g_dbus_connection_call_sync(
      s.connection(), s.bus_name(), path.c_str(), "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, &error));
  if (!reply) return failed<bool>(error, During::Request);
  // The reply is a tuple holding a variant that holds the value, so it is unpacked twice. A value
  // that is not a boolean reads as not locked.
  GVariant* boxed = nullptr;
  g_variant_get(reply.get(), "(v)", &boxed);
  VariantPtr value(boxed);
  return g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value.get());
}

// The item's secret, decrypted with the session's key. The service leaves
// out an item that is locked; a secret that does not decrypt is a failure of
// the transfer encryption.
Step<ValuePtr> read_secret(const Session& s, const std::string& item) {
  // The service encrypts the reply for the session named in the call, so without an open session
  // there is nothing to ask with.
  const gchar* session_path = secret_service_get_session_dbus_path(s.service());
  if (!session_path) return std::unexpected(platform("Crypto error: the secret service session is not open"));
  const gchar* one[] = {item.c_str(), nullptr};
  GError* error = nullptr;
  VariantPtr reply(g_dbus_proxy_call_sync(G_DBUS_PROXY(s.service()), "GetSecrets",
                                          g_variant_new("(^aoo)", const_cast<gchar**>(one), session_path),
                                          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error));
  if (!reply) return failed<ValuePtr>(error, During::Transfer);
  // The reply maps item paths to secrets. Its type is checked before the children are taken out,
  // because the lookups below depend on this shape.
  if (!g_variant_is_of_type(reply.get(), G_VARIANT_TYPE("(a{o(oayays)})")))
    return std::unexpected(platform(std::string("DBus error: unexpected reply type ") +
                                    g_variant_get_type_string(reply.get())));
  VariantPtr secrets(g_variant_get_child_value(reply.get(), 0));
  VariantPtr secret(g_variant_lookup_value(secrets.get(), item.c_str(), G_VARIANT_TYPE("(oayays)")));
  // A missing entry is how a locked item shows up here, so it becomes an access failure and not an
  // empty secret.
  if (!secret) return std::unexpected(no_access(kLocked));
  ValuePtr value(secret_service_decode_dbus_secret(s.service(), secret.get()));
  if (!value) return std::unexpected(platform("Crypto error: the secret could not be decrypted with the session key"));
  return value;
}

// The size is passed explicitly: the view need not end in a NUL, and NUL bytes inside the secret
// are kept. get() accepts exactly this content type.
ValuePtr text_value(std::string_view secret) {
  return ValuePtr(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
}

// Changes only the secret through the item's own SetSecret, so the label and attributes stay as
// they were. The item must be unlocked already.
Step<void> replace_secret(const Session& s, const std::string& item, std::string_view secret) {
  auto value = text_value(secret);
  // Encrypted with the session's key; the plain value never leaves here.
  GVariant* encoded = secret_service_encode_dbus_secret(s.service(), value.get());
  if (!encoded) return std::unexpected(platform("Crypto error: the secret could not be encoded for the session"));
  GError* error = nullptr;
  // The parameters of a D-Bus call must be a tuple, so the encoded secret is wrapped as its one
  // member.
  VariantPtr reply(g_dbus_connection_call_sync(s.connection(), s.bus_name(), item.c_str(),
                                               "org.freedesktop.Secret.Item", "SetSecret",
                                               g_variant_new_tuple(&encoded, 1), nullptr,
                                               G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, &error));
  if (!reply) return failed<void>(error, During::Transfer);
  return {};
}

Step<void> create(const Session& s, const TokenVault& vault, std::string_view secret) {
  auto collection = default_collection(s);
  if (!collection) return std::unexpected(collection.error());
  // Making a collection would prompt the user; without a default one the
  // store is treated as unreachable.
  if (!*collection) return std::unexpected(no_access(kNoResult));
  // The item goes into the default collection, which must be open for that. The state is read
  // first so that Unlock is not called for an open one.
  auto locked = collection_locked(s, **collection);
  if (!locked) return std::unexpected(locked.error());
  if (*locked)
    if (auto r = unlock(s, **collection); !r) return r;

  // service, username and target are what find() searches by, so they must stay the same in both
  // places or a new item would not be found by the first search. application is only recorded.
  GVariantBuilder attributes;
  g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&attributes, "{ss}", "service", vault.service().c_str());
  g_variant_builder_add(&attributes, "{ss}", "username", vault.account().c_str());
  g_variant_builder_add(&attributes, "{ss}", "target", kTarget.data());
  g_variant_builder_add(&attributes, "{ss}", "application", kApplication.data());
  // Keys are literals and are not freed; each value is unreferenced with the table. New variants
  // start with a floating reference, so g_variant_ref_sink turns it into one that the table can
  // own.
  TablePtr properties(g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, (GDestroyNotify)g_variant_unref));
  const std::string label = vault.label();
  g_hash_table_insert(properties.get(), const_cast<char*>("org.freedesktop.Secret.Item.Label"),
                      g_variant_ref_sink(g_variant_new_string(label.c_str())));
  g_hash_table_insert(properties.get(), const_cast<char*>("org.freedesktop.Secret.Item.Attributes"),
                      g_variant_ref_sink(g_variant_builder_end(&attributes)));
  auto value = text_value(secret);
  GError* error = nullptr;
  // Replace: two sets racing on an empty entry leave one item, not two
  // that would make every later call Ambiguous.
  CharPtr path(secret_service_create_item_dbus_path_sync(s.service(), (*collection)->c_str(), properties.get(),
                                                         value.get(), SECRET_ITEM_CREATE_REPLACE, nullptr, &error));
  // Both cases are failures, but failed() needs an error to read, so a null path without one gets
  // its own text.
  if (!path) {
    if (!error) return std::unexpected(platform("Unexpected Error: the item was not created"));
    return failed<void>(error, During::Transfer);
  }
  return {};
}

// Catches misuse while developing: a blocking call here would freeze the window. With NDEBUG
// defined the assert disappears and nothing is checked.
void assert_off_main_thread() {
  // The GTK main loop owns the default context while it runs.
  assert(!g_main_context_is_owner(g_main_context_default()) && "secret store operation on the main thread");
}

// Builds the sentence for a kind. NoEntry and BadEncoding have fixed sentences and ignore `cause`;
// TooLong and Invalid are nothing but the cause. For Ambiguous, "2 credentials: /a/1, /a/2"
// becomes "Entry is matched by 2 credentials: /a/1, /a/2".
std::string description(Kind kind, std::string_view cause) {
  switch (kind) {
    case Kind::PlatformFailure:
      return "Platform secure storage failure: " + std::string(cause);
    case Kind::NoStorageAccess:
      return "Couldn't access platform secure storage: " + std::string(cause);
    case Kind::NoEntry:
      return "No matching entry found in secure storage";
    case Kind::BadEncoding:
      return "Data is not UTF-8 encoded";
    case Kind::TooLong:
    case Kind::Invalid:
      return std::string(cause);
    case Kind::Ambiguous:
      return "Entry is matched by " + std::string(cause);
  }
  return std::string(cause);
}

std::string text(const Fail& f) { return error_text(f.kind, f.cause); }

}  // namespace

// Callers compare these names with the head of an error text, so changing one changes what they
// recognise. The return after the switch serves a value outside the enum.
std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::PlatformFailure:
      return "PlatformFailure";
    case Kind::NoStorageAccess:
      return "NoStorageAccess";
    case Kind::NoEntry:
      return "NoEntry";
    case Kind::BadEncoding:
      return "BadEncoding";
    case Kind::TooLong:
      return "TooLong";
    case Kind::Invalid:
      return "Invalid";
    case Kind::Ambiguous:
      return "Ambiguous";
  }
  return "PlatformFailure";
}

// For a locked item: "NoStorageAccess: Couldn't access platform secure storage: Secret Service:
// object locked".
std::string error_text(Kind kind, std::string_view cause) {
  return std::string(kind_name(kind)) + ": " + description(kind, cause);
}

// The way to get a vault, as the constructor is private. The body has no failing path.
Result<TokenVault> TokenVault::system(std::string service, std::string account) {
  return TokenVault(std::move(service), std::move(account));
}

// Account "a" and service "s" with version 0.0.0 give "a@s:default (tandrill-desktop 0.0.0)". The
// label is for display; lookups go by the attributes.
std::string TokenVault::label() const {
  return account_ + "@" + service_ + ":" + std::string(kTarget) + " (" + std::string(kApplication) + " " +
         TANDRILL_VERSION + ")";
}

Result<std::optional<std::string>> TokenVault::get() const {
  assert_off_main_thread();
  auto session = Session::open();
  if (!session) return std::unexpected(text(session.error()));
  auto match = find_one(*session, service_, account_);
  if (!match) return std::unexpected(text(match.error()));
  // No item is a successful answer without a value, so callers must test both the result and the
  // optional inside it.
  if (!*match) return std::nullopt;
  if (auto r = unlock_if_locked(*session, **match); !r) return std::unexpected(text(r.error()));
  auto value = read_secret(*session, (*match)->path);
  if (!value) return std::unexpected(text(value.error()));
  // The comparison is exact, so a type with parameters, such as "text/plain; charset=utf8", is
  // refused too.
  const gchar* content_type = secret_value_get_content_type(value->get());
  if (!content_type || std::strcmp(content_type, "text/plain") != 0)
    return std::unexpected(error_text(Kind::PlatformFailure, "Secrets must have MIME type text/plain"));
  // The bytes belong to `value`, so they are copied by length into a string that outlives it.
  gsize length = 0;
  const gchar* bytes = secret_value_get(value->get(), &length);
  // Checked over the raw bytes: U+0000 is valid text here.
  std::string secret(bytes ? bytes : "", bytes ? length : 0);
  if (!base::text::is_valid_utf8(secret)) return std::unexpected(error_text(Kind::BadEncoding, ""));
  return secret;
}

Result<void> TokenVault::set(std::string_view secret) const {
  assert_off_main_thread();
  auto session = Session::open();
  if (!session) return std::unexpected(text(session.error()));
  auto match = find_one(*session, service_, account_);
  if (!match) return std::unexpected(text(match.error()));
  // An existing item is unlocked and overwritten in place; only when there is none is a new one
  // created. The encoding of the secret is not checked here but when get() reads it.
  if (*match) {
    if (auto r = unlock_if_locked(*session, **match); !r) return std::unexpected(text(r.error()));
    if (auto r = replace_secret(*session, (*match)->path, secret); !r) return std::unexpected(text(r.error()));
    return {};
  }
  if (auto r = create(*session, *this, secret); !r) return std::unexpected(text(r.error()));
  return {};
}

Result<void> TokenVault::remove() const {
  assert_off_main_thread();
  auto session = Session::open();
  if (!session) return std::unexpected(text(session.error()));
  auto match = find_one(*session, service_, account_);
  if (!match) return std::unexpected(text(match.error()));
  // Removing what is not there succeeds, so the call can be repeated.
  if (!*match) return {};
  if (auto r = unlock_if_locked(*session, **match); !r) return std::unexpected(text(r.error()));
  GError* error = nullptr;
  // The GError is passed through failed() to free it and map it as for any other request; only its
  // Fail is used for the text.
  if (!secret_service_delete_item_dbus_path_sync(session->service(), (*match)->path.c_str(), nullptr, &error))
    return std::unexpected(text(failed<void>(error, During::Request).error()));
  return {};
}

}  // namespace tandrill::user_native
