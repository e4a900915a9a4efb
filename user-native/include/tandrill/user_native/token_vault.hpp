#pragma once

// One entry of the desktop's Secret Service ("org.freedesktop.secrets" on the
// session bus), addressed by a service name and an account name.
//
// A vault is made for one operation and dropped after it: get, set and
// remove each open their own Secret Service session, look the item up,
// unlock it when needed, close the session and release everything before
// they return. Nothing carries over from one operation to the next, and no
// operation may run on the GTK main thread (it blocks on the bus and, on a
// locked store, on the user's unlock prompt).
//
// Every error text reads "{Kind}: {description}"; callers test the kind at
// its head (see kind_name).

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tandrill::user_native {

enum class Kind { PlatformFailure, NoStorageAccess, NoEntry, BadEncoding, TooLong, Invalid, Ambiguous };

std::string_view kind_name(Kind kind);
// "{Kind}: {description}", the description built from the kind's template
// around `cause` (the underlying failure, or the kind's own detail).
std::string error_text(Kind kind, std::string_view cause);

// The "target" attribute of every entry.
inline constexpr std::string_view kTarget = "default";
// The "application" attribute of the items this vault creates.
inline constexpr std::string_view kApplication = "tandrill-desktop";

template <class T>
using Result = std::expected<T, std::string>;

class TokenVault {
 public:
  // Records the two names; talks to no service, so a missing or locked
  // store never makes it fail.
  static Result<TokenVault> system(std::string service, std::string account);

  // The one matching item's secret, or none when no item matches.
  Result<std::optional<std::string>> get() const;
  // Replaces the one matching item's secret (its label and attributes
  // stay), or creates a new item in the default collection.
  Result<void> set(std::string_view secret) const;
  // Removes the one matching item; no matching item counts as success.
  // (The store's "delete" operation; the name is C++'s.)
  Result<void> remove() const;

  const std::string& service() const { return service_; }
  const std::string& account() const { return account_; }

  // The label of a new item: "{account}@{service}:default (tandrill-desktop {version})".
  std::string label() const;

 private:
  TokenVault(std::string service, std::string account) : service_(std::move(service)), account_(std::move(account)) {}

  std::string service_;
  std::string account_;
};

}  // namespace tandrill::user_native
