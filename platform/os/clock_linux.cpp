// The Linux clocks behind the platform table: the PC's tick count, time of
// day and date, all derived from the local time of the system clock, and the
// sleeps that let a timed wait leave the processor alone.
#include <time.h>

#include <cerrno>
#include <cstdint>

#include "platform/os/linux.h"
#include "platform/platform.h"

namespace zunk::linux_impl {
namespace {

// The PC timer runs at 1193180 Hz and the BIOS counts one tick per 65536 of
// its periods: 1193180/65536 = 298295/16384 ticks per second.
constexpr int64_t kTickNumerator = 298295;
constexpr int64_t kTickDenominator = 16384 * int64_t{1000000};   // per microsecond
constexpr int64_t kMicrosPerDay = int64_t{86400} * 1000000;
constexpr int64_t kMicrosPerHundredth = 10000;

// A sleep of exactly the computed span can end a hair before the clock has
// moved on (rounding to whole microseconds, timer slack); this much more makes
// the next reading show the new value.
constexpr int64_t kMarginMicros = 200;

// Day of the last BiosTicks reading, for its midnight flag.
int64_t last_tick_day = kNoDay;

struct LocalReading {
  int64_t Micros = 0;   // since local midnight
  int64_t Day = 0;      // grows with the date
  struct tm Tm {};
  long Nanos = 0;
};

LocalReading ReadLocalClock() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  LocalReading r;
  LocalTime(ts.tv_sec, &r.Tm);
  r.Nanos = ts.tv_nsec;
  int64_t seconds = int64_t{r.Tm.tm_hour} * 3600 + r.Tm.tm_min * 60 + r.Tm.tm_sec;
  r.Micros = seconds * 1000000 + ts.tv_nsec / 1000;
  // A leap second (tm_sec 60) would run past the day; hold it at the end.
  if (r.Micros >= kMicrosPerDay) r.Micros = kMicrosPerDay - 1;
  r.Day = (int64_t{r.Tm.tm_year} + 1900) * 512 + r.Tm.tm_yday;
  return r;
}

// Relative sleep on the monotonic clock, so that a change of the wall clock
// cannot stretch it; resumed to the same deadline after a signal.
void SleepMicros(int64_t micros) {
  if (micros <= 0) return;
  struct timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  int64_t nanos = deadline.tv_nsec + (micros % 1000000) * 1000;
  deadline.tv_sec += static_cast<time_t>(micros / 1000000 + nanos / 1000000000);
  deadline.tv_nsec = static_cast<long>(nanos % 1000000000);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

}  // namespace

uint32_t TicksAt(int64_t micros) {
  if (micros < 0) micros = 0;
  return static_cast<uint32_t>(micros * kTickNumerator / kTickDenominator);
}

int64_t MicrosToNextValue(int method, int64_t micros) {
  switch (method) {
    case 0:
    case 2: {
      // Both the tick count and its low byte change with every tick; the
      // count goes back to 0 at midnight, before the tick after the last.
      int64_t next = TicksAt(micros) + int64_t{1};
      int64_t at = (next * kTickDenominator + kTickNumerator - 1) / kTickNumerator;
      if (at > kMicrosPerDay) at = kMicrosPerDay;
      return at - micros;
    }
    case 1:
      return (micros / kMicrosPerHundredth + 1) * kMicrosPerHundredth - micros;
    default:
      return -1;
  }
}

bool MidnightPassed(int64_t* lastDay, int64_t day) {
  bool passed = *lastDay != kNoDay && day > *lastDay;
  *lastDay = day;
  return passed;
}

uint32_t BiosTicks(bool* midnight) {
  LocalReading r = ReadLocalClock();
  bool passed = MidnightPassed(&last_tick_day, r.Day);
  if (midnight != nullptr) *midnight = passed;
  return TicksAt(r.Micros);
}

namespace {

void TimeOf(const LocalReading& r, ClockTime* time) {
  time->Hour = static_cast<uint8_t>(r.Tm.tm_hour);
  time->Minute = static_cast<uint8_t>(r.Tm.tm_min);
  time->Second = static_cast<uint8_t>(r.Tm.tm_sec > 59 ? 59 : r.Tm.tm_sec);
  time->Hundredths = static_cast<uint8_t>(r.Nanos / 10000000);
}

void DateOf(const LocalReading& r, ClockDate* date) {
  date->Year = static_cast<uint16_t>(r.Tm.tm_year + 1900);
  date->Month = static_cast<uint8_t>(r.Tm.tm_mon + 1);
  date->Day = static_cast<uint8_t>(r.Tm.tm_mday);
}

}  // namespace

void GetTime(ClockTime* time) { TimeOf(ReadLocalClock(), time); }
void GetDate(ClockDate* date) { DateOf(ReadLocalClock(), date); }

void GetDateTime(ClockDate* date, ClockTime* time) {
  const LocalReading r = ReadLocalClock();
  DateOf(r, date);
  TimeOf(r, time);
}

// Under DOS the date moves on only when someone tells it that midnight has
// passed, which is why the waits that read the tick service set it. The
// system clock here carries the date across midnight itself, and a door has
// no business setting the machine's clock, so this is left empty.
void SetDate(const ClockDate&) {}

// The tick byte is read from memory under DOS, without the tick service, so
// it leaves the midnight flag alone.
uint8_t TickByte() { return static_cast<uint8_t>(TicksAt(ReadLocalClock().Micros)); }

int64_t MicrosToClockChange(int method) {
  int64_t span = MicrosToNextValue(method, ReadLocalClock().Micros);
  return span < 0 ? -1 : span + kMarginMicros;
}

void SleepUntilClockChange(int method) { SleepMicros(MicrosToClockChange(method)); }

void SleepMs(uint32_t ms) { SleepMicros(int64_t{ms} * 1000); }

uint64_t MonotonicMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec / 1000000);
}

int UtcOffsetMinutes() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  LocalTime(ts.tv_sec, &tm);
  return static_cast<int>(tm.tm_gmtoff / 60);
}

}  // namespace zunk::linux_impl
