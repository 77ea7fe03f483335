// Progress of a long zunkmb command (check, repair, import, export on a
// large base), shown on standard error only when that is a terminal, on one
// line that is rewritten at most ten times a second and cleared at the end.
// In a pipe or a file nothing is written.
#pragma once

#include <cstdint>
#include <string>

namespace zunk {

struct Progress {
  bool On = false;
  std::string Label;    // "export MAIL"
  std::string Unit;     // "messages"
  int64_t Total = 0;    // 0 when not known beforehand
  uint64_t LastMs = 0;
  bool Shown = false;
};

void ProgressStart(Progress& p, const std::string& label, const std::string& unit, int64_t total);
// done items so far; the last one (done == Total) is always shown.
void ProgressStep(Progress& p, int64_t done);
// Clears the line when anything was shown.
void ProgressEnd(Progress& p);

}  // namespace zunk
