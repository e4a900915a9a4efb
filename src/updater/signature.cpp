/*
 * Parses minisign key and signature texts, verifies them with libsodium and orders semantic
 * versions. The steps build on each other: parse_public_key gives the key, verify_signature_text
 * proves the signature's comment with it, check_signed_version compares that comment with the
 * expected version and platform, and verify_file_hash checks the digest that FileHash gathered.
 * The last two take their Signature as already proven, so they belong after verify_signature_text.
 * Failures come back as display texts, or as an empty optional for versions.
 */
#include "updater/signature.hpp"

#include <algorithm>
#include <cstring>
#include <tuple>

#include "tandrill/base/base64.hpp"

namespace tandrill::updater {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// sodium_init gives 0 on the first start, 1 when already started and -1 on failure, hence the test
// for >= 0. The static runs it once and keeps the answer, a failure included.
bool ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Splits on "\n" (a "\r" before it is dropped); one final newline is allowed.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the given text, which must outlive them. "a\nb\n" gives two lines, but
  // "a\n\n" gives "a" and an empty line, so an extra blank line fails the exact counts that the
  // parsers demand.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    // Needed before the step below: npos + 1 wraps to 0, so nothing would be removed and the loop
    // would not end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

template <std::size_t N>
void copy_into(std::array<unsigned char, N>& out, std::string_view bytes) {
  // Reads exactly N bytes without looking at the view's length, so callers must check the decoded
  // size first.
  std::memcpy(out.data(), bytes.data(), N);
}

bool is_numeric(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

std::optional<std::uint64_t> number_of(std::string_view id) {
  // Nineteen digits at most keeps the sum below from overflowing: 9999999999999999999 still fits
  // 64 bits. "0" passes, "01" does not, and a 20-digit number is refused even if it would fit.
  if (!is_numeric(id) || (id.size() > 1 && id.front() == '0') || id.size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : id) n = n * 10 + static_cast<std::uint64_t>(c - '0');
  return n;
}

std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    auto dot = text.find('.', start);
    // Empty pieces are kept: "1..2" gives "1", "" and "2", and an empty text gives one empty
    // piece. The identifier and number checks then refuse them.
    out.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

}  // namespace

std::expected<PublicKey, std::string> parse_public_key(std::string_view file_text) {
  auto lines = lines_of(file_text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) {
    return std::unexpected("The update signing key is not a two-line public-key file");
  }
  if (lines[1].size() != 56) return std::unexpected("The update signing key must be 56 base64 characters");
  auto bytes = base::base64::decode(lines[1]);
  // 56 characters without padding hold 56 / 4 * 3 = 42 bytes; padded input decodes to fewer and
  // stops here. The 42 bytes are 2 of algorithm, 8 of key id and 32 of key, which the offsets
  // below rely on.
  if (!bytes || bytes->size() != 42) return std::unexpected("The update signing key is not valid base64");
  if (bytes->substr(0, 2) != "Ed") return std::unexpected("The update signing key is not an Ed25519 key");
  PublicKey key;
  copy_into(key.key_id, std::string_view(*bytes).substr(2, 8));
  copy_into(key.key, std::string_view(*bytes).substr(10, 32));
  return key;
}

std::expected<Signature, std::string> parse_signature(std::string_view minisig) {
  auto lines = lines_of(minisig);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return std::unexpected(std::string(kMalformedSignature));
  }
  auto sig = base::base64::decode(lines[1]);
  auto global = base::base64::decode(lines[3]);
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of file signature. The algorithm is only
  // stored here; verify_signature_text judges it.
  if (!sig || sig->size() != 74 || !global || global->size() != crypto_sign_BYTES) {
    return std::unexpected(std::string(kMalformedSignature));
  }
  Signature out;
  out.algorithm = sig->substr(0, 2);
  copy_into(out.key_id, std::string_view(*sig).substr(2, 8));
  copy_into(out.file_signature, std::string_view(*sig).substr(10, crypto_sign_BYTES));
  // The prefix is cut off because the global signature covers only the text after it.
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  copy_into(out.global_signature, *global);
  return out;
}

