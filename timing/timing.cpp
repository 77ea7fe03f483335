// Multitasker detection at start-up, giving the processor away while a node
// waits, and the waits themselves, counted on the clock that the host
// configuration names, with the date moved on when the tick service reports
// that midnight has passed.
#include "timing/timing.h"

#include "platform/platform.h"

namespace zunk {

uint8_t WaitMethod = 0;
MultitaskerKind Multitasker = MultitaskerKind::None;
uint8_t DoubleDosPartition = 0;

namespace {

// January first. February is rewritten before every use, so a leap year seen
// once cannot stick to the years after it.
int16_t month_lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

struct ClockChoice {
  int Method;
  int32_t Range;   // the reading wraps from Range - 1 to 0
};

// One reading of the chosen clock. The tick service hands out its midnight
// flag only once, so the date is moved on right here, before the value counts.
int32_t ReadClock(int method) {
  switch (method) {
    case 0: {
      bool midnight = false;
      uint32_t ticks = Platform().BiosTicks(&midnight);
      if (midnight) AdvanceDate();
      return static_cast<int32_t>(ticks & 0xFFFF);
    }
    case 1: {
      ClockTime now;
      Platform().GetTime(&now);
      return now.Hundredths;
    }
    default:
      return Platform().TickByte();
  }
}

}  // namespace

bool DetectDoubleDos() { return Platform().DoubleDosStatus() != 0; }

// Without DESQview the probe is a set-date call with an impossible date, which
// DOS refuses with FFh.
bool DetectDesqview() { return Platform().DesqviewCheck() != 0xFF; }

void InitMultitasker() {
  WaitMethod = 0;
  DoubleDosPartition = 0;
  if (DetectDoubleDos()) {
    Multitasker = MultitaskerKind::DoubleDos;
  } else if (DetectDesqview()) {
    Multitasker = MultitaskerKind::Desqview;
  } else {
    Multitasker = MultitaskerKind::None;
  }
  if (Multitasker == MultitaskerKind::DoubleDos) {
    DoubleDosPartition = Platform().DoubleDosStatus();
    // A program in the invisible partition asks DoubleDOS to keep it running.
    if (DoubleDosPartition == 2) Platform().DoubleDosCall(0xEA, 0);
  }
}

namespace {

// The multitaskers' own release, without the sleep that follows it here.
void ReleaseToMultitasker() {
  switch (Multitasker) {
    case MultitaskerKind::DoubleDos:
      Platform().DoubleDosCall(0xEE, 1);
      break;
    case MultitaskerKind::Desqview:
      Platform().DesqviewRelease();
      break;
    case MultitaskerKind::None:
      break;
  }
}

// A region to lock while waiting; Length 0 for a plain wait.
struct RegionWatch {
  int Handle = -1;
  uint32_t Offset = 0;
  uint32_t Length = 0;
};

// One sleep of a wait, until the clock shows its next value. With a region
// to watch, the sleep is spent blocked on it; true when it is locked.
bool SleepStep(int method, const RegionWatch& watch) {
  if (watch.Length == 0) {
    Platform().SleepUntilClockChange(method);
    return false;
  }
  const int64_t span = Platform().MicrosToClockChange(method);
  return Platform().LockRegionWithin(watch.Handle, watch.Offset, watch.Length, span) == StatusOk;
}

bool Wait(int16_t n, const RegionWatch& watch) {
  ClockChoice clock{};
  int32_t remaining = n;
  switch (WaitMethod) {
    case 0:
      clock = {0, 65536};
      break;
    case 1:
      clock = {1, 100};
      // Ticks into hundredths: 5.5 hundredths a tick, truncated.
      remaining = 5 * remaining + remaining / 2;
      break;
    case 2:
      clock = {2, 256};
      break;
    default:
      return false;
  }

  // Start on a change of the clock. The platform computes when the next value
  // is due and sleeps until then, so this costs no processor time either.
  int32_t first = ReadClock(clock.Method);
  int32_t prev;
  do {
    if (SleepStep(clock.Method, watch)) return true;
    prev = ReadClock(clock.Method);
  } while (prev == first);

  // Count what the clock moved since the reading before; a reading below the
  // previous one has wrapped round (or gone back to 0 at midnight), which
  // counts as a large step and so ends the wait.
  do {
    // The time slice goes to the multitasker, then the node leaves the
    // processor until the clock's next value (see ReleaseTimeSlice).
    ReleaseToMultitasker();
    if (SleepStep(clock.Method, watch)) return true;
    int32_t cur = ReadClock(clock.Method);
    int32_t elapsed = cur >= prev ? cur - prev : cur + clock.Range - prev;
    remaining -= elapsed;
    prev = cur;
  } while (remaining > 0);
  return false;
}

}  // namespace

void ReleaseTimeSlice() {
  ReleaseToMultitasker();
  // Here the operating system is the multitasker: the waiting node leaves the
  // processor until the clock it counts on shows its next value, so that the
  // node holding the lock gets to run.
  Platform().SleepUntilClockChange(WaitMethod);
}

void WaitTicks(int16_t n) { Wait(n, RegionWatch{}); }

bool WaitTicksForRegion(int16_t n, int handle, uint32_t offset, uint32_t length) {
  // An empty region is nothing to wait on: the wait is a plain one.
  return Wait(n, RegionWatch{handle, offset, length});
}

void AdvanceDate() {
  ClockDate date;
  Platform().GetDate(&date);
  month_lengths[1] = date.Year % 4 == 0 ? 29 : 28;
  int day = date.Day + 1;
  int month = date.Month;
  int year = date.Year;
  if (day > month_lengths[month - 1]) {
    day = 1;
    ++month;
  }
  if (month > 12) {
    month = 1;
    ++year;
  }
  date.Day = static_cast<uint8_t>(day);
  date.Month = static_cast<uint8_t>(month);
  date.Year = static_cast<uint16_t>(year);
  Platform().SetDate(date);
}

}  // namespace zunk
