// Local time from the system's zone file, read and interpreted here rather
// than by the C library. A process that posts one message reads the clock
// once; the C library's first local time costs it a buffered stream, two
// stats, a seek, a second read and the parsing of every rule, for a
// reading whose every field this code computes from the same bytes in the
// same way. Whatever it does not read exactly (a TZ setting, leap seconds, a
// damaged file, a rule it does not parse) is left to the C library.
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/os/linux.h"
#include "platform/os/zone.h"

namespace zunk::linux_impl {
namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr std::size_t kHeaderSize = 44;   // "TZif", version, 15 reserved, six counts
constexpr std::size_t kTypeSize = 6;      // UT offset (4), is-DST (1), abbreviation index (1)

// Days before each month, in a common and a leap year.
constexpr int kMonthStart[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};

bool IsLeap(int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         static_cast<uint32_t>(p[3]);
}

int64_t Be64(const uint8_t* p) {
  return static_cast<int64_t>(static_cast<uint64_t>(Be32(p)) << 32 | Be32(p + 4));
}

// The broken-down time of t seen at offset seconds east of UT, with the C
// library's fields; false when the year does not fit the field.
bool BrokenDown(int64_t t, int64_t offset, struct tm* out) {
  int64_t days = t / kSecondsPerDay;
  int64_t rem = t % kSecondsPerDay + offset;
  while (rem < 0) {
    rem += kSecondsPerDay;
    --days;
  }
  while (rem >= kSecondsPerDay) {
    rem -= kSecondsPerDay;
    ++days;
  }
  // Days since 1970-01-01 to a civil date, in 400-year eras from March 1st.
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t mday = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  if (year - 1900 < INT32_MIN || year - 1900 > INT32_MAX) return false;
  int64_t wday = (4 + days) % 7;
  if (wday < 0) wday += 7;
  out->tm_sec = static_cast<int>(rem % 60);
  out->tm_min = static_cast<int>(rem / 60 % 60);
  out->tm_hour = static_cast<int>(rem / 3600);
  out->tm_mday = static_cast<int>(mday);
  out->tm_mon = static_cast<int>(month - 1);
  out->tm_year = static_cast<int>(year - 1900);
  out->tm_wday = static_cast<int>(wday);
  out->tm_yday = static_cast<int>(kMonthStart[IsLeap(year) ? 1 : 0][month - 1] + mday - 1);
  return true;
}

int64_t TimeAt(const ZoneBlock& block, uint32_t i) {
  const uint8_t* p = block.Times + static_cast<std::size_t>(i) * block.TimeWidth;
  return block.TimeWidth == 8 ? Be64(p) : static_cast<int64_t>(static_cast<int32_t>(Be32(p)));
}

const uint8_t* TypeAt(const ZoneBlock& block, uint32_t i) {
  return block.Types + static_cast<std::size_t>(i) * kTypeSize;
}

// The length of the data block after the header at `at`; false when the
// header or the block is not all there.
bool BlockLength(const uint8_t* data, std::size_t size, std::size_t at, int width, std::size_t* length) {
  if (size < at || size - at < kHeaderSize || std::memcmp(data + at, "TZif", 4) != 0) return false;
  const uint8_t* counts = data + at + 20;
  const uint64_t time_count = Be32(counts + 12);
  const uint64_t bytes = Be32(counts) + uint64_t{Be32(counts + 4)} + uint64_t{Be32(counts + 8)} * (width + 4) +
                         time_count * (width + 1) + uint64_t{Be32(counts + 16)} * kTypeSize + Be32(counts + 20);
  if (bytes > size - at - kHeaderSize) return false;
  *length = static_cast<std::size_t>(bytes);
  return true;
}

// The header at `at` and the block after it. Leap-second records, counts
// that a well-formed file cannot have, indexes out of range and times out of
// order all refuse the file: only a file read exactly as the C library
// reads it is read here.
bool ReadBlock(const uint8_t* data, std::size_t size, std::size_t at, int width, ZoneBlock* block) {
  std::size_t length = 0;
  if (!BlockLength(data, size, at, width, &length)) return false;
  const uint8_t* counts = data + at + 20;
  const uint32_t ut_count = Be32(counts), std_count = Be32(counts + 4), leap_count = Be32(counts + 8),
                 time_count = Be32(counts + 12), type_count = Be32(counts + 16), char_count = Be32(counts + 20);
  if (leap_count != 0 || type_count == 0 || type_count > 256 || char_count == 0) return false;
  if ((ut_count != 0 && ut_count != type_count) || (std_count != 0 && std_count != type_count)) return false;
  const std::size_t start = at + kHeaderSize;
  block->Times = data + start;
  block->Indexes = block->Times + static_cast<std::size_t>(time_count) * width;
  block->Types = block->Indexes + time_count;
  block->TimeCount = time_count;
  block->TypeCount = type_count;
  block->TimeWidth = width;
  block->End = start + length;
  for (uint32_t i = 0; i < block->TimeCount; ++i) {
    if (block->Indexes[i] >= type_count) return false;
    if (i > 0 && TimeAt(*block, i) <= TimeAt(*block, i - 1)) return false;
  }
  for (uint32_t i = 0; i < block->TypeCount; ++i) {
    if (TypeAt(*block, i)[4] > 1 || TypeAt(*block, i)[5] >= char_count) return false;
  }
  return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Up to `most` digits; false when there is none or more.
bool TakeNumber(std::string_view& s, int most, int* value) {
  int n = 0;
  int v = 0;
  while (n < static_cast<int>(s.size()) && IsDigit(s[n])) {
    if (++n > most) return false;
    v = v * 10 + (s[n - 1] - '0');
  }
  if (n == 0) return false;
  s.remove_prefix(static_cast<std::size_t>(n));
  *value = v;
  return true;
}

// hh[:mm[:ss]]; a colon must be followed by its digits.
bool TakeClock(std::string_view& s, int hourDigits, int* h, int* m, int* sec) {
  *m = 0;
  *sec = 0;
  if (!TakeNumber(s, hourDigits, h)) return false;
  if (s.empty() || s[0] != ':') return true;
  s.remove_prefix(1);
  if (!TakeNumber(s, 2, m)) return false;
  if (s.empty() || s[0] != ':') return true;
  s.remove_prefix(1);
  return TakeNumber(s, 2, sec);
}

// A name of three letters or more, or one of three or more letters, digits
// and signs in angle brackets.
bool TakeName(std::string_view& s) {
  std::size_t n = 0;
  while (n < s.size() && IsAlpha(s[n])) ++n;
  if (n >= 3) {
    s.remove_prefix(n);
    return true;
  }
  if (s.empty() || s[0] != '<') return false;
  n = 1;
  while (n < s.size() && (IsAlpha(s[n]) || IsDigit(s[n]) || s[n] == '+' || s[n] == '-')) ++n;
  if (n < 4 || n >= s.size() || s[n] != '>') return false;
  s.remove_prefix(n + 1);
  return true;
}

// An offset as written, west of UT positive; the hours at most 24, the
// minutes and seconds at most 59, as the C library holds them.
bool TakeOffset(std::string_view& s, int64_t* east) {
  int64_t sign = -1;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    if (s[0] == '-') sign = 1;
    s.remove_prefix(1);
  }
  int h = 0, m = 0, sec = 0;
  if (!TakeClock(s, 2, &h, &m, &sec) || h > 24 || m > 59 || sec > 59) return false;
  *east = sign * (int64_t{h} * 3600 + m * 60 + sec);
  return true;
}

bool TakeRule(std::string_view& s, ChangeRule* rule) {
  if (s.empty() || s[0] != ',') return false;
  s.remove_prefix(1);
  if (s.empty()) return false;
  if (s[0] == 'M') {
    s.remove_prefix(1);
    rule->Kind = 'M';
    if (!TakeNumber(s, 2, &rule->Month) || s.empty() || s[0] != '.') return false;
    s.remove_prefix(1);
    if (!TakeNumber(s, 1, &rule->Week) || s.empty() || s[0] != '.') return false;
    s.remove_prefix(1);
    if (!TakeNumber(s, 1, &rule->Day)) return false;
    if (rule->Month < 1 || rule->Month > 12 || rule->Week < 1 || rule->Week > 5 || rule->Day > 6) return false;
  } else {
    rule->Kind = 'D';
    if (s[0] == 'J') {
      rule->Kind = 'J';
      s.remove_prefix(1);
    }
    if (!TakeNumber(s, 3, &rule->Day) || rule->Day > 365 || (rule->Kind == 'J' && rule->Day == 0)) return false;
  }
  rule->Seconds = 7200;
  if (!s.empty() && s[0] == '/') {
    s.remove_prefix(1);
    int64_t sign = 1;
    if (!s.empty() && s[0] == '-') {
      sign = -1;
      s.remove_prefix(1);
    }
    int h = 0, m = 0, sec = 0;
    if (!TakeClock(s, 3, &h, &m, &sec)) return false;
    rule->Seconds = sign * (int64_t{h} * 3600 + m * 60 + sec);
  }
  return true;
}

// The footer whole, or false: then the C library reads it its own way.
bool ParsePosixZone(std::string_view s, PosixZone* zone) {
  if (!TakeName(s) || s.empty() || !TakeOffset(s, &zone->StdOffset)) return false;
  zone->DstOffset = zone->StdOffset;
  zone->HasDst = !s.empty();
  if (!zone->HasDst) return true;
  if (!TakeName(s)) return false;
  zone->DstOffset = zone->StdOffset + 3600;
  if (!s.empty() && s[0] != ',' && !TakeOffset(s, &zone->DstOffset)) return false;
  // Without rules the C library looks for a file of default rules.
  if (!TakeRule(s, &zone->Start) || !TakeRule(s, &zone->End)) return false;
  return s.empty();
}

// The moment (UT) a rule changes the time in the year, the offset being
// the one in force before the change. Before 1971 the year counts from the
// start of 1970, as the C library has it.
int64_t ChangeTime(const ChangeRule& rule, int64_t offset, int64_t year) {
  int64_t t = 0;
  if (year > 1970) {
    t = ((year - 1970) * 365 + ((year - 1) / 4 - 1970 / 4) - ((year - 1) / 100 - 1970 / 100) +
         ((year - 1) / 400 - 1970 / 400)) *
        kSecondsPerDay;
  }
  const int leap = IsLeap(year) ? 1 : 0;
  switch (rule.Kind) {
    case 'J':
      t += (rule.Day - 1) * kSecondsPerDay;
      if (rule.Day >= 60 && leap) t += kSecondsPerDay;
      break;
    case 'D':
      t += rule.Day * kSecondsPerDay;
      break;
    default: {
      const int before = kMonthStart[leap][rule.Month - 1];
      const int length = kMonthStart[leap][rule.Month] - before;
      t += before * kSecondsPerDay;
      // The weekday of the month's first day, by Zeller's congruence.
      const int64_t m1 = (rule.Month + 9) % 12 + 1;
      const int64_t yy0 = rule.Month <= 2 ? year - 1 : year;
      const int64_t yy1 = yy0 / 100, yy2 = yy0 % 100;
      int64_t dow = ((26 * m1 - 2) / 10 + 1 + yy2 + yy2 / 4 + yy1 / 4 - 2 * yy1) % 7;
      if (dow < 0) dow += 7;
      int64_t d = rule.Day - dow;
      if (d < 0) d += 7;
      for (int i = 1; i < rule.Week; ++i) {
        if (d + 7 >= length) break;
        d += 7;
      }
      t += d * kSecondsPerDay;
      break;
    }
  }
  return t - offset + rule.Seconds;
}

// The footer's offset at t. The changes are those of t's year in UT; where
// daylight time starts later in the year than it ends, it spans the new year.
bool FooterOffset(const PosixZone& zone, int64_t t, int64_t* offset, bool* dst) {
  *dst = false;
  *offset = zone.StdOffset;
  if (!zone.HasDst) return true;
  struct tm ut {};
  if (!BrokenDown(t, 0, &ut)) return false;
  const int64_t year = int64_t{ut.tm_year} + 1900;
  const int64_t start = ChangeTime(zone.Start, zone.StdOffset, year);
  const int64_t end = ChangeTime(zone.End, zone.DstOffset, year);
  *dst = start > end ? (t < end || t >= start) : (t >= start && t < end);
  *offset = *dst ? zone.DstOffset : zone.StdOffset;
  return true;
}

}  // namespace