std::expected<Signature, std::string> verify_signature_text(const PublicKey& key, std::string_view minisig) {
  if (!ensure_sodium()) return std::unexpected("The signature library could not start");
  auto sig = parse_signature(minisig);
  if (!sig) return sig;
  if (sig->algorithm != "ED") {
    // The legacy form signs the file itself, while verify_file_hash checks a signature over the
    // digest, so it gets its own error. Other values count as malformed.
    if (sig->algorithm == "Ed") return std::unexpected(std::string(kUnsupportedAlgorithm));
    return std::unexpected(std::string(kMalformedSignature));
  }
  // The id only selects the clearer error message; the proof is the signature check below.
  if (sig->key_id != key.key_id) return std::unexpected(std::string(kOtherKey));
  // The signed message is the 64 raw signature bytes followed directly by the comment, which ties
  // the two together: neither can be exchanged alone. The explicit length keeps zero bytes inside
  // the signature.
  std::string signed_text(reinterpret_cast<const char*>(sig->file_signature.data()), sig->file_signature.size());
  signed_text += sig->trusted_comment;
  if (crypto_sign_verify_detached(sig->global_signature.data(), reinterpret_cast<const unsigned char*>(signed_text.data()),
                                  signed_text.size(), key.key.data()) != 0) {
    return std::unexpected(std::string(kSignatureDoesNotVerify));
  }
  return sig;
}

std::expected<void, std::string> check_signed_version(const Signature& signature, std::string_view version,
                                                      std::string_view platform) {
  std::string expected = "tandrill-update version=";
  expected += version;
  expected += " platform=";
  expected += platform;
  // The whole text must match: version 1.2.0 on platform linux needs "tandrill-update
  // version=1.2.0 platform=linux", and an extra space or field is a mismatch.
  if (signature.trusted_comment != expected) return std::unexpected(std::string(kSignedVersionMismatch));
  return {};
}

FileHash::FileHash() {
  ensure_sodium();
  // No key and a 64-byte digest, the form that the prehashed signature covers; another length
  // would give a different digest.
  crypto_generichash_init(&state_, nullptr, 0, crypto_generichash_BYTES_MAX);
}

void FileHash::update(std::string_view bytes) {
  crypto_generichash_update(&state_, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::array<unsigned char, crypto_generichash_BYTES_MAX> FileHash::finish() {
  std::array<unsigned char, crypto_generichash_BYTES_MAX> out{};
  // This ends the hash state, so an object serves one file: no update or second finish after it.
  crypto_generichash_final(&state_, out.data(), out.size());
  return out;
}

std::expected<void, std::string> verify_file_hash(const PublicKey& key, const Signature& signature,
                                                  const std::array<unsigned char, crypto_generichash_BYTES_MAX>& hash) {
  if (!ensure_sodium()) return std::unexpected("The signature library could not start");
  if (crypto_sign_verify_detached(signature.file_signature.data(), hash.data(), hash.size(), key.key.data()) != 0) {
    return std::unexpected(std::string(kSignatureDoesNotVerify));
  }
  return {};
}

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer out;
  // Build metadata goes first because it may hold dashes: in "1.0.0+a-b" the dash must not start a
  // pre-release. A second "+" fails the identifier check.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    auto build = text.substr(plus + 1);
    for (auto id : split_dots(build)) {
      if (!is_identifier(id)) return std::nullopt;
    }
    out.build = std::string(build);
    text = text.substr(0, plus);
  }
  // Only the first dash separates; later ones belong to identifiers, so "1.0.0-rc-1.2" gives
  // "rc-1" and "2".
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    for (auto id : split_dots(text.substr(dash + 1))) {
      if (!is_identifier(id)) return std::nullopt;
      // compare relies on this: without leading zeros, a longer digit string is the larger number.
      if (is_numeric(id) && id.size() > 1 && id.front() == '0') return std::nullopt;
      out.pre_release.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  auto core = split_dots(text);
  if (core.size() != 3) return std::nullopt;
  auto major = number_of(core[0]), minor = number_of(core[1]), patch = number_of(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  out.major = *major;
  out.minor = *minor;
  out.patch = *patch;
  return out;
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
  // A release ranks above its pre-releases.
  if (a.pre_release.empty() || b.pre_release.empty()) return b.pre_release.size() == a.pre_release.size()
                                                                 ? std::strong_ordering::equal
                                                                 : (a.pre_release.empty() ? std::strong_ordering::greater
                                                                                          : std::strong_ordering::less);
  for (std::size_t i = 0; i < std::min(a.pre_release.size(), b.pre_release.size()); ++i) {
    const auto& x = a.pre_release[i];
    const auto& y = b.pre_release[i];
    bool xn = is_numeric(x), yn = is_numeric(y);
    if (xn && yn) {
      // Length first, then digits, so "9" ranks below "10", which plain text order would reverse.
      // Nothing is converted, so long numbers cannot overflow.
      if (auto c = x.size() <=> y.size(); c != 0) return c;
      if (auto c = x <=> y; c != 0) return c;
    } else if (xn != yn) {
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x <=> y; c != 0) {
      return c;
    }
  }
  // All shared identifiers are equal, so the longer list ranks higher: "alpha" comes before
  // "alpha.1".
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace tandrill::updater
