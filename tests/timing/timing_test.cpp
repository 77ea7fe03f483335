// Multitasker detection and release calls, the waits on each clock with their
// wrap-arounds and the midnight rollover, all on a scripted clock: every
// platform call the timing layer makes is written to one log, so a test sees
// the exact order of readings, sleeps and date changes.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "timing/timing.h"

namespace zunk {
namespace {

struct Reading {
  uint32_t Value;
  bool Midnight = false;
};

struct FakeMachine {
  std::vector<Reading> Readings;   // handed out in order by whichever clock is read
  std::size_t Next = 0;
  std::vector<std::string> Log;
  ClockDate Date{2024, 2, 28};
  uint8_t DoubleDos = 0;       // answer of the status service
  uint8_t Desqview = 0xFF;     // answer of the probe
  int RegionFreeAt = 0;        // the wait on a region locks it at this call (1 = first), 0 never
  int RegionCalls = 0;
};

FakeMachine machine;

Reading NextReading() {
  if (machine.Next < machine.Readings.size()) return machine.Readings[machine.Next++];
  // A wait that reads past its script is wrong; end it quickly all the same.
  ADD_FAILURE() << "clock read past the script";
  ++machine.Next;
  return {machine.Readings.empty() ? 0u : machine.Readings.back().Value + 40000u};
}

uint32_t FakeBiosTicks(bool* midnight) {
  Reading r = NextReading();
  *midnight = r.Midnight;
  machine.Log.push_back("ticks " + std::to_string(r.Value) + (r.Midnight ? " midnight" : ""));
  return r.Value;
}
void FakeGetTime(ClockTime* t) {
  Reading r = NextReading();
  *t = ClockTime{};
  t->Hundredths = static_cast<uint8_t>(r.Value);
  machine.Log.push_back("hundredths " + std::to_string(r.Value));
}
uint8_t FakeTickByte() {
  Reading r = NextReading();
  machine.Log.push_back("byte " + std::to_string(r.Value));
  return static_cast<uint8_t>(r.Value);
}
void FakeSleep(int method) { machine.Log.push_back("sleep " + std::to_string(method)); }
int64_t FakeSpan(int method) {
  machine.Log.push_back("span " + std::to_string(method));
  return 54925;
}
Status FakeLockRegionWithin(int handle, uint32_t offset, uint32_t length, int64_t micros) {
  machine.Log.push_back("region " + std::to_string(handle) + " " + std::to_string(offset) + " " +
                        std::to_string(length) + " " + std::to_string(micros));
  return ++machine.RegionCalls == machine.RegionFreeAt ? StatusOk : StatusLockViolation;
}
void FakeGetDate(ClockDate* d) {
  machine.Log.push_back("get date");
  *d = machine.Date;
}
void FakeSetDate(const ClockDate& d) {
  machine.Date = d;
  machine.Log.push_back("set date " + std::to_string(d.Year) + "-" + std::to_string(d.Month) +
                        "-" + std::to_string(d.Day));
}
uint8_t FakeDoubleDosStatus() {
  machine.Log.push_back("ddos status");
  return machine.DoubleDos;
}
void FakeDoubleDosCall(uint8_t ah, uint8_t al) {
  machine.Log.push_back("ddos " + std::to_string(ah) + " " + std::to_string(al));
}
uint8_t FakeDesqviewCheck() {
  machine.Log.push_back("dv check");
  return machine.Desqview;
}
void FakeDesqviewRelease() { machine.Log.push_back("dv release"); }

PlatformOps FakeOps() {
  PlatformOps ops = DefaultPlatform();
  ops.BiosTicks = FakeBiosTicks;
  ops.GetTime = FakeGetTime;
  ops.TickByte = FakeTickByte;
  ops.SleepUntilClockChange = FakeSleep;
  ops.MicrosToClockChange = FakeSpan;
  ops.LockRegionWithin = FakeLockRegionWithin;
  ops.GetDate = FakeGetDate;
  ops.SetDate = FakeSetDate;
  ops.DoubleDosStatus = FakeDoubleDosStatus;
  ops.DoubleDosCall = FakeDoubleDosCall;
  ops.DesqviewCheck = FakeDesqviewCheck;
  ops.DesqviewRelease = FakeDesqviewRelease;
  return ops;
}

class Timing : public ::testing::Test {
 protected:
  Timing() : guard_(FakeOps()) {
    machine = FakeMachine{};
    WaitMethod = 0;
    Multitasker = MultitaskerKind::None;
  }
  ~Timing() override {
    WaitMethod = 0;
    Multitasker = MultitaskerKind::None;
  }

