// The parts of a zone file (TZif) as this program reads them, checked once
// for every reading of local time from the same bytes; only platform/os and
// its tests include this header.
#pragma once

#include <time.h>

#include <cstddef>
#include <cstdint>

namespace zunk::linux_impl {

// One data block of a zone file, checked whole.
struct ZoneBlock {
  const uint8_t* Times = nullptr;     // TimeCount transition times, TimeWidth bytes each
  const uint8_t* Indexes = nullptr;   // the local time type each transition starts
  const uint8_t* Types = nullptr;     // TypeCount types of 6 bytes: UT offset, is-DST, abbreviation
  uint32_t TimeCount = 0;
  uint32_t TypeCount = 0;
  int TimeWidth = 0;
  std::size_t End = 0;                // offset just past the block
};

// A rule of the footer: when daylight time starts (the first) or ends.
struct ChangeRule {
  char Kind = 'M';        // 'J': day 1-365 without Feb 29, 'D': day 0-365, 'M': month.week.weekday
  int Month = 0;
  int Week = 0;
  int Day = 0;            // the day of the year, or the weekday
  int64_t Seconds = 7200;  // the local time of day of the change
};

// The footer's POSIX TZ string, as far as a zone file's footer goes.
struct PosixZone {
  int64_t StdOffset = 0;   // seconds east of UT
  int64_t DstOffset = 0;
  bool HasDst = false;
  ChangeRule Start;
  ChangeRule End;
};

// A zone file checked once: its block of transitions and its footer.
struct ZoneFileView {
  ZoneBlock Block;
  bool HasFooter = false;
  bool FooterRead = false;   // the footer parsed; without it the times it gives are not read here
  PosixZone Footer;
};

// The file's bytes checked whole; false for a file not read here (leap
// seconds, a version or counts the format does not have, damage). The view
// points into the bytes, which must outlive it.
bool ReadZoneFile(const uint8_t* data, std::size_t size, ZoneFileView* zone);
// The local time of t under the zone, every field as the C library computes
// it from the same file; false where the footer gives the time and was not
// parsed, or where the year does not fit the field.
bool ZoneLocalTime(const ZoneFileView& zone, int64_t t, struct tm* out);

}  // namespace zunk::linux_impl
