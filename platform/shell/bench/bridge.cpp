// Bridge latencies in a real view: sequential quick calls, task calls (a
// no-op on the task pool), and events emitted from a worker thread to one
// listener. Prints p50, p99 and max in microseconds.
//
// Pages get a coarse clock, so times are taken natively: a call's round trip
// is the gap between two arrivals of sequential calls, an event's latency is
// the arrival of the page's acknowledgement minus the emit time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "harness.hpp"

using harness::Value;

namespace {

struct Row {
  const char* name;
  std::vector<double> us;
};

double pct(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

double now_us() {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::vector<double> take_arrivals() {
  std::lock_guard lock(harness::probe().mutex);
  return std::exchange(harness::probe().arrivals, {});
}

}  // namespace

int main() {
  int n = std::getenv("TANDRILL_BENCH_SMALL") ? 20 : 1000;
  std::vector<Row> rows;
  int code = harness::run([&](harness::App& app) {
    auto calls = [&](const char* args) {
      take_arrivals();
      harness::js(app, "main", "for (let i = 0; i <= " + std::to_string(n) + "; i++) await call('bench_mark', " +
                                   args + "); return null;");
      auto a = take_arrivals();
      std::vector<double> gaps;
      for (std::size_t i = 1; i < a.size(); ++i) gaps.push_back(a[i] - a[i - 1]);
      return gaps;
    };
    rows.push_back({"quick call", calls("{}")});
    rows.push_back({"task call", calls("{task: true}")});

    harness::js(app, "main", R"(
      const handler = window.__TANDRILL_SHELL__.callbacks.register(() => { call("bench_mark", {}); });
      await call("plugin:event|listen", {event: "bench", handler});
      return null;)");
    take_arrivals();
    std::vector<double> sent(n);
    std::thread worker([&] {
      for (int i = 0; i < n; ++i) {
        sent[i] = now_us();
        (void)app.emit("bench", i);
      }
    });
    worker.join();
    while (true) {
      {
        std::lock_guard lock(harness::probe().mutex);
        if (harness::probe().arrivals.size() >= static_cast<std::size_t>(n)) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    auto acks = take_arrivals();
    std::vector<double> lat;
    for (int i = 0; i < n; ++i) lat.push_back(acks[i] - sent[i]);
    rows.push_back({"event from a worker", lat});
  });
  if (code != 0 || rows.size() != 3) {
    std::fprintf(stderr, "bridge bench: the harness failed\n");
    return 1;
  }
  std::printf("%-22s %8s %10s %10s %10s\n", "bridge", "count", "p50 us", "p99 us", "max us");
  for (const auto& r : rows)
    std::printf("%-22s %8zu %10.1f %10.1f %10.1f\n", r.name, r.us.size(), pct(r.us, 0.5), pct(r.us, 0.99),
                *std::max_element(r.us.begin(), r.us.end()));
  return 0;
}
