// The platform the tests run the program on: the real table with the parts
// a test controls put in their place. Each rig adds its own entries on top
// (scripted answers, counted calls, a played keyboard).
#pragma once

#include <functional>
#include <string>

#include "platform/platform.h"

namespace zunk::test {

// A part left empty keeps the real call.
struct FakeParts {
  // The caller's terminal: every write is appended here, and entering raw
  // mode and restoring the terminal do nothing.
  std::string* Terminal = nullptr;
  // While it is true, terminal writes fail (they are still recorded).
  const bool* CallerGone = nullptr;
  // The date and the time of day the clock shows.
  const ClockDate* Date = nullptr;
  const ClockTime* Time = nullptr;
};

// Installs the fake platform for the life of the guard; more, when given,
// changes further entries of the table before it is installed. Guards nest:
// the one before is in force again when this one goes.
class ScopedFakePlatform {
 public:
  explicit ScopedFakePlatform(const FakeParts& parts,
                              const std::function<void(PlatformOps&)>& more = {});
  ~ScopedFakePlatform();
  ScopedFakePlatform(const ScopedFakePlatform&) = delete;
  ScopedFakePlatform& operator=(const ScopedFakePlatform&) = delete;

 private:
  FakeParts saved_;
  ScopedPlatform guard_;
};

}  // namespace zunk::test
