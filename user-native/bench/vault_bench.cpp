// The token vault's operations against a real, unlocked gnome-keyring (the
// runner starts tests/support/dbus-session, then tests/support/keyring):
// each operation opens its own Secret Service session, as the program's do.
// These are the figures behind the front end's wait for its first read.
//
//   vault_bench [--samples N]
//
// Prints one table: case, samples, p50 ms, p99 ms. TANDRILL_BENCH_SMALL (the
// smoke run) means 5 samples.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tandrill/user_native/token_vault.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using tandrill::user_native::TokenVault;

TokenVault vault(const std::string& account) { return *TokenVault::system("app.tandrill.desktop.bench", account); }

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// Times `op` `samples` times; false when an operation fails.
bool row(const char* name, int samples, const std::function<bool(int)>& op) {
  std::vector<double> ms;
  for (int i = 0; i < samples; ++i) {
    const auto start = Clock::now();
    if (!op(i)) {
      std::fprintf(stderr, "vault_bench: %s failed\n", name);
      return false;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::printf("| %s | %d | %.2f | %.2f |\n", name, samples, percentile(ms, 0.5), percentile(ms, 0.99));
  return true;
}

bool ok(const tandrill::user_native::Result<void>& r) {
  if (!r) std::fprintf(stderr, "vault_bench: %s\n", r.error().c_str());
  return r.has_value();
}

}  // namespace

int main(int argc, char** argv) {
  int samples = std::getenv("TANDRILL_BENCH_SMALL") ? 5 : 200;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--samples" && i + 1 < argc) {
      samples = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: vault_bench [--samples N]\n");
      return 2;
    }
  }
  if (samples < 1) samples = 1;
  const std::string token(64, 't');
  if (!ok(vault("present").set(token))) return 1;

  std::printf("| case | samples | p50 ms | p99 ms |\n|---|---|---|---|\n");
  bool good = true;
  good &= row("get (present)", samples, [](int) {
    auto r = vault("present").get();
    return r && r->has_value();
  });
  good &= row("get (absent)", samples, [](int) {
    auto r = vault("absent").get();
    return r && !r->has_value();
  });
  good &= row("set (replace)", samples, [&](int i) { return ok(vault("present").set(token + std::to_string(i))); });
  good &= row("set then delete (create and remove)", samples, [&](int) {
    auto v = vault("created");
    return ok(v.set(token)) && ok(v.remove());
  });
  return good ? 0 : 1;
}
