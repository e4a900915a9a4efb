// The updater against the scripted HTTPS server (tests/support/object-storage)
// on the test update host, with keys and signatures made by minisign, and an
// application image in a temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "../../../uploads/tests/https/object_storage.hpp"
#include "tandrill/base/base64.hpp"
#include "updater/plugin.hpp"
#include "updater/updater.hpp"

using namespace tandrill;
using tandrill::testing::ObjectStorage;
using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The refused-URL cases in the bad manifest test vary the scheme, host, port and user part of this
// address, so a change of host here must be carried into them.
constexpr const char* kEndpoint = "https://updates.tandrill.test/updater/linux/latest.json";
constexpr const char* kImageUrl = "https://updates.tandrill.test/images/Tandrill-0.0.55.AppImage";
// Must stay the path part of kImageUrl, because the server is scripted by path while the manifest
// carries the full URL.
constexpr const char* kImagePath = "/images/Tandrill-0.0.55.AppImage";
const std::string kOldImage = "#!/bin/sh\necho old build\n";

// A file that cannot be opened reads as an empty string, not as an error, so a missing file shows
// up as a mismatch in the caller's comparison.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream is closed at the end of the statement, so the bytes are in the file before
// the caller goes on. An existing file is truncated and rewritten in place, which keeps its inode
// and mode.
void spill(const fs::path& p, std::string_view bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Returns the raw status from std::system, so callers only compare it with 0. The command goes
// through a shell, and its output is thrown away.
int sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

std::string b64(std::string_view bytes) {
  return std::string(base::base64::encode(bytes));
}

// Keys, images and their signatures, made once.
struct Keys {
  // Holds both key pairs and the scratch files that sign() rewrites. It is removed with the
  // object.
  fs::path dir;
  // The whole text of each .pub file as minisign wrote it. settings() encodes it to base64 before
  // handing it to the updater.
  std::string ours_pub, other_pub;
  // The new image: a small program, and another of the same size.
  std::string image, forged;

  // The -W option makes keys without a password, so that later signing never stops at a prompt.
  Keys() {
    char tmpl[] = "/tmp/updater-keys-XXXXXX";
    dir = ::mkdtemp(tmpl);
    if (sh("minisign -G -W -p " + (dir / "ours.pub").string() + " -s " + (dir / "ours.key").string()) != 0 ||
        sh("minisign -G -W -p " + (dir / "other.pub").string() + " -s " + (dir / "other.key").string()) != 0)
      throw std::runtime_error("minisign -G failed (scripts/debian-packages)");
    ours_pub = slurp(dir / "ours.pub");
    other_pub = slurp(dir / "other.pub");
    // The first two lines take 10 and 22 bytes, then come 40000 filler bytes and a newline, 40033
    // in all.
    image = "#!/bin/sh\necho new build 0.0.55\n" + std::string(40000, '#') + "\n";
    forged = image;
    // Index 20 is the "u" of "build", so the line reads "new bXild". The length stays 40033, which
    // means that a size check cannot tell the two apart and only the signature or hash can.
    forged[20] = 'X';
  }
  ~Keys() { fs::remove_all(dir); }

  // The .minisig text of `bytes`, signed with `key` ("ours" or "other").
  std::string sign(std::string_view bytes, const std::string& comment, const std::string& key = "ours",
                   const std::string& extra = "") const {
    // Each call reuses the same scratch file "f", so calls must not overlap even though the method
    // is const.
    spill(dir / "f", bytes);
    // With the previous signature gone, the text read back below can only come from this call.
    fs::remove(dir / "f.minisig");
    // The trusted comment is put between single quotes in a shell command, so it must not contain
    // one itself. The extra argument passes further minisign options, such as -l for the legacy
    // format.
    if (sh("minisign -S " + extra + " -s " + (dir / (key + ".key")).string() + " -m " + (dir / "f").string() +
           " -x " + (dir / "f.minisig").string() + " -t '" + comment + "'") != 0)
      throw std::runtime_error("minisign -S failed");
    return slurp(dir / "f.minisig");
  }
};

// Built on first use and shared by every test in the process, so key generation runs once. The
// destructor deletes the folder when the process exits normally.
const Keys& keys() {
  static const Keys k;
  return k;
}

// The trusted comment that minisign signs along with the file. By default it reads
// "tandrill-update version=0.0.55 platform=linux-x86_64". Passing a version or platform that
// differs from the manifest gives a valid signature that the updater must still refuse.
std::string comment(const std::string& version = "0.0.55", const std::string& platform = "linux-x86_64") {
  return "tandrill-update version=" + version + " platform=" + platform;
}

// A manifest offering `version` at kImageUrl.
json manifest(const std::string& version = "0.0.55") {
  // The signature is made anew on each call and its trusted comment follows the version argument,
  // so manifest("0.0.9") is consistent in itself and differs from the default only in its version.
  // The image and its size are the same for any version.
  return json{{"version", version},
              {"pub_date", "2026-12-01T10:00:00Z"},
              {"notes", "Faster search"},
              {"platforms",
               {{"linux-x86_64",
                 {{"url", kImageUrl}, {"size", keys().image.size()}, {"signature", keys().sign(keys().image, comment(version))}}}}}};
}

// Sets a top-level member on a copy, so the manifest passed in can be reused. Members of a
// platform entry need with_entry in the bad manifest test.
json with(json m, const std::string& key, json value) {
  m[key] = std::move(value);
  return m;
}

// The inode is compared as well as the bytes, so replacing the image with an identical copy also
// counts as a change.
struct FileState {
  std::string bytes;
  ino_t inode = 0;
  mode_t mode = 0;
  friend bool operator==(const FileState&, const FileState&) = default;
};

FileState state_of(const fs::path& p) {
  // Zeroed first, so a path that cannot be examined gives inode 0 and mode 0 and not leftover
  // stack values. stat follows symbolic links, so a link reports its target.
  struct stat st {};
  ::stat(p.c_str(), &st);
  // The mask keeps the permission, set-id and sticky bits and drops the file type bits, so the
  // result compares directly with values such as 0755.
  return {slurp(p), st.st_ino, st.st_mode & 07777};
}

// Errors go into ec and end the loop, so a folder that does not exist gives an empty list. Tests
// rely on this when they expect an empty downloads folder that may never have been created.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    out.push_back(it->path().filename().string());
  // Directory order is unspecified, so the names are sorted to allow comparison with a fixed list.
  // Capitals sort before lower-case letters.
  std::sort(out.begin(), out.end());
  return out;
}

