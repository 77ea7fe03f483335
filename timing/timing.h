// Multitasker detection, time-slice release and waits counted in clock
// ticks by one of three clocks, with the midnight date rollover.
#pragma once

#include <cstdint>

namespace zunk {

enum class MultitaskerKind : uint8_t { None = 0, DoubleDos = 1, Desqview = 2 };

// How waits are timed; set from the host configuration, 0 until then.
// 0 BIOS tick service, 1 DOS clock hundredths, 2 tick byte, other: no wait.
extern uint8_t WaitMethod;
extern MultitaskerKind Multitasker;
extern uint8_t DoubleDosPartition;

void InitMultitasker();
bool DetectDoubleDos();
bool DetectDesqview();
void ReleaseTimeSlice();
void WaitTicks(int16_t n);
// WaitTicks(n) between two attempts at a region lock that another node
// holds: the same clock readings, date moves and time-slice releases, but
// each sleep is spent blocked on the region, and the wait ends as soon as
// this handle has locked it. True when it has (the region is then held).
bool WaitTicksForRegion(int16_t n, int handle, uint32_t offset, uint32_t length);
void AdvanceDate();

}  // namespace zunk
