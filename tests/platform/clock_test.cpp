// The Linux clocks: the tick arithmetic at fixed times, the midnight flag,
// and the real readings and sleeps.
#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/os/linux.h"
#include "platform/platform.h"

namespace zunk {
namespace {

using namespace linux_impl;

constexpr int64_t kSecond = 1000000;
// All times in these tests count microseconds. A day is 86,400,000,000 of them, which does not fit
// in 32 bits, so every operand stays int64_t.
constexpr int64_t kDay = 86400 * kSecond;

TEST(Clock, TicksFollowThePcTimer) {
  struct Case {
    const char* Name;
    int64_t Micros;
    uint32_t Ticks;
  } cases[] = {
      {"midnight", 0, 0},
      {"just before the first tick", 54925, 0},   // 65536/1193180 s = 54925.43 us
      {"first tick", 54926, 1},
      {"one second", kSecond, 18},
      {"one hour", 3600 * kSecond, 65543},   // past the 16-bit range
      {"noon", 43200 * kSecond, 786520},
      {"last microsecond of the day", kDay - 1, 1573040},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    // TicksAt rounds down: ticks = seconds * 1193180 / 65536. One second gives 18.2, so 18; one
    // hour gives 65543.3, so 65543, which a 16-bit count could not hold.
    EXPECT_EQ(TicksAt(k.Micros), k.Ticks);
  }
}

TEST(Clock, NextValueComesExactlyAfterTheComputedSpan) {
  struct Case {
    const char* Name;
    int Method;
    int64_t Micros;
    int64_t Span;
  } cases[] = {
      {"ticks from midnight", 0, 0, 54926},
      {"tick byte from the first tick", 2, 54926, 54925},
      {"last tick runs to midnight", 0, kDay - 1000, 1000},
      {"hundredths from midnight", 1, 0, 10000},
      {"hundredths mid-way", 1, 123456, 6544},
      {"last microsecond of a hundredth", 1, 9999, 1},
      {"method 3 has no clock", 3, 1000, -1},
      {"method 7 has no clock", 7, 1000, -1},
      {"negative method has no clock", -1, 1000, -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    // The span is rounded up to the first whole microsecond that shows the new value. Tick 2
    // begins at 109850.87 us, so it is first seen at 109851, and 109851 - 54926 = 54925. The last
    // tick begins about 2146 us before midnight, so from kDay - 1000 the span is cut to the 1000
    // us left in the day.
    EXPECT_EQ(MicrosToNextValue(k.Method, k.Micros), k.Span);
  }

  // Everywhere in the day, the value is unchanged one microsecond before the
  // span and changed at its end.
  for (int64_t m = 0; m < kDay; m += 7777777 + m % 13) {
    // The stride grows by m % 13, so the samples fall at varying points within a tick and a
    // hundredth.
    SCOPED_TRACE(m);
    int64_t ticks = MicrosToNextValue(0, m);
    ASSERT_GT(ticks, 0);
    EXPECT_EQ(TicksAt(m + ticks - 1), TicksAt(m));
    // In the last tick the span ends at midnight, where the count starts over instead of going up
    // by one.
    if (m + ticks < kDay) {
      EXPECT_EQ(TicksAt(m + ticks), TicksAt(m) + 1);
    }
    int64_t hundredths = MicrosToNextValue(1, m);
    ASSERT_GT(hundredths, 0);
    EXPECT_EQ((m + hundredths - 1) / 10000, m / 10000);
    // This needs no such guard: a day is a whole number of hundredths, and the plain division does
    // not wrap at its end.
    EXPECT_EQ((m + hundredths) / 10000, m / 10000 + 1);
  }
}

TEST(Clock, MidnightFlagRisesOnceForEachLaterDay) {
  struct Step {
    int64_t Day;
    bool Flag;
  } steps[] = {
      {100, false},   // the first reading ever
      {100, false}, {101, true},  {101, false}, {103, true},
      {102, false},   // the clock was set back
      {103, true},
  };
  int64_t last = kNoDay;
  int i = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(i++);
    // The call compares s.Day with last and then stores it, so each step depends on the one
    // before. Going from 101 to 103 raises the flag once, not twice. Going back to 102 raises
    // nothing but still moves last, so 103 counts as a later day again.
    EXPECT_EQ(MidnightPassed(&last, s.Day), s.Flag);
    EXPECT_EQ(last, s.Day);
  }
}

// time() reads a coarser clock that may lag behind a second that has begun.
time_t SecondsNow() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec;
}

// Microseconds since local midnight, read the way a test may.
int64_t LocalMicrosNow() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  localtime_r(&ts.tv_sec, &tm);
  // The fraction is cut to whole microseconds: 01:02:03.5 gives 3723 * 1000000 + 500000 =
  // 3723500000.
  return (int64_t{tm.tm_hour} * 3600 + tm.tm_min * 60 + tm.tm_sec) * kSecond + ts.tv_nsec / 1000;
}

