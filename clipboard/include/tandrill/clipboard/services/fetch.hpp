#pragma once

// The one gate between the program and object storage: the host rule that
// every download and upload URL must pass, the download policy built from the
// deployment settings, and the download of one asset into a writer.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "tandrill/base/url.hpp"
#include "tandrill/uploads/policy.hpp"
#include "tandrill/uploads/transfer.hpp"

namespace tandrill::clipboard::services::fetch {

inline constexpr std::string_view kUrlNotAllowed = "URL is not allowed for clipboard downloads";
// 8 MiB and the 29 bytes of the sealed envelope around it.
inline constexpr std::uint64_t kMaxBytes = 8'388'637;

// Which buckets a rule reaches.
struct NoBucket {
  friend bool operator==(const NoBucket&, const NoBucket&) = default;
};
struct AnyBucket {
  friend bool operator==(const AnyBucket&, const AnyBucket&) = default;
};
// Comma-separated names; each entry is trimmed before it is compared.
struct BucketList {
  std::string names;
  friend bool operator==(const BucketList&, const BucketList&) = default;
};
using BucketSetting = std::variant<NoBucket, AnyBucket, BucketList>;

// https URLs on the storage service's host names, in the allowed buckets and
// the one region, with a path that cannot be bent into another object.
class HostRule final : public uploads::UrlRule {
 public:
  // `service_domain` is matched as the host's tail; the build's own domain
  // unless a test names another.
  HostRule(BucketSetting buckets, std::string region, std::string service_domain);
  HostRule(BucketSetting buckets, std::string region);

  bool allows(const base::url::Url& url) const override;

  const BucketSetting& buckets() const { return buckets_; }
  const std::string& region() const { return region_; }
  const std::string& service_domain() const { return service_domain_; }

 private:
  BucketSetting buckets_;
  std::string region_;
  std::string service_domain_;
};

// 3 to 63 bytes of lower-case letters, digits, "-" and ".", starting and
// ending with a letter or digit, no "..", not shaped like an IPv4 address and
// without a reserved prefix.
bool is_bucket_name(std::string_view name);

// Two letters, "-", lower-case words joined by "-", "-", digits; and equal to
// the configured region.
bool region_allowed(std::string_view region, std::string_view configured);

struct FetchPolicy {
  HostRule host_rule;
  std::uint64_t max_bytes = kMaxBytes;
  bool https_only = true;

  // The policy of every clipboard download, from the build's storage bucket
  // and region: max_bytes kMaxBytes, https only.
  static FetchPolicy s3();
};

// The parsed URL when it parses as an absolute URL, is https (or http without
// https only), carries no user name or password and passes the host rule;
// otherwise kUrlNotAllowed.
std::expected<base::url::Url, std::string> validate_url(const FetchPolicy& policy, std::string_view text);

// Where a download's body goes; the download only appends to it. A failed
// append ends the download with the writer's text.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual std::expected<void, std::string> append(std::string_view bytes) = 0;
};

// The write-back's growable buffer in memory.
class BufferWriter final : public Writer {
 public:
  explicit BufferWriter(std::string& out) : out_(out) {}
  std::expected<void, std::string> append(std::string_view bytes) override;

 private:
  std::string& out_;
};

// The save path's temporary file, open for writing at `fd` (not owned). A
// write error reads "{system error} at path \"{path}\"", the path quoted
// with JSON escapes.
class FileWriter final : public Writer {
 public:
  FileWriter(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  std::expected<void, std::string> append(std::string_view bytes) override;

 private:
  int fd_;
  std::filesystem::path path_;
};

// One GET of the validated URL's serialisation under the policy, the body
// appended to `writer` in chunks of at most 16,384 bytes: the bytes written,
// or the failure's text. Redirects are never followed; the status must be a
// success; a declared length is tested before any body byte reaches the
// writer; the body stops as soon as it passes the cap or the expected length.
// On an error the writer keeps what it was given; callers drop it.
std::expected<std::uint64_t, std::string> fetch_to_writer(const FetchPolicy& policy, std::string_view url,
                                                          std::optional<std::uint64_t> expected_length,
                                                          Writer& writer, const uploads::Seams& seams = {});

}  // namespace tandrill::clipboard::services::fetch
