#pragma once

// A parser of absolute URLs (no base URL) that follows the WHATWG URL
// Standard, so that it agrees with the browser's `new URL(text)`, and the
// record it gives: every component in the Standard's normalised form, the
// href serialisation and the origin.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrill::base::url {

// Why a text is not an absolute URL. One value per kind of fault; the texts
// (describe) are what error messages quote.
enum class ParseError {
  RelativeUrlWithoutBase,  // no scheme
  EmptyHost,               // a special URL, or userinfo, with no host
  InvalidPort,             // not digits, or above 65535
  InvalidIpv4Address,      // a host that ends in a number but is no address
  InvalidIpv6Address,      // a bracketed host that is no address
  InvalidDomain,           // IDNA refused the host
  InvalidDomainCharacter,  // a forbidden code point in the host
};

// "relative URL without a base", "empty host", "invalid port number",
// "invalid IPv4 address", "invalid IPv6 address", "invalid international
// domain name", "invalid domain character".
std::string_view describe(ParseError e);

struct Url {
  // Lower-case, without the trailing ":" (`protocol` minus its colon).
  std::string scheme;
  // Percent-encoded with the userinfo set; empty when absent.
  std::string username;
  std::string password;
  // The serialized host as the Standard writes it (`hostname`): a domain
  // in ASCII, an IPv4 address in dotted decimal, an IPv6 address in
  // brackets, or an opaque host. Null (no authority) and empty are distinct.
  std::optional<std::string> host;
  // Absent when the URL has none or it is the scheme's default port.
  std::optional<std::uint16_t> port;
  // The path segments, percent-encoded with the path set, "." and ".."
  // (also written with %2e) already resolved. Empty for an opaque path.
  std::vector<std::string> path;
  // The path of a URL without authority and without a leading "/" after its
  // scheme ("mailto:a@b"), percent-encoded with the C0 control set.
  std::optional<std::string> opaque_path;
  // Without the "?" and "#"; percent-encoded. Null and empty are distinct.
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool is_special() const;
  bool has_credentials() const { return !username.empty() || !password.empty(); }

  // The getters of the browser's URL object.
  std::string pathname() const;
  std::string search() const;  // "" or "?" + query
  std::string hash() const;    // "" or "#" + fragment
  std::string href() const;
  // The href without "#" and the fragment: what goes to a server.
  std::string href_without_fragment() const;
  // The ASCII serialisation of the origin: scheme "://" host [":" port] for
  // the schemes with a tuple origin (ftp, http, https, ws, wss, and blob URLs
  // of those), "null" for the rest.
  std::string origin() const;

  friend bool operator==(const Url&, const Url&) = default;
};

// The parsed URL, or why the Standard's parser fails. Input is UTF-8; an
// invalid sequence counts as U+FFFD.
std::expected<Url, ParseError> parse(std::string_view input);

// One name and value of a form-encoded text, both decoded.
struct FormPair {
  std::string name;
  std::string value;
  friend bool operator==(const FormPair&, const FormPair&) = default;
};

// The Standard's application/x-www-form-urlencoded parser (what
// `new URLSearchParams(text)` reads): sequences split at "&", empty ones
// skipped; name and value split at the first "="; "+" read as a space, then
// percent escapes decoded; decoded bytes that are not UTF-8 become U+FFFD.
// The input is the bytes after "?" (no leading "?" is stripped here).
std::vector<FormPair> parse_form_urlencoded(std::string_view input);

}  // namespace tandrill::base::url
