#pragma once

// Update signatures in minisign's format: the public key file, the .minisig
// text, the check of its trusted comment, and the streamed file hash that
// the prehashed form signs. Versions compare as strict SemVer 2.0.

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sodium.h>

namespace tandrill::updater {

inline constexpr std::string_view kNoSigningKey = "This build has no update signing key";
inline constexpr std::string_view kMalformedSignature = "The update signature is malformed";
inline constexpr std::string_view kUnsupportedAlgorithm = "Unsupported update signature algorithm";
inline constexpr std::string_view kOtherKey = "The update is signed with another key";
inline constexpr std::string_view kSignatureDoesNotVerify = "The update signature does not verify";
inline constexpr std::string_view kSignedVersionMismatch = "The update's signed version does not match the manifest";

struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

// The two-line public-key file: an "untrusted comment: " line, then 56
// base64 characters holding "Ed", the key id and the key.
std::expected<PublicKey, std::string> parse_public_key(std::string_view file_text);

struct Signature {
  // "ED" (prehashed) or "Ed" (legacy); only the first is accepted.
  std::string algorithm;
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, crypto_sign_BYTES> file_signature{};
  std::string trusted_comment;
  std::array<unsigned char, crypto_sign_BYTES> global_signature{};
};

// Reads the four lines of a .minisig file.
std::expected<Signature, std::string> parse_signature(std::string_view minisig);

// What a check can verify before any download: the algorithm, the key id and
// the global signature over the file signature and the trusted comment.
std::expected<Signature, std::string> verify_signature_text(const PublicKey& key, std::string_view minisig);

// The trusted comment must name exactly this version and platform.
std::expected<void, std::string> check_signed_version(const Signature& signature, std::string_view version,
                                                      std::string_view platform);

// BLAKE2b-512 over bytes given in pieces, as they are written.
class FileHash {
 public:
  FileHash();
  void update(std::string_view bytes);
  std::array<unsigned char, crypto_generichash_BYTES_MAX> finish();

 private:
  crypto_generichash_state state_{};
};

// The file's own signature over its hash (of a signature already verified
// by verify_signature_text).
std::expected<void, std::string> verify_file_hash(const PublicKey& key, const Signature& signature,
                                                  const std::array<unsigned char, crypto_generichash_BYTES_MAX>& hash);

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;
  std::string build;
};

// Strict SemVer 2.0: no leading zeros, no "v", identifiers [0-9A-Za-z-].
std::optional<SemVer> parse_semver(std::string_view text);
// Precedence; build metadata does not count.
std::strong_ordering compare(const SemVer& a, const SemVer& b);

}  // namespace tandrill::updater