 private:
  ScopedPlatform guard_;
};

// How many readings a wait takes tells its elapsed arithmetic exactly: each
// script ends on the reading that brings the count to 0, and the step just
// before it leaves a count of 1, so an elapsed count one too small needs
// another reading and one too large ends a reading early.
TEST_F(Timing, WaitCountsEachClockAcrossItsWrap) {
  struct Case {
    const char* Name;
    uint8_t Method;
    int16_t Ticks;
    std::vector<uint32_t> Values;   // first, the change that starts the wait, then the counted ones
  } cases[] = {
      {"ticks 65535 to 1 count 2", 0, 3, {65534, 65535, 1, 2}},
      {"tick byte 255 to 1 counts 2", 2, 3, {254, 255, 1, 2}},
      {"hundredths 97 to 3 count 6", 1, 2, {92, 93, 97, 3, 4}},   // 2 ticks: 11 hundredths
      {"9 ticks are 49 hundredths", 1, 9, {0, 1, 49, 50}},
      {"plain 9-tick wait", 2, 9, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
      {"a large step ends the wait at once", 0, 9, {100, 101, 5000}},
      {"n of 0 still waits for a change and one more reading", 2, 0, {7, 8, 8}},
      {"negative n the same", 1, -5, {7, 8, 9}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    machine = FakeMachine{};
    for (uint32_t v : k.Values) machine.Readings.push_back({v});
    WaitMethod = k.Method;
    WaitTicks(k.Ticks);
    EXPECT_EQ(machine.Next, k.Values.size());
  }
}

TEST_F(Timing, WaitSleepsBeforeEveryReadingAfterTheFirst) {
  // The start waits out two unchanged readings; each counted reading follows
  // a release of the time slice, which sleeps on the same clock.
  machine.Readings = {{10}, {10}, {10}, {11}, {12}, {13}};
  WaitMethod = 2;
  WaitTicks(2);
  EXPECT_EQ(machine.Log, (std::vector<std::string>{"byte 10", "sleep 2", "byte 10", "sleep 2",
                                                   "byte 10", "sleep 2", "byte 11", "sleep 2",
                                                   "byte 12", "sleep 2", "byte 13"}));
}

TEST_F(Timing, MidnightFlagMovesTheDateOnAtThatReading) {
  struct Case {
    const char* Name;
    std::vector<Reading> Readings;
    std::vector<std::string> Log;
  } cases[] = {
      // The last tick of the day is 1573040 (low bits 176); the count then
      // starts again from 0, which ends a 9-tick wait at once.
      {"wait across midnight ends at the first reading after it",
       {{1573039}, {1573040}, {0, true}},
       {"ticks 1573039", "sleep 0", "ticks 1573040", "sleep 0", "ticks 0 midnight", "get date",
        "set date 2024-2-29"}},
      {"midnight during the start of the wait",
       {{1573040}, {0, true}, {1}, {9}},
       {"ticks 1573040", "sleep 0", "ticks 0 midnight", "get date", "set date 2024-2-29",
        "sleep 0", "ticks 1", "sleep 0", "ticks 9"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    machine = FakeMachine{};
    machine.Readings = k.Readings;
    WaitMethod = 0;
    WaitTicks(9);
    EXPECT_EQ(machine.Log, k.Log);
  }
}

TEST_F(Timing, TickByteAcrossMidnightEndsAtOnceWithoutTouchingTheDate) {
  machine.Readings = {{175}, {176}, {0}};
  WaitMethod = 2;
  WaitTicks(9);
  EXPECT_EQ(machine.Log, (std::vector<std::string>{"byte 175", "sleep 2", "byte 176", "sleep 2",
                                                   "byte 0"}));
}

// A wait between lock attempts reads the same clocks, moves the date and
// calls the multitaskers exactly as a plain wait, each sleep spent blocked on
// the region for the span to the clock's next value; it stops at the sleep in
// which the region was locked.
TEST_F(Timing, WaitOnARegionKeepsThePlainWaitsStepsAndEndsWhenLocked) {
  struct Case {
    const char* Name;
    uint8_t Method;
    MultitaskerKind Kind;
    std::vector<Reading> Readings;
    int FreeAt;
  } cases[] = {
      {"tick byte, never free", 2, MultitaskerKind::None, {{10}, {10}, {11}, {12}, {20}}, 0},
      {"ticks across midnight under DoubleDOS", 0, MultitaskerKind::DoubleDos,
       {{1573039}, {1573040}, {0, true}}, 0},
      {"hundredths under DESQview, free at the third sleep", 1, MultitaskerKind::Desqview,
       {{95}, {96}, {99}, {5}, {60}}, 3},
      {"free while the wait looks for the clock's first change", 2, MultitaskerKind::None,
       {{10}, {10}, {10}, {11}, {30}}, 2},
      {"ticks, free at the last sleep", 0, MultitaskerKind::None, {{100}, {101}, {105}, {110}}, 3},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    WaitMethod = k.Method;
    Multitasker = k.Kind;
    // The plain wait on the same script, and what the wait on a region must
    // make of it: each sleep becomes a span and a wait on the region, and
    // nothing follows the wait that locked it.
    machine = FakeMachine{};
    machine.Readings = k.Readings;
    WaitTicks(9);
    std::vector<std::string> expected;
    int sleeps = 0;
    for (const std::string& entry : machine.Log) {
      if (entry.rfind("sleep ", 0) == 0) {
        expected.push_back("span " + std::to_string(k.Method));
        expected.push_back("region 7 0 12 54925");
        if (++sleeps == k.FreeAt) break;
      } else {
        expected.push_back(entry);
      }
    }
    ASSERT_TRUE(k.FreeAt <= sleeps) << "the script has fewer sleeps than the case needs";

    machine = FakeMachine{};
    machine.Readings = k.Readings;
    machine.RegionFreeAt = k.FreeAt;
    EXPECT_EQ(WaitTicksForRegion(9, 7, 0, 12), k.FreeAt != 0);
    EXPECT_EQ(machine.Log, expected);
  }
}

TEST_F(Timing, OtherWaitMethodsReturnAtOnce) {
  for (int method : {3, 7, 255}) {
    SCOPED_TRACE(method);
    machine = FakeMachine{};
    WaitMethod = static_cast<uint8_t>(method);
    WaitTicks(9);
    EXPECT_FALSE(WaitTicksForRegion(9, 7, 0, 12));
    EXPECT_TRUE(machine.Log.empty());
  }
}

TEST_F(Timing, DetectionOrderAndStartUpCalls) {
  struct Case {
    const char* Name;
    uint8_t DoubleDos;
    uint8_t Desqview;
    MultitaskerKind Kind;
    std::vector<std::string> Log;
  } cases[] = {
      {"none", 0, 0xFF, MultitaskerKind::None, {"ddos status", "dv check"}},
      {"DESQview", 0, 0x02, MultitaskerKind::Desqview, {"ddos status", "dv check"}},
      {"both answering: DoubleDOS, DESQview not asked", 1, 0x02, MultitaskerKind::DoubleDos,
       {"ddos status", "ddos status"}},
      {"DoubleDOS invisible partition calls service EAh", 2, 0xFF, MultitaskerKind::DoubleDos,
       {"ddos status", "ddos status", "ddos 234 0"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    machine = FakeMachine{};
    machine.DoubleDos = k.DoubleDos;
    machine.Desqview = k.Desqview;
    WaitMethod = 2;
    InitMultitasker();
    EXPECT_EQ(Multitasker, k.Kind);
    EXPECT_EQ(WaitMethod, 0);
    EXPECT_EQ(DoubleDosPartition, k.Kind == MultitaskerKind::DoubleDos ? k.DoubleDos : 0);
    EXPECT_EQ(machine.Log, k.Log);
  }
}

TEST_F(Timing, ReleaseCallsTheMultitaskerThenSleepsOnTheWaitClock) {
  struct Case {
    MultitaskerKind Kind;
    std::vector<std::string> Log;
  } cases[] = {
      {MultitaskerKind::None, {"sleep 1"}},
      {MultitaskerKind::DoubleDos, {"ddos 238 1", "sleep 1"}},
      {MultitaskerKind::Desqview, {"dv release", "sleep 1"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.Kind));
    machine = FakeMachine{};
    Multitasker = k.Kind;
    WaitMethod = 1;
    ReleaseTimeSlice();
    EXPECT_EQ(machine.Log, k.Log);
  }
}

TEST_F(Timing, AdvanceDate) {
  // In this order: a leap February first, so that the cases after it show the
  // February entry rewritten for every call.
  struct Case {
    ClockDate From;
    ClockDate To;
  } cases[] = {
      {{2024, 2, 28}, {2024, 2, 29}},
      {{2023, 2, 28}, {2023, 3, 1}},
      {{2024, 2, 29}, {2024, 3, 1}},
      {{2000, 2, 28}, {2000, 2, 29}},
      {{1999, 12, 31}, {2000, 1, 1}},
      {{2023, 4, 30}, {2023, 5, 1}},
      {{2023, 1, 31}, {2023, 2, 1}},
      {{2023, 5, 30}, {2023, 5, 31}},
      {{2023, 6, 15}, {2023, 6, 16}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.From.Year) + "-" + std::to_string(k.From.Month) + "-" +
                 std::to_string(k.From.Day));
    machine.Date = k.From;
    AdvanceDate();
    EXPECT_EQ(machine.Date.Year, k.To.Year);
    EXPECT_EQ(machine.Date.Month, k.To.Month);
    EXPECT_EQ(machine.Date.Day, k.To.Day);
  }
}

}  // namespace
}  // namespace zunk
