// A clock at the last hundredth of a day that passes midnight after a given
// number of readings: each GetDate, GetTime or GetDateTime is one reading,
// the first Before of them show the old day's 23:59:59.99, every later one
// the next day's 00:00:00.00. A date and a time taken by two readings across
// the change pair the old day with the new time; one reading never does.
#pragma once

#include "platform/platform.h"

namespace zunk::test {

struct MidnightRig {
  ClockDate OldDay{2026, 12, 31};
  ClockDate NewDay{2027, 1, 1};
  int Before = 1;      // readings that still show the old day
  int Readings = 0;    // readings so far
};
inline MidnightRig Midnight;

inline bool MidnightOld() { return Midnight.Readings++ < Midnight.Before; }
inline void MidnightDate(ClockDate* date) { *date = MidnightOld() ? Midnight.OldDay : Midnight.NewDay; }
inline void MidnightTime(ClockTime* time) {
  *time = MidnightOld() ? ClockTime{23, 59, 59, 99} : ClockTime{0, 0, 0, 0};
}
inline void MidnightDateTime(ClockDate* date, ClockTime* time) {
  const bool old = MidnightOld();
  *date = old ? Midnight.OldDay : Midnight.NewDay;
  *time = old ? ClockTime{23, 59, 59, 99} : ClockTime{0, 0, 0, 0};
}
inline void UseMidnightRig(PlatformOps& ops) {
  ops.GetDate = MidnightDate;
  ops.GetTime = MidnightTime;
  ops.GetDateTime = MidnightDateTime;
}

}  // namespace zunk::test
