// The arithmetic every bench prints its figures with.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace zunk::bench {

using Clock = std::chrono::steady_clock;

inline double MicrosSince(Clock::time_point t) {
  return std::chrono::duration<double, std::micro>(Clock::now() - t).count();
}

// The middle of the samples (the upper one of an even count); 0 for none.
inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace zunk::bench
