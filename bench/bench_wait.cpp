// The processor share of a 9-tick wait, the wait between two attempts at a
// locked file: user + system time over wall time, for each clock, beside the
// floor of one plain sleep of the same wall time, measured in the same run.
// Goal: under 2% of one core. The wall time of each wait is shown beside the
// 9 ticks (494 ms) it must at least last.
#include <sys/resource.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "platform/platform.h"
#include "timing/timing.h"

namespace {

using namespace zunk;

constexpr double kNineTicksMs = 9 * 65536.0 * 1000.0 / 1193180.0;

double WallMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double CpuMs() {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  auto ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
  };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

void SleepFor(double ms) {
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(ms / 1e3);
  ts.tv_nsec = static_cast<long>((ms - static_cast<double>(ts.tv_sec) * 1e3) * 1e6);
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) != 0) {
  }
}

struct Figures {
  double WaitMs = 0;
  double WaitShare = 0;   // percent
  double FloorShare = 0;  // percent
};
std::map<int, Figures> figures;

void BM_WaitTicks9(benchmark::State& state) {
  WaitMethod = static_cast<uint8_t>(state.range(0));
  double wait_wall = 0;
  double wait_cpu = 0;
  double floor_wall = 0;
  double floor_cpu = 0;
  for (auto _ : state) {
    double w0 = WallMs();
    double c0 = CpuMs();
    WaitTicks(9);
    double w1 = WallMs();
    double c1 = CpuMs();
    state.SetIterationTime((w1 - w0) / 1e3);
    wait_wall += w1 - w0;
    wait_cpu += c1 - c0;
    // The floor: the same wall time spent in one sleep.
    double f0 = WallMs();
    double d0 = CpuMs();
    SleepFor(w1 - w0);
    floor_wall += WallMs() - f0;
    floor_cpu += CpuMs() - d0;
  }
  WaitMethod = 0;
  double n = static_cast<double>(state.iterations());
  Figures f{wait_wall / n, 100.0 * wait_cpu / wait_wall, 100.0 * floor_cpu / floor_wall};
  state.counters["wait_ms"] = f.WaitMs;
  state.counters["cpu_pct"] = f.WaitShare;
  state.counters["floor_cpu_pct"] = f.FloorShare;
  figures[static_cast<int>(state.range(0))] = f;
}

BENCHMARK(BM_WaitTicks9)->Arg(0)->Arg(1)->Arg(2)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  InitMultitasker();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const char* clocks[] = {"tick service", "DOS hundredths", "tick byte"};
  for (const auto& [method, f] : figures) {
    std::printf(
        "WaitTicks(9), wait method %d (%s): CPU %.3f%% of wall vs plain sleep floor %.3f%% "
        "(goal < 2%%); lasts %.1f ms vs 9 ticks %.1f ms = %.2fx\n",
        method, clocks[method], f.WaitShare, f.FloorShare, f.WaitMs, kNineTicksMs,
        f.WaitMs / kNineTicksMs);
  }
  return 0;
}
