// The processor share of a 9-tick wait, the wait between two attempts at a
// locked file: user + system time over wall time, for each clock, beside the
// floor of one plain sleep of the same wall time, measured in the same run.
// Goal: under 2% of one core. The wall time of each wait is shown beside the
// 9 ticks (494 ms) it must at least last. The same for the wait spent
// blocked on a region that another process holds throughout, and how soon
// such a wait ends once that process lets go, beside how soon a process
// blocked reading a pipe wakes when a byte is written to it.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "platform/platform.h"
#include "platform/types.h"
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

// Another process holding bytes 0 to 11 of the file: it takes the lock,
// says so, and lets go holdMs later (never, with -1), writing the moment it
// let go (monotonic ms) into the pipe.
struct Holder {
  pid_t Pid = -1;
  int Back = -1;
};

Holder StartHolder(const char* path, double holdMs) {
  int ready[2];
  int back[2];
  if (pipe(ready) != 0 || pipe(back) != 0) std::abort();
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(path, O_RDWR);
    char ok = fd >= 0 && DefaultPlatform().LockRegion(fd, true, 0, 12) == StatusOk ? 'y' : 'n';
    if (write(ready[1], &ok, 1) != 1) _exit(1);
    if (holdMs < 0) {
      for (;;) pause();
    }
    SleepFor(holdMs);
    DefaultPlatform().LockRegion(fd, false, 0, 12);
    double at = WallMs();
    if (write(back[1], &at, sizeof at) != static_cast<ssize_t>(sizeof at)) _exit(1);
    _exit(0);
  }
  char ok = 0;
  if (read(ready[0], &ok, 1) != 1 || ok != 'y') std::abort();
  close(ready[0]);
  close(ready[1]);
  close(back[1]);
  return Holder{pid, back[0]};
}

void BenchRegionWaits() {
  char path[] = "/tmp/zunk-wait-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0 || write(fd, "0123456789abcdef", 16) != 16) std::abort();
  WaitMethod = 0;

  // Held throughout: the whole 9-tick wait is spent blocked.
  Holder h = StartHolder(path, -1);
  double wall = 0, cpu = 0;
  for (int i = 0; i < 4; ++i) {
    double w0 = WallMs(), c0 = CpuMs();
    if (WaitTicksForRegion(9, fd, 0, 12)) std::abort();
    wall += WallMs() - w0;
    cpu += CpuMs() - c0;
  }
  kill(h.Pid, SIGKILL);
  waitpid(h.Pid, nullptr, 0);
  close(h.Back);
  double f0 = WallMs(), d0 = CpuMs();
  SleepFor(wall);
  double floor_share = 100.0 * (CpuMs() - d0) / (WallMs() - f0);
  std::printf("WaitTicksForRegion(9) on a region held throughout: CPU %.3f%% of wall vs plain sleep floor %.3f%% "
              "(goal < 2%%); lasts %.1f ms vs 9 ticks %.1f ms = %.2fx\n",
              100.0 * cpu / wall, floor_share, wall / 4, kNineTicksMs, wall / 4 / kNineTicksMs);

  // Let go after 30 ms: from the release to the lock held here.
  std::vector<double> lock_us, pipe_us;
  for (int i = 0; i < 20; ++i) {
    Holder l = StartHolder(path, 30);
    if (!WaitTicksForRegion(9, fd, 0, 12)) std::abort();
    double got = WallMs();
    double at = 0;
    if (read(l.Back, &at, sizeof at) != static_cast<ssize_t>(sizeof at)) std::abort();
    lock_us.push_back((got - at) * 1e3);
    DefaultPlatform().LockRegion(fd, false, 0, 12);
    waitpid(l.Pid, nullptr, 0);
    close(l.Back);
    // The floor: a process blocked in a read of a pipe, woken by a write.
    int p[2];
    if (pipe(p) != 0) std::abort();
    pid_t w = fork();
    if (w == 0) {
      SleepFor(30);
      double t = WallMs();
      if (write(p[1], &t, sizeof t) != static_cast<ssize_t>(sizeof t)) _exit(1);
      _exit(0);
    }
    double sent = 0;
    if (read(p[0], &sent, sizeof sent) != static_cast<ssize_t>(sizeof sent)) std::abort();
    pipe_us.push_back((WallMs() - sent) * 1e3);
    waitpid(w, nullptr, 0);
    close(p[0]);
    close(p[1]);
  }
  std::sort(lock_us.begin(), lock_us.end());
  std::sort(pipe_us.begin(), pipe_us.end());
  std::printf("a region let go after 30 ms: held here %.0f us after the release (median of 20, the longest %.0f us) "
              "vs a pipe's wake-up floor %.0f us (longest %.0f us) = %.2fx\n",
              lock_us[10], lock_us.back(), pipe_us[10], pipe_us.back(), lock_us[10] / pipe_us[10]);
  close(fd);
  unlink(path);
}

}  // namespace

int main(int argc, char** argv) {
  InitMultitasker();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  BenchRegionWaits();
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
