// Downloads from a real page: its own blob URLs land in the download folder
// under a safe, free name; anything else is cancelled.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "harness.hpp"
#include "tandrill/shell/download.hpp"

namespace {

std::string read(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Waits until `p` exists with `text` (a download is written, then renamed into place).
void wait_for_file(const std::filesystem::path& p, const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!(std::filesystem::exists(p) && read(p) == text)) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no download at " << p;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string click_download(const std::string& href_js, const std::string& name) {
  return "const a = document.createElement('a'); a.href = " + href_js + "; a.download = " + name +
         "; document.body.append(a); a.click(); a.remove(); return true;";
}

TEST(Downloads, BlobDownloadsStepPastTakenNamesAndForeignOnesAreCancelled) {
  harness::run([](harness::App& app) {
    const auto folder = tandrill::shell::download::folder();
    const auto first = folder / "t_x.json";
    const auto second = folder / "t_x (2).json";
    const auto foreign = folder / "foreign.txt";
    const auto after = folder / "after.json";
    for (const auto& p : {first, second, foreign, after}) std::filesystem::remove(p);

    const std::string blob = "URL.createObjectURL(new Blob(['{\"n\":1}'], {type: 'application/json'}))";
    harness::js(app, "main", click_download(blob, "'../t x.json'"));
    wait_for_file(first, "{\"n\":1}");
    ASSERT_FALSE(HasFatalFailure());
    harness::js(app, "main", click_download(blob, "'../t x.json'"));
    wait_for_file(second, "{\"n\":1}");
    EXPECT_EQ(read(first), "{\"n\":1}") << "the first file is left as it was";

    harness::js(app, "main", click_download("'data:text/plain,hi'", "'foreign.txt'"));
    harness::js(app, "main", click_download(blob, "'after.json'"));
    wait_for_file(after, "{\"n\":1}");
    EXPECT_FALSE(std::filesystem::exists(foreign)) << "a download that is not a page blob is cancelled";

    for (const auto& p : {first, second, foreign, after}) std::filesystem::remove(p);
  });
}

}  // namespace