// Records what a download reports. The hooks capture this object by pointer, so it must stay alive
// and in place for as long as they can be called.
struct Events {
  std::vector<std::string> seen;
  std::optional<std::uint64_t> started_length;
  std::uint64_t progress_total = 0;
  updater::DownloadEvents hooks() {
    updater::DownloadEvents e;
    e.started = [this](std::optional<std::uint64_t> n) {
      seen.push_back("Started");
      started_length = n;
    };
    e.progress = [this](std::uint64_t n) {
      // A run of progress calls is stored as one entry, because the number of chunks depends on
      // the network. Five chunks between start and end still give Started, Progress, Finished,
      // while progress_total adds up all five.
      if (seen.empty() || seen.back() != "Progress") seen.push_back("Progress");
      progress_total += n;
    };
    e.finished = [this] { seen.push_back("Finished"); };
    return e;
  }
};

// Gives each test its own folder with an old image in it, and settings that point an updater at a
// scripted server. Inside the tests the plain name Updater is this fixture, and updater::Updater
// is the class under test.
class Updater : public ::testing::Test {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/updater-test-XXXXXX";
    root = ::mkdtemp(tmpl);
    fs::create_directories(root / "apps");
    image = root / "apps" / "Tandrill.AppImage";
    spill(image, kOldImage);
    ::chmod(image.c_str(), 0755);
    // Only the path is set here. The folder is not created, so a download has to work without it.
    downloads = root / "cache" / "updates";
  }
  void TearDown() override { fs::remove_all(root); }

  // The callbacks capture the fixture and read kind_ok and image when they are called, not when
  // the settings are built. A test can therefore change either one and affect an updater that
  // already exists, but the updater must not outlive the fixture.
  updater::Settings settings(const ObjectStorage& server) {
    updater::Settings s;
    s.endpoint = kEndpoint;
    s.pubkey = b64(keys().ours_pub);
    // One patch step below the 0.0.55 that manifest() offers by default.
    s.current_version = "0.0.54";
    s.platform = "linux-x86_64";
    s.downloads = downloads;
    s.seams = server.seams();
    s.download_connect_timeout = std::chrono::milliseconds(5'000);
    // Kept short so that the stalled body case gives up soon.
    s.low_speed_time = std::chrono::seconds(1);
    s.appimage_kind = [this] { return kind_ok.load(); };
    s.appimage_path = [this]() -> std::optional<std::string> { return image.string(); };
    return s;
  }

  void serve_manifest(ObjectStorage& server, const json& m) {
    server.route("/updater/linux/latest.json", {{"status", 200}, {"body_b64", b64(m.dump())}});
  }
  // Members of extra are merged over the defaults, so a caller can add behaviour such as a stall
  // or replace the status or body.
  void serve_image(ObjectStorage& server, const std::string& bytes, json extra = json::object()) {
    json r{{"status", 200}, {"body_b64", b64(bytes)}};
    r.update(extra);
    server.route(kImagePath, r);
  }

  // Counts each request whose target is not the manifest, so a fetch of some unexpected path is
  // caught as well as one of the image.
  static int image_requests(const ObjectStorage& server) {
    int n = 0;
    for (const auto& r : server.requests())
      if (r.at("target").get<std::string>() != "/updater/linux/latest.json") ++n;
    return n;
  }

  // Nothing written beside the image or left in the downloads folder.
  void expect_untouched(const FileState& before, const std::string& what) {
    EXPECT_EQ(state_of(image), before) << what << ": the image changed";
    // A temporary file left next to the image would appear here as a second name.
    EXPECT_EQ(names_in(image.parent_path()), std::vector<std::string>{"Tandrill.AppImage"}) << what;
    EXPECT_EQ(names_in(downloads), std::vector<std::string>{}) << what;
  }

  fs::path root, image, downloads;
  std::atomic<bool> kind_ok{true};
  // The install step that should fail, or empty for none. It has an effect only where a test
  // connects it through fail_install_at.
  std::optional<updater::InstallStep> fail;
};