bool ReadZoneFile(const uint8_t* data, std::size_t size, ZoneFileView* zone) {
  if (size < kHeaderSize || std::memcmp(data, "TZif", 4) != 0) return false;
  const uint8_t version = data[4];
  if (version != 0 && (version < '2' || version > '4')) return false;
  if (version == 0) return ReadBlock(data, size, 0, 4, &zone->Block);
  // The first block, of 32-bit times, only for its length: the second
  // header and its 64-bit block follow it.
  std::size_t first = 0;
  if (!BlockLength(data, size, 0, 4, &first) || !ReadBlock(data, size, kHeaderSize + first, 8, &zone->Block))
    return false;
  // The rest of the file: a newline, the footer and a newline.
  const std::size_t end = zone->Block.End;
  const std::string_view rest(reinterpret_cast<const char*>(data) + end, size - end);
  if (rest.size() < 2 || rest.front() != '\n' || rest.back() != '\n') return false;
  const std::string_view footer = rest.substr(1, rest.size() - 2);
  if (footer.find('\n') != std::string_view::npos) return false;
  zone->HasFooter = !footer.empty();
  zone->FooterRead = zone->HasFooter && ParsePosixZone(footer, &zone->Footer);
  return true;
}

bool ZoneLocalTime(const ZoneFileView& zone, int64_t t, struct tm* out) {
  const ZoneBlock& block = zone.Block;
  int64_t offset = 0;
  bool dst = false;
  const uint32_t n = block.TimeCount;
  if (n == 0 || t < TimeAt(block, 0)) {
    // Before the first transition: the first type of standard time, or the
    // first type when all are daylight time.
    uint32_t i = 0;
    while (i < block.TypeCount && TypeAt(block, i)[4] != 0) ++i;
    if (i == block.TypeCount) i = 0;
    offset = static_cast<int32_t>(Be32(TypeAt(block, i)));
    dst = TypeAt(block, i)[4] != 0;
  } else if (t >= TimeAt(block, n - 1) && zone.HasFooter) {
    if (!zone.FooterRead || !FooterOffset(zone.Footer, t, &offset, &dst)) return false;
  } else {
    // The last transition at or before t.
    uint32_t lo = 0, hi = n;
    while (hi - lo > 1) {
      const uint32_t mid = lo + (hi - lo) / 2;
      if (t < TimeAt(block, mid)) hi = mid; else lo = mid;
    }
    const uint8_t* type = TypeAt(block, block.Indexes[lo]);
    offset = static_cast<int32_t>(Be32(type));
    dst = type[4] != 0;
  }
  if (!BrokenDown(t, offset, out)) return false;
  out->tm_isdst = dst ? 1 : 0;
  out->tm_gmtoff = static_cast<long>(offset);
  out->tm_zone = "";
  return true;
}

namespace {

// /etc/localtime as read once; zone_size 0 when it could not be read whole.
constexpr std::size_t kMaxZoneFile = 64 * 1024;
uint8_t zone_file[kMaxZoneFile];
std::size_t zone_size = 0;
bool zone_read = false;

void ReadSystemZone() {
  zone_read = true;
  int fd;
  do {
    fd = open("/etc/localtime", O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return;
  // A file that fills the buffer is taken for one too large for it.
  std::size_t got = 0;
  bool whole = false;
  while (got < kMaxZoneFile) {
    const ssize_t n = read(fd, zone_file + got, kMaxZoneFile - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    if (n == 0) {
      whole = true;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  zone_size = whole ? got : 0;
}

ZoneFileView system_zone;
bool system_zone_usable = false;

}  // namespace

void LocalTime(time_t t, struct tm* out) {
  if (std::getenv("TZ") == nullptr) {
    if (!zone_read) {
      ReadSystemZone();
      system_zone_usable = zone_size > 0 && ReadZoneFile(zone_file, zone_size, &system_zone);
    }
    if (system_zone_usable && ZoneLocalTime(system_zone, t, out)) return;
  }
  localtime_r(&t, out);
}

}  // namespace zunk::linux_impl