// Sets the time zone of the whole process for one scope. tzset() follows each change of TZ because
// localtime_r need not look at the variable again by itself.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    // The value is copied because setenv may invalidate the pointer that getenv returned.
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTz() {
    // An unset TZ and an empty one mean different zones, so the optional keeps the two apart.
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

TEST(Clock, ReadingsAreLocalTime) {
  // POSIX zone strings count westward: ZNK-5 is five hours ahead of UTC and ZNK+9 is nine behind.
  for (const char* tz : {"ZNK-5", "ZNK+9", "UTC0"}) {
    SCOPED_TRACE(tz);
    ScopedTz zone(tz);
    for (int attempt = 0; attempt < 3; ++attempt) {
      // The microsecond readings enclose all the others, so the tick count must lie between
      // TicksAt(before) and TicksAt(after).
      int64_t before = LocalMicrosNow();
      time_t t0 = SecondsNow();
      ClockTime ct;
      ClockDate cd;
      GetTime(&ct);
      GetDate(&cd);
      uint32_t ticks = BiosTicks(nullptr);
      uint8_t byte = TickByte();
      time_t t1 = SecondsNow();
      int64_t after = LocalMicrosNow();
      if (t0 != t1 || after < before) continue;   // a second or the day turned over
      struct tm tm;
      localtime_r(&t0, &tm);
      EXPECT_EQ(ct.Hour, tm.tm_hour);
      EXPECT_EQ(ct.Minute, tm.tm_min);
      EXPECT_EQ(ct.Second, tm.tm_sec);
      EXPECT_LE(ct.Hundredths, 99);
      EXPECT_EQ(cd.Year, tm.tm_year + 1900);
      EXPECT_EQ(cd.Month, tm.tm_mon + 1);
      EXPECT_EQ(cd.Day, tm.tm_mday);
      EXPECT_GE(ticks, TicksAt(before));
      EXPECT_LE(ticks, TicksAt(after));
      // The subtraction is cut to a byte so that it survives the wrap: a byte of 0x00 read after a
      // count ending in 0xFF gives 1.
      EXPECT_LE(static_cast<uint8_t>(byte - static_cast<uint8_t>(ticks)), 1);   // same or next tick
      break;
    }
  }
}

TEST(Clock, MidnightFlagStaysDownWithinADay) {
  ClockDate d0, d1;
  GetDate(&d0);
  bool first = true, second = true;
  // The first reading takes up a flag left by an earlier day, so its value is not checked. The
  // second must then find the same day.
  BiosTicks(&first);
  BiosTicks(&second);
  GetDate(&d1);
  if (d0.Day != d1.Day) GTEST_SKIP() << "ran across midnight";
  EXPECT_FALSE(second);
}

TEST(Clock, SleepUntilClockChangeWakesOnTheNextValue) {
  struct Method {
    int Number;
    const char* Name;
  } methods[] = {{0, "tick count"}, {1, "hundredths"}, {2, "tick byte"}};
  for (const Method& method : methods) {
    SCOPED_TRACE(method.Name);
    for (int i = 0; i < 5; ++i) {
      // Reads the same clock that the method number makes SleepUntilClockChange wait for.
      auto read = [&]() -> uint32_t {
        if (method.Number == 0) return BiosTicks(nullptr);
        if (method.Number == 2) return TickByte();
        ClockTime t;
        GetTime(&t);
        return t.Hundredths;
      };
      uint32_t before = read();
      uint64_t start = MonotonicMs();
      SleepUntilClockChange(method.Number);
      uint64_t took = MonotonicMs() - start;
      EXPECT_NE(read(), before);
      EXPECT_LT(took, 500u);   // one tick is 55 ms; this only catches a hang
    }
  }
  // Without a clock there is nothing to wait for.
  uint64_t start = MonotonicMs();
  // If each call slept for even one tick, a hundred would take about 5.5 s, well over the limit
  // below.
  for (int i = 0; i < 100; ++i) SleepUntilClockChange(7);
  EXPECT_LT(MonotonicMs() - start, 1000u);
}

TEST(Clock, SleepMsLastsAtLeastItsTime) {
  for (uint32_t ms : {0u, 1u, 30u}) {
    SCOPED_TRACE(ms);
    uint64_t start = MonotonicMs();
    SleepMs(ms);
    uint64_t took = MonotonicMs() - start;
    EXPECT_GE(took, ms);
    EXPECT_LT(took, ms + 500u);
  }
}

}  // namespace
}  // namespace zunk
