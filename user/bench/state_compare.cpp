// The time of one callback check by where a wrong state differs from the
// nonce: equal, at its first byte, at its last byte, and a length mismatch.
// The comparison has no early exit on content, so the first three should
// come out alike; only figures are printed, nothing is asserted.
#include <benchmark/benchmark.h>

#include <string>

#include "tandrill/user/services/oauth.hpp"

namespace oauth = tandrill::user::services::oauth;

namespace {

const std::string kNonce = "0123456789abcdef0123456789abcdef";

void check(benchmark::State& st, std::string state) {
  const std::string address = "http://127.0.0.1:49152/?code=abc&state=" + state;
  for (auto _ : st) {
    auto r = oauth::parse_callback(address, kNonce);
    benchmark::DoNotOptimize(r);
  }
}

void BM_StateEqual(benchmark::State& st) { check(st, kNonce); }
void BM_StateDiffersAtByte0(benchmark::State& st) { check(st, "f" + kNonce.substr(1)); }
void BM_StateDiffersAtByte31(benchmark::State& st) { check(st, kNonce.substr(0, 31) + "0"); }
void BM_StateLengthMismatch(benchmark::State& st) { check(st, kNonce.substr(0, 31)); }

}  // namespace

BENCHMARK(BM_StateEqual);
BENCHMARK(BM_StateDiffersAtByte0);
BENCHMARK(BM_StateDiffersAtByte31);
BENCHMARK(BM_StateLengthMismatch);
BENCHMARK_MAIN();