TEST_F(Updater, ANewerSignedUpdateDownloadsAndReplacesTheImage) {
  ObjectStorage server;
  serve_manifest(server, manifest());
  serve_image(server, keys().image);
  updater::Updater u(settings(server));

  auto found = u.check(std::chrono::milliseconds(30'000));
  ASSERT_TRUE(found) << found.error();
  // The outer result tells success from an error, and the inner pointer is null when there is
  // nothing newer. Both have to be checked before the update is used.
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->version, "0.0.55");
  EXPECT_EQ((*found)->current_version, "0.0.54");
  EXPECT_EQ((*found)->notes, "Faster search");
  EXPECT_EQ((*found)->date, "2026-12-01T10:00:00Z");
  EXPECT_EQ(image_requests(server), 0) << "the check fetches only the manifest";

  Events events;
  auto download = u.download(*found, events.hooks());
  ASSERT_TRUE(download) << download.error();
  EXPECT_EQ(events.seen, (std::vector<std::string>{"Started", "Progress", "Finished"}));
  EXPECT_EQ(events.started_length, keys().image.size());
  EXPECT_EQ(events.progress_total, keys().image.size());
  struct stat st {};
  ASSERT_EQ(::stat((*download)->file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "a download is private and never executable";
  EXPECT_EQ((*download)->file.parent_path(), downloads);

  // Taken after the download, so the comparison below covers the install alone.
  const auto before = state_of(image);
  auto installed = u.install(**found, **download);
  ASSERT_TRUE(installed) << installed.error();
  const auto after = state_of(image);
  EXPECT_EQ(after.bytes, keys().image);
  // Writing into the old file would have kept its inode.
  EXPECT_NE(after.inode, before.inode) << "the new image is renamed into place";
  // The download had mode 0600, so the install has to give the new image the executable mode that
  // the old one had.
  EXPECT_EQ(after.mode, 0755u);
  EXPECT_EQ(names_in(image.parent_path()), std::vector<std::string>{"Tandrill.AppImage"});
  // Drops the test's hold on the download. The file is expected to go with it, which leaves the
  // folder empty.
  download->reset();
  EXPECT_EQ(names_in(downloads), std::vector<std::string>{});
}

TEST_F(Updater, NoNewerVersionIsNoUpdate) {
  // Each case must succeed with a null pointer, not fail. Version 0.0.9 is older because 9 is less
  // than 54 as a number, although it would sort higher as text. In semantic versioning 0.0.54-rc.1
  // comes before 0.0.54.
  struct Case {
    const char* what;
    std::function<void(Updater&, ObjectStorage&)> serve;
  } cases[] = {
      {"the same version", [](Updater& t, ObjectStorage& s) { t.serve_manifest(s, manifest("0.0.54")); }},
      {"an older version", [](Updater& t, ObjectStorage& s) { t.serve_manifest(s, manifest("0.0.9")); }},
      {"a pre-release of the running version",
       [](Updater& t, ObjectStorage& s) { t.serve_manifest(s, manifest("0.0.54-rc.1")); }},
      {"204", [](Updater&, ObjectStorage& s) { s.route("/updater/linux/latest.json", {{"status", 204}}); }},
  };
  for (const auto& c : cases) {
    // A new server for each case, so the request count starts from zero.
    ObjectStorage server;
    c.serve(*this, server);
    updater::Updater u(settings(server));
    auto found = u.check(std::chrono::milliseconds(30'000));
    ASSERT_TRUE(found) << c.what << ": " << found.error();
    EXPECT_EQ(*found, nullptr) << c.what;
    EXPECT_EQ(image_requests(server), 0) << c.what;
  }
}

TEST_F(Updater, ABadManifestIsRefusedWithoutAnImageRequest) {
  const auto& k = keys();
  // Changes one member of this platform's entry on a copy, so each case differs from a good
  // manifest in a single respect and the expected error points to that one check.
  auto with_entry = [](json m, const std::string& key, json value) {
    m["platforms"]["linux-x86_64"][key] = std::move(value);
    return m;
  };
  // The padded manifest is still valid JSON, since trailing spaces are allowed, so only the byte
  // limit can refuse it. The size 536870913 is one more than 512 MiB. The signatures with another
  // version or platform are valid in themselves and fail only when compared with the manifest and
  // the settings.
  struct Case {
    std::string what;
    json route;  // the manifest's response
    std::string error;  // a prefix of the text
  } cases[] = {
      {"not JSON", {{"status", 200}, {"body_b64", b64("{\"version\":")}}, "The update manifest is invalid: "},
      {"a good manifest padded past 65536 bytes",
       {{"status", 200}, {"body_b64", b64(manifest().dump() + std::string(70'000, ' '))}},
       "The update manifest is invalid: more than 65536 bytes"},
      {"a version that is a number", {{"status", 200}, {"body_b64", b64(with(manifest(), "version", 55).dump())}},
       "The update manifest is invalid: invalid type: integer `55`, expected a string"},
      {"an unparseable version", {{"status", 200}, {"body_b64", b64(with(manifest(), "version", "v0.0.55").dump())}},
       "The update manifest is invalid: invalid value: string \"v0.0.55\", expected a semantic version"},
      {"a size that is text", {{"status", 200}, {"body_b64", b64(with_entry(manifest(), "size", "12").dump())}},
       "The update manifest is invalid: invalid type: string \"12\", expected u64"},
      {"no platforms", {{"status", 200}, {"body_b64", b64(json{{"version", "0.0.55"}}.dump())}},
       "The update manifest is invalid: missing field `platforms`"},
      {"no build for this platform",
       {{"status", 200},
        {"body_b64", b64(json{{"version", "0.0.55"}, {"platforms", {{"linux-aarch64", manifest()["platforms"]["linux-x86_64"]}}}}.dump())}},
       "The update manifest has no build for linux-x86_64"},
      {"an image over http", {{"status", 200}, {"body_b64", b64(with_entry(manifest(), "url", "http://updates.tandrill.test/images/a").dump())}},
       std::string(updater::kNotOnHost)},
      {"an image on the mirror",
       {{"status", 200}, {"body_b64", b64(with_entry(manifest(), "url", "https://mirror.tandrill.test/images/a").dump())}},
       std::string(updater::kNotOnHost)},
      {"an image on port 8443",
       {{"status", 200}, {"body_b64", b64(with_entry(manifest(), "url", "https://updates.tandrill.test:8443/images/a").dump())}},
       std::string(updater::kNotOnHost)},
      {"an image with user information",
       {{"status", 200}, {"body_b64", b64(with_entry(manifest(), "url", "https://u:p@updates.tandrill.test/images/a").dump())}},
       std::string(updater::kNotOnHost)},
      {"a size of 0", {{"status", 200}, {"body_b64", b64(with_entry(manifest(), "size", 0).dump())}},
       "The update manifest is invalid: invalid value: integer `0`"},
      {"a size above the cap", {{"status", 200}, {"body_b64", b64(with_entry(manifest(), "size", 536'870'913).dump())}},
       "The update manifest is invalid: invalid value: integer `536870913`"},
      {"a malformed signature", {{"status", 200}, {"body_b64", b64(with_entry(manifest(), "signature", "not a signature").dump())}},
       std::string(updater::kMalformedSignature)},
      {"a legacy signature",
       {{"status", 200}, {"body_b64", b64(with_entry(manifest(), "signature", k.sign(k.image, comment(), "ours", "-l")).dump())}},
       std::string(updater::kUnsupportedAlgorithm)},
      {"another key",
       {{"status", 200}, {"body_b64", b64(with_entry(manifest(), "signature", k.sign(k.image, comment(), "other")).dump())}},
       std::string(updater::kOtherKey)},
      {"a tampered trusted comment",
       {{"status", 200},
        {"body_b64", b64(with_entry(manifest(), "signature", [&] {
                           auto sig = k.sign(k.image, comment());
                           // The text replaced is exactly 14 characters long and so is its
                           // replacement, so the signature keeps its layout. The signature over
                           // the image still matches, and only the one covering the trusted
                           // comment fails.
                           auto at = sig.find("version=0.0.55");
                           sig.replace(at, 14, "version=0.0.56");
                           return sig;
                         }()).dump())}},
       std::string(updater::kSignatureDoesNotVerify)},
      {"a signed version other than the manifest's",
       {{"status", 200}, {"body_b64", b64(with_entry(manifest(), "signature", k.sign(k.image, comment("0.0.54"))).dump())}},
       std::string(updater::kSignedVersionMismatch)},
      {"a signed platform other than this one",
       {{"status", 200},
        {"body_b64", b64(with_entry(manifest(), "signature", k.sign(k.image, comment("0.0.55", "linux-aarch64"))).dump())}},
       std::string(updater::kSignedVersionMismatch)},
      {"a redirect", {{"status", 302}, {"headers", json::array({json::array({"Location", "https://mirror.tandrill.test/latest.json"})})}},
       std::string(updater::kRedirect)},
      {"404", {{"status", 404}}, "The update check failed with HTTP status 404"},
      {"500", {{"status", 500}}, "The update check failed with HTTP status 500"},
  };
  // One server and one updater serve all the cases, so the single count after the loop covers
  // every one of them.
  ObjectStorage server;
  serve_image(server, k.image);
  updater::Updater u(settings(server));
  for (const auto& c : cases) {
    server.route("/updater/linux/latest.json", c.route);
    auto found = u.check(std::chrono::milliseconds(30'000));
    ASSERT_FALSE(found) << c.what;
    // Only the start is compared, because some messages go on with details from the parser.
    EXPECT_TRUE(found.error().starts_with(c.error)) << c.what << ": " << found.error();
  }
  EXPECT_EQ(image_requests(server), 0);
}

TEST_F(Updater, UnknownManifestMembersAreIgnored) {
  ObjectStorage server;
  auto m = manifest();
  m["channel"] = "stable";
  m["platforms"]["linux-x86_64"]["sha256"] = "abc";
  // This entry has no url, size or signature, so the check passes only if entries for other
  // platforms are not validated.
  m["platforms"]["windows-x86_64"] = {{"anything", 1}};
  serve_manifest(server, m);
  updater::Updater u(settings(server));
  auto found = u.check(std::chrono::milliseconds(30'000));
  ASSERT_TRUE(found) << found.error();
  EXPECT_TRUE(*found);
}

TEST_F(Updater, AFailedDownloadLeavesNothingBehind) {
  const auto& k = keys();
  // The false length is 40043 against a signed size of 40033, and must be refused from the headers
  // before any body arrives. The overlong body is sent without a length, so only counting the
  // received bytes can stop it. The forged file has the right size and fails at the signature.
  struct Case {
    std::string what;
    json route;  // the image's response
    std::string error;  // a prefix of the text
    bool no_body = false;  // the server must send no body byte
  } cases[] = {
      {"a redirect", {{"status", 301}, {"headers", json::array({json::array({"Location", "https://mirror.tandrill.test/a"})})}},
       std::string(updater::kRedirect)},
      {"404", {{"status", 404}}, "The update download failed with HTTP status 404"},
      {"a lying content-length",
       {{"status", 200}, {"body_b64", b64(k.image)}, {"content_length", std::to_string(k.image.size() + 10)}, {"hold_body", 5}},
       std::string(updater::kLengthMismatch), true},
      {"a truncated body and a reset", {{"status", 200}, {"body_b64", b64(k.image)}, {"reset_mid_body", true}},
       std::string(updater::kIncomplete)},
      {"a body longer than the size", {{"status", 200}, {"body_b64", b64(k.image + "extra")}, {"content_length", "none"}},
       std::string(updater::kTooLong)},
      {"an endless body", {{"status", 200}, {"endless", true}}, std::string(updater::kTooLong)},
      {"a stall", {{"status", 200}, {"body_b64", b64(k.image)}, {"stall_mid_body", 8}}, "The update download failed: "},
      {"a file that does not match its signature", {{"status", 200}, {"body_b64", b64(k.forged)}},
       std::string(updater::kSignatureDoesNotVerify)},
  };
  ObjectStorage server;
  serve_manifest(server, manifest());
  updater::Updater u(settings(server));
  const auto before = state_of(image);
  for (const auto& c : cases) {
    server.route(kImagePath, c.route);
    // Each round checks again, so every download starts from a fresh update object.
    auto found = u.check(std::chrono::milliseconds(30'000));
    // The result is tested before it is dereferenced, since reading the value of a failed result
    // is undefined.
    ASSERT_TRUE(found && *found) << c.what;
    Events events;
    auto download = u.download(*found, events.hooks());
    ASSERT_FALSE(download) << c.what;
    EXPECT_TRUE(download.error().starts_with(c.error)) << c.what << ": " << download.error();
    EXPECT_LE(events.progress_total, k.image.size()) << c.what << ": no more than the size is taken";
    if (c.no_body) {
      // The last request is the one for the image. The default of -1 makes a missing body_sent
      // fail the test instead of passing as zero.
      EXPECT_EQ(server.requests().back().value("body_sent", -1), 0) << c.what;
    }
    expect_untouched(before, c.what);
  }
}

TEST_F(Updater, ClosingTheUpdateCancelsItsDownload) {
  ObjectStorage server;
  serve_manifest(server, manifest());
  // The stall keeps the body from completing before the cancellation is noticed.
  serve_image(server, keys().image, {{"stall_mid_body", 30}});
  updater::Updater u(settings(server));
  auto found = u.check(std::chrono::milliseconds(30'000));
  ASSERT_TRUE(found && *found);
  auto update = *found;
  updater::DownloadEvents events;
  // Sets the flag on the same shared object that is passed to download(), once the response has
  // started. The expected error is the cancellation text, not a network failure.
  events.started = [update](std::optional<std::uint64_t>) { update->cancelled = true; };
  const auto before = state_of(image);
  auto download = u.download(update, events);
  ASSERT_FALSE(download);
  EXPECT_EQ(download.error(), updater::kCancelled);
  expect_untouched(before, "cancelled");
}

TEST_F(Updater, AnUntrustedCertificateStopsTheDownload) {
  ObjectStorage server;
  serve_manifest(server, manifest());
  updater::Updater u(settings(server));
  auto found = u.check(std::chrono::milliseconds(30'000));
  ASSERT_TRUE(found && *found);
  // The update comes from a check against the good server, and only the download goes to this one.
  // The failure can therefore come only from the connection, not from the manifest.
  ObjectStorage impostor("other-leaf");
  serve_image(impostor, keys().image);
  updater::Updater through_impostor(settings(impostor));
  const auto before = state_of(image);
  auto download = through_impostor.download(*found, {});
  ASSERT_FALSE(download);
  EXPECT_TRUE(download.error().starts_with("The update download failed: ")) << download.error();
  // The TLS handshake fails first, so no HTTP request ever reaches the server.
  EXPECT_EQ(impostor.requests().size(), 0u);
  expect_untouched(before, "untrusted");
}

TEST_F(Updater, AFailedInstallKeepsTheOriginal) {
  ObjectStorage server;
  serve_manifest(server, manifest());
  serve_image(server, keys().image);
  struct Case {
    std::string what;
    // Runs after the download, so the check and download succeed and the fault touches only the
    // install. A null function means nothing to arrange.
    std::function<void(Updater&)> arrange;
    // Chooses the download that is handed to install(). When null, the one just made is used as it
    // is.
    std::function<std::shared_ptr<updater::Download>(updater::Updater&, std::shared_ptr<updater::Download>)> bytes;
    std::string error;
  } cases[] = {
      {"a package install", [](Updater& t) { t.kind_ok = false; }, nullptr, std::string(updater::kNotAvailable)},
      {"a hash changed after the check", nullptr,
       [](updater::Updater&, std::shared_ptr<updater::Download> d) {
         // Rewrites the verified file with bytes of the same length, so the install has to look at
         // the content again and cannot rely on the size.
         spill(d->file, keys().forged);
         return d;
       },
       std::string(updater::kChangedAfterCheck)},
      {"bytes of another update", nullptr,
       [](updater::Updater& u, std::shared_ptr<updater::Download>) {
         // The second check finds the same version and the same bytes, but as a separate update
         // object. The install must refuse a download that belongs to another update even when the
         // content is identical.
         auto other = u.check(std::chrono::milliseconds(30'000));
         return *u.download(*other, {});
       },
       std::string(updater::kNotThisUpdate)},
      {"a failed write", [](Updater& t) { t.fail = updater::InstallStep::Write; }, nullptr,
       "Could not install the update: No space left on device at \""},
      {"a failed fsync", [](Updater& t) { t.fail = updater::InstallStep::Fsync; }, nullptr,
       "Could not install the update: No space left on device at \""},
      {"a failed rename", [](Updater& t) { t.fail = updater::InstallStep::Rename; }, nullptr,
       "Could not install the update: No space left on device at \""},
  };
  for (const auto& c : cases) {
    // The previous case may have changed these two, and a leftover value would make this case fail
    // for the wrong reason.
    kind_ok = true;
    fail.reset();
    auto s = settings(server);
    // A non-zero errno makes that step fail, and 0 lets it go on. An empty optional is unequal to
    // every step, so no failure is injected when fail is not set.
    s.fail_install_at = [this](updater::InstallStep step) { return fail == step ? ENOSPC : 0; };
    updater::Updater u(s);
    auto found = u.check(std::chrono::milliseconds(30'000));
    ASSERT_TRUE(found && *found) << c.what;
    auto download = u.download(*found, {});
    ASSERT_TRUE(download) << c.what << ": " << download.error();
    auto bytes = c.bytes ? c.bytes(u, *download) : *download;
    if (c.arrange) c.arrange(*this);
    // Taken after the case has been arranged and just before the install, so any difference comes
    // from the install.
    const auto before = state_of(image);
    auto installed = u.install(**found, *bytes);
    ASSERT_FALSE(installed) << c.what;
    EXPECT_TRUE(installed.error().starts_with(c.error)) << c.what << ": " << installed.error();
    EXPECT_EQ(state_of(image), before) << c.what;
    EXPECT_EQ(names_in(image.parent_path()), std::vector<std::string>{"Tandrill.AppImage"}) << c.what;
  }
}

TEST_F(Updater, AnImagePathThatIsNoRegularFileIsRefused) {
  ObjectStorage server;
  serve_manifest(server, manifest());
  serve_image(server, keys().image);
  updater::Updater u(settings(server));
  auto found = u.check(std::chrono::milliseconds(30'000));
  ASSERT_TRUE(found && *found);
  auto download = u.download(*found, {});
  ASSERT_TRUE(download) << download.error();

  // Keeps the path of the original, because the image member is pointed elsewhere below. The same
  // updater sees each new path, since its callback reads the member at every call.
  const fs::path real = image;
  image = root / "apps" / "folder.AppImage";
  fs::create_directories(image);
  auto r = u.install(**found, **download);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Could not install the update: Is a directory at \"" + image.string() + "\"");

  image = root / "apps" / "link.AppImage";
  // The link leads to a regular file, so a test that follows links would accept it. The install
  // must neither write through to the target nor replace the link with a file.
  fs::create_symlink(real, image);
  r = u.install(**found, **download);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Could not install the update: ")) << r.error();
  EXPECT_EQ(slurp(real), kOldImage);
  EXPECT_TRUE(fs::is_symlink(image));
  EXPECT_EQ(names_in(root / "apps"), (std::vector<std::string>{"Tandrill.AppImage", "folder.AppImage", "link.AppImage"}));
}

// Without an application image, or without a key, nothing reaches the network.
TEST_F(Updater, NothingIsAskedWithoutAnApplicationImageOrAKey) {
  using updater::BundleKind;
  // Support needs both conditions, the AppImage kind and the variable being set. Either one alone
  // gives false.
  struct Kind {
    BundleKind kind;
    bool appimage_set;
    bool supported;
  } kinds[] = {{BundleKind::Deb, true, false},     {BundleKind::Rpm, true, false},
               {BundleKind::Unknown, true, false}, {BundleKind::AppImage, false, false},
               {BundleKind::AppImage, true, true}};
  for (const auto& k : kinds) EXPECT_EQ(updater::is_appimage(k.kind, k.appimage_set), k.supported);

  ObjectStorage server;
  serve_manifest(server, manifest());
  serve_image(server, keys().image);
  kind_ok = true;
  // The updaters here are temporaries, so the update and the download have to remain usable after
  // the updater that made them is gone.
  auto found = updater::Updater(settings(server)).check(std::chrono::milliseconds(30'000));
  ASSERT_TRUE(found && *found);
  auto download = updater::Updater(settings(server)).download(*found, {});
  ASSERT_TRUE(download);
  // The baseline after one good round. The final count must equal it, which shows that none of the
  // refused calls below sent a request.
  const auto asked = server.requests().size();

  for (const auto& k : kinds) {
    if (k.supported) continue;
    kind_ok = updater::is_appimage(k.kind, k.appimage_set);
    updater::Updater u(settings(server));
    auto c = u.check(std::chrono::milliseconds(30'000));
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error(), updater::kNotAvailable);
    auto d = u.download(*found, {});
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error(), updater::kNotAvailable);
    auto i = u.install(**found, **download);
    ASSERT_FALSE(i);
    EXPECT_EQ(i.error(), updater::kNotAvailable);
  }
  // Restored so that the next refusal comes from the key and not from the kind of install.
  kind_ok = true;
  auto s = settings(server);
  s.pubkey = "";
  auto c = updater::Updater(s).check(std::chrono::milliseconds(30'000));
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), "This build has no update signing key");
  EXPECT_EQ(server.requests().size(), asked);
}

TEST_F(Updater, StartUpRemovesWhatACrashLeft) {
  ObjectStorage server;
  fs::create_directories(downloads);
  spill(downloads / "download-abc123", "half");
  // A hidden name built from the image's own name, as an interrupted install would leave it.
  // Clean-up must remove this one but keep the image and the unrelated file beside it.
  spill(image.parent_path() / ".Tandrill.AppImage.update-Xy12Zq", "half");
  spill(image.parent_path() / "Other.AppImage", "keep");
  updater::Updater(settings(server)).clean_up();
  EXPECT_EQ(names_in(downloads), std::vector<std::string>{});
  EXPECT_EQ(names_in(image.parent_path()), (std::vector<std::string>{"Other.AppImage", "Tandrill.AppImage"}));
}

}  // namespace
