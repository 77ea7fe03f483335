// One rewritten line of progress on a terminal's standard error.
#include "tools/progress.h"

#include "platform/platform.h"
#include "tools/cli.h"

namespace zunk {

// Start resets the caller's Progress and reads the clock, Step redraws the line when 100 ms have
// passed or the total is reached, and End wipes it.
constexpr uint64_t kIntervalMs = 100;

void ProgressStart(Progress& p, const std::string& label, const std::string& unit, int64_t total) {
  p = Progress{};
  p.On = Platform().IsTerminal(2);
  p.Label = label;
  p.Unit = unit;
  p.Total = total;
  if (p.On) p.LastMs = Platform().MonotonicMs();
}

void ProgressStep(Progress& p, int64_t done) {
  if (!p.On) return;
  uint64_t now = Platform().MonotonicMs();
  bool last = p.Total > 0 && done >= p.Total;
  if (!last && now - p.LastMs < kIntervalMs) return;
  p.LastMs = now;
  std::string line = "\r" + p.Label + ": " + std::to_string(done);
  // With done 50 and Total 200 the line reads "50 of 200" and 25%; testing Total first also keeps
  // zero out of the division.
  if (p.Total > 0)
    line += " of " + std::to_string(p.Total) + " " + p.Unit + " (" +
            std::to_string(done * 100 / p.Total) + "%)";
  else
    line += " " + p.Unit;
  // Erases what a longer earlier line left behind.
  line += "\x1b[K";
  Err(line);
  p.Shown = true;
}

void ProgressEnd(Progress& p) {
  if (p.On && p.Shown) Err("\r\x1b[K");
  p.Shown = false;
}

}  // namespace zunk
