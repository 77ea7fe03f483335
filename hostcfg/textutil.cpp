// The smaller and larger of two numbers, and today's date and the time of day
// in the packed forms that the host's message headers store.
#include "hostcfg/textutil.h"

#include "platform/platform.h"

namespace zunk {

// On a tie the second argument is the answer, which is the same value.
int16_t MinOf(int16_t a, int16_t b) { return a < b ? a : b; }
int16_t MaxOf(int16_t a, int16_t b) { return a > b ? a : b; }

void TodayPacked(PackedDate& date) {
  ClockDate today;
  Platform().GetDate(&today);
  date.Year = static_cast<uint8_t>(today.Year % 100);
  date.Month = today.Month;
  date.Day = today.Day;
}

void NowPacked(PackedTime& time) {
  ClockTime now;
  Platform().GetTime(&now);
  time.Hour = now.Hour;
  time.Minute = now.Minute;
}

}  // namespace zunk
