// The smaller and larger of two numbers, the order of names in the host's
// trees, and today's date and the time of day in the packed forms that the
// host's message headers store.
#include "hostcfg/textutil.h"

#include "platform/platform.h"

namespace zunk {

std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// On a tie the second argument is the answer, which is the same value.
int16_t MinOf(int16_t a, int16_t b) { return a < b ? a : b; }
int16_t MaxOf(int16_t a, int16_t b) { return a > b ? a : b; }

uint8_t CompareStoredNames(const uint8_t* a, const uint8_t* b, std::size_t capacity) {
  const std::size_t a_length = a[0] <= capacity ? a[0] : capacity;
  const std::size_t b_length = b[0] <= capacity ? b[0] : capacity;
  const std::size_t common = a_length < b_length ? a_length : b_length;
  for (std::size_t i = 1; i <= common; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? 0 : 2;
  }
  if (a_length == b_length) return 1;
  return a_length < b_length ? 0 : 2;
}

void PackStamp(const ClockDate& date, const ClockTime& time, PackedDate& packedDate,
               PackedTime& packedTime) {
  packedDate.Year = static_cast<uint8_t>(date.Year % 100);
  packedDate.Month = date.Month;
  packedDate.Day = date.Day;
  packedTime.Hour = time.Hour;
  packedTime.Minute = time.Minute;
}

void TodayPacked(PackedDate& date) {
  ClockDate today;
  Platform().GetDate(&today);
  PackedTime unused;
  PackStamp(today, ClockTime{}, date, unused);
}

void NowPacked(PackedTime& time) {
  ClockTime now;
  Platform().GetTime(&now);
  PackedDate unused;
  PackStamp(ClockDate{}, now, unused, time);
}

}  // namespace zunk
