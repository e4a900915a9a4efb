/*
 * Decides which URLs the clipboard may download from. FetchPolicy::s3 builds the policy from the
 * deployment settings; validate_url parses the text, tests scheme and credentials, and leaves the
 * rest to HostRule::allows. That method splits the host into region and bucket, takes the bucket
 * from the path when the host names none, and checks both against the settings. A form that is not
 * recognised is refused, and validate_url gives one text for every refusal, so callers cannot tell
 * which test failed.
 */
#include <algorithm>

#include "deployment_settings.hpp"
#include "tandrill/base/text.hpp"
#include "tandrill/clipboard/services/fetch.hpp"

namespace tandrill::clipboard::services::fetch {

namespace {

constexpr bool is_lower_letter(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_of(std::string_view s, bool (*pred)(char)) {
  // Unlike std::all_of this is false for an empty string, which is how empty numbers and words are
  // refused below.
  return !s.empty() && std::all_of(s.begin(), s.end(), pred);
}

// Every piece between the separators, empty ones included.
template <class F>
bool every_piece(std::string_view s, char sep, F f) {
  // "a,,b" gives "a", "" and "b", and an empty string gives one empty piece. The walk ends at the
  // first piece `f` refuses.
  for (;;) {
    const std::size_t at = s.find(sep);
    if (!f(s.substr(0, at))) return false;
    if (at == std::string_view::npos) return true;
    s.remove_prefix(at + 1);
  }
}

// Four dot-separated decimal numbers of at most 255 each; leading zeros count
// for nothing ("007" is 7).
bool looks_like_ipv4(std::string_view name) {
  if (std::count(name.begin(), name.end(), '.') != 3) return false;
  return every_piece(name, '.', [](std::string_view part) {
    if (!all_of(part, is_digit)) return false;
    unsigned value = 0;
    for (const char c : part) {
      value = value * 10 + static_cast<unsigned>(c - '0');
      // Checked after each digit, so the value never passes 2559 and a long run of digits cannot
      // overflow.
      if (value > 255) return false;
    }
    return true;
  });
}

// Only `s` is lowered, so `needle` must be given in lower case.
bool ascii_lower_contains(std::string_view s, std::string_view needle) {
  std::string lower(s);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower.find(needle) != std::string::npos;
}

bool bucket_allowed(const BucketSetting& setting, std::string_view bucket) {
  if (std::holds_alternative<AnyBucket>(setting)) return true;
  const auto* list = std::get_if<BucketList>(&setting);
  if (list == nullptr) return false;
  bool found = false;
  // The callback returns false to end the walk at a match, so the answer is in `found` and
  // every_piece's own result is ignored.
  every_piece(list->names, ',', [&](std::string_view entry) {
    // The setting's trim is Unicode White_Space, not the ECMAScript set.
    found = base::text::unicode_trim(entry) == bucket;
    return !found;
  });
  return found;
}

}  // namespace

HostRule::HostRule(BucketSetting buckets, std::string region, std::string service_domain)
    : buckets_(std::move(buckets)), region_(std::move(region)), service_domain_(std::move(service_domain)) {}

HostRule::HostRule(BucketSetting buckets, std::string region)
    : HostRule(std::move(buckets), std::move(region), std::string(deployment::kStorageDomain)) {}

bool is_bucket_name(std::string_view name) {
  // Also guarantees that front() and back() below have a character to read.
  if (name.size() < 3 || name.size() > 63) return false;
  if (name.find("..") != std::string_view::npos) return false;
  const auto allowed = [](char c) { return is_lower_letter(c) || is_digit(c) || c == '-' || c == '.'; };
  if (!std::all_of(name.begin(), name.end(), allowed)) return false;
  const auto letter_or_digit = [](char c) { return is_lower_letter(c) || is_digit(c); };
  if (!letter_or_digit(name.front()) || !letter_or_digit(name.back())) return false;
  if (looks_like_ipv4(name)) return false;
  for (const std::string_view reserved : {"xn--", "sthree-", "amzn-s3-demo-"}) {
    if (name.starts_with(reserved)) return false;
  }
  return true;
}

// Splits at the first and the last "-": "us-gov-west-1" gives "us", the words "gov" and "west",
// and "1". "us-1" has no second "-" and is refused.
bool region_allowed(std::string_view region, std::string_view configured) {
  const std::size_t first = region.find('-');
  if (first == std::string_view::npos) return false;
  if (first != 2 || !all_of(region.substr(0, 2), is_lower_letter)) return false;
  const std::string_view rest = region.substr(first + 1);
  const std::size_t last = rest.rfind('-');
  if (last == std::string_view::npos) return false;
  if (!all_of(rest.substr(last + 1), is_digit)) return false;
  if (!every_piece(rest.substr(0, last), '-', [](std::string_view word) { return all_of(word, is_lower_letter); })) {
    return false;
  }
  // The shape is tested first, so an empty or malformed configured region matches nothing.
  return region == configured;
}

bool HostRule::allows(const base::url::Url& url) const {
  if (std::holds_alternative<NoBucket>(buckets_)) return false;
  if (url.scheme != "https" || url.port) return false;

  const std::string path = url.pathname();
  // These are the encoded dot, slash and backslash. A server that decodes them could see other
  // path pieces than the test below does, so they are refused in either case.
  for (const std::string_view encoded : {"%2e", "%2f", "%5c"}) {
    if (ascii_lower_contains(path, encoded)) return false;
  }
  if (!every_piece(path, '/', [](std::string_view piece) { return piece != "." && piece != ".."; })) return false;

  const std::string_view host = url.host ? std::string_view(*url.host) : std::string_view{};
  const std::string suffix = "." + service_domain_;
  // The dot in the suffix keeps out a longer domain that merely ends in the same letters; the size
  // test refuses a host with nothing before the suffix.
  if (!host.ends_with(suffix) || host.size() <= suffix.size()) return false;
  const std::string_view prefix = host.substr(0, host.size() - suffix.size());

  bool path_style = false;
  std::string_view region;
  std::string_view bucket;
  // Before the domain stand "s3" or "s3.eu-west-1" when the path names the bucket, and "photos.s3"
  // or "photos.s3.eu-west-1" when the host does. A host without a region counts as us-east-1 and
  // passes only when that is the configured one.
  if (prefix == "s3") {
    path_style = true;
    region = "us-east-1";
  } else if (prefix.starts_with("s3.")) {
    path_style = true;
    region = prefix.substr(3);
  } else if (prefix.ends_with(".s3")) {
    region = "us-east-1";
    bucket = prefix.substr(0, prefix.size() - 3);
  } else if (const std::size_t at = prefix.rfind(".s3."); at != std::string_view::npos) {
    // rfind takes the last ".s3.", so a bucket may contain one itself: "a.s3.b.s3.eu-west-1" gives
    // bucket "a.s3.b".
    region = prefix.substr(at + 4);
    bucket = prefix.substr(0, at);
  } else {
    return false;
  }
  if (!region_allowed(region, region_)) return false;

  if (path_style) {
    // "/bucket/key": the key is never empty.
    if (!path.starts_with('/')) return false;
    const std::size_t end = path.find('/', 1);
    // For "/photos/a.png" `end` is 7 and the bucket is "photos"; "/photos" and "/photos/" are
    // refused.
    if (end == std::string::npos || end + 1 >= path.size()) return false;
    bucket = std::string_view(path).substr(1, end - 1);
  }
  // Runs before the setting is consulted, so AnyBucket still demands a well-formed name, and an
  // empty list entry can match nothing.
  if (!is_bucket_name(bucket)) return false;
  return bucket_allowed(buckets_, bucket);
}

FetchPolicy FetchPolicy::s3() {
  // The settings' trim is Unicode White_Space, not the ECMAScript set.
  const std::string_view bucket = base::text::unicode_trim(deployment::kStorageBucket);
  BucketSetting buckets = BucketList{std::string(bucket)};
  if (bucket.empty()) buckets = NoBucket{};
  // Only a lone "*" opens every bucket. In "a,*" it stays a list entry, which no valid bucket name
  // equals.
  if (bucket == "*") buckets = AnyBucket{};
  return FetchPolicy{HostRule(std::move(buckets), std::string(base::text::unicode_trim(deployment::kStorageRegion))),
                     kMaxBytes, true};
}

std::expected<base::url::Url, std::string> validate_url(const FetchPolicy& policy, std::string_view text) {
  const auto refused = std::unexpected(std::string(kUrlNotAllowed));
  auto url = base::url::parse(text);
  if (!url) return refused;
  if (url->scheme != "https" && (policy.https_only || url->scheme != "http")) return refused;
  if (url->has_credentials()) return refused;
  if (!policy.host_rule.allows(*url)) return refused;
  return std::move(*url);
}

}  // namespace tandrill::clipboard::services::fetch
