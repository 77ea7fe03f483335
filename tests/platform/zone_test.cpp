// Local time read from zone files by the platform's own code, against the C
// library reading the same file: every zone file of the system at instants
// from 1901 to 2110 and at every change of offset found between them to the
// second; made-up files of each form a footer takes and of the file's other
// corners; files refused, which the C library then reads; and the reading
// of the system's own zone.
#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os/linux.h"
#include "platform/os/zone.h"
#include "tests/common/scoped_env.h"
#include "tests/common/temp_folder.h"

namespace zunk {
namespace {

using namespace linux_impl;

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

std::string Fields(const struct tm& tm) {
  char text[128];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d wday %d yday %d dst %d off %ld",
                tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_wday,
                tm.tm_yday, tm.tm_isdst, static_cast<long>(tm.tm_gmtoff));
  return text;
}

bool SameFields(const struct tm& a, const struct tm& b) {
  return a.tm_sec == b.tm_sec && a.tm_min == b.tm_min && a.tm_hour == b.tm_hour && a.tm_mday == b.tm_mday &&
         a.tm_mon == b.tm_mon && a.tm_year == b.tm_year && a.tm_wday == b.tm_wday && a.tm_yday == b.tm_yday &&
         a.tm_isdst == b.tm_isdst && a.tm_gmtoff == b.tm_gmtoff;
}

// The C library's reading of the file: TZ names it, and tzset reads it.
class CLibraryZone {
 public:
  explicit CLibraryZone(const std::string& path) : tz_("TZ", (":" + path).c_str()) { tzset(); }
  ~CLibraryZone() { tzset(); }
  struct tm At(int64_t t) const {
    struct tm tm {};
    const time_t tt = static_cast<time_t>(t);
    localtime_r(&tt, &tm);
    return tm;
  }

 private:
  test::ScopedEnv tz_;
};

// Mismatches between the two readings of the zone at t; refused counts the
// instants the platform's code would not read.
struct Comparison {
  ZoneFileView Zone;
  bool Read = false;   // the file was taken
  const CLibraryZone* C = nullptr;
  int Refused = 0;
  int Checked = 0;
  std::vector<std::string> Faults;

  // c: the C library's reading of t.
  void At(int64_t t, const struct tm& c) {
    struct tm own {};
    ++Checked;
    if (!Read || !ZoneLocalTime(Zone, t, &own)) {
      ++Refused;
      return;
    }
    if (SameFields(own, c) || Faults.size() >= 5) return;
    Faults.push_back("at " + std::to_string(t) + ": " + Fields(own) + " where the C library has " + Fields(c));
  }
  void At(int64_t t) { At(t, C->At(t)); }
};

// The instants of one sweep: every `step` seconds from `from` to `to`, and
// wherever the C library's offset or daylight flag differs between two of
// them, the second it changes and the seconds either side of it.
void Sweep(Comparison& cmp, int64_t from, int64_t to, int64_t step) {
  struct tm before = cmp.C->At(from);
  cmp.At(from, before);
  for (int64_t t = from + step; t <= to; t += step) {
    const struct tm now = cmp.C->At(t);
    cmp.At(t, now);
    if (now.tm_gmtoff != before.tm_gmtoff || now.tm_isdst != before.tm_isdst) {
      int64_t lo = t - step, hi = t;   // the change lies in (lo, hi]
      while (hi - lo > 1) {
        const int64_t mid = lo + (hi - lo) / 2;
        const struct tm m = cmp.C->At(mid);
        if (m.tm_gmtoff == before.tm_gmtoff && m.tm_isdst == before.tm_isdst) lo = mid; else hi = mid;
      }
      for (int64_t d = -1; d <= 1; ++d) cmp.At(hi + d);
    }
    before = now;
  }
}

constexpr int64_t kYear1901 = -2147483648LL;
constexpr int64_t kYear2110 = 4417977600LL;
constexpr int64_t kTwentyDays = 20 * 86400;

bool HasLeapSeconds(const std::string& bytes) {
  // The leap count of the first header; a file with leap seconds has them
  // in both blocks.
  const auto* p = Bytes(bytes) + 28;
  return (p[0] | p[1] | p[2] | p[3]) != 0;
}

TEST(ZoneFile, EveryZoneOfTheSystemReadsAsTheCLibraryReadsIt) {
  const std::filesystem::path root = "/usr/share/zoneinfo";
  if (!std::filesystem::is_directory(root)) GTEST_SKIP() << "no zone files on this system";
  std::set<std::string> seen;
  int zones = 0, leap_zones = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::string bytes = ReadBytes(entry.path());
    if (bytes.size() < 44 || bytes.compare(0, 4, "TZif") != 0 || !seen.insert(bytes).second) continue;
    SCOPED_TRACE(entry.path().string());
    CLibraryZone c(entry.path());
    Comparison cmp;
    cmp.Read = ReadZoneFile(Bytes(bytes), bytes.size(), &cmp.Zone);
    cmp.C = &c;
    if (HasLeapSeconds(bytes)) {
      // Left to the C library whole.
      ++leap_zones;
      cmp.At(0);
      cmp.At(1700000000);
      EXPECT_EQ(cmp.Refused, cmp.Checked);
      continue;
    }
    ++zones;
    Sweep(cmp, kYear1901, kYear2110, kTwentyDays);
    cmp.At(kYear1901 - 1);
    cmp.At(-6000000000LL);   // 1779, before any zone's first change
    EXPECT_EQ(cmp.Refused, 0);
    for (const std::string& f : cmp.Faults) ADD_FAILURE() << f;
  }
  EXPECT_GT(zones, 100) << "the zone files were not found";
  (void)leap_zones;
}

// A zone file in the second version's form: the 32-bit block holds nothing
// but what the counts need, the 64-bit block the transitions.
struct ZoneSpec {
  std::vector<int64_t> Times;
  std::vector<uint8_t> Indexes;
  std::vector<std::pair<int32_t, bool>> Types;   // offset east of UT, daylight time
  std::string Footer;
  char Version = '2';
  int LeapCount = 0;
};

void PutBe32(std::string& s, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>(v >> shift & 0xFF));
}

void PutBe64(std::string& s, int64_t v) {
  PutBe32(s, static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
  PutBe32(s, static_cast<uint32_t>(v));
}

std::string Block(const ZoneSpec& z, int width) {
  std::string s = "TZif";
  s.push_back(z.Version == '0' ? '\0' : z.Version);
  s.append(15, '\0');
  const uint32_t types = static_cast<uint32_t>(z.Types.size());
  for (uint32_t count : {types, types, static_cast<uint32_t>(z.LeapCount), static_cast<uint32_t>(z.Times.size()),
                         types, 4u})
    PutBe32(s, count);
  for (int64_t t : z.Times) {
    if (width == 8) PutBe64(s, t); else PutBe32(s, static_cast<uint32_t>(t));
  }
  for (uint8_t i : z.Indexes) s.push_back(static_cast<char>(i));
  for (const auto& [offset, dst] : z.Types) {
    PutBe32(s, static_cast<uint32_t>(offset));
    s.push_back(dst ? 1 : 0);
    s.push_back(0);
  }
  s.append("ZZZ", 4);
  for (int i = 0; i < z.LeapCount; ++i) {
    if (width == 8) PutBe64(s, 78796800); else PutBe32(s, 78796800);
    PutBe32(s, 1);
  }
  s.append(types, '\0');   // standard/wall
  s.append(types, '\0');   // UT/local
  return s;
}

std::string ZoneBytes(const ZoneSpec& z) {
  if (z.Version == '0') return Block(z, 4);
  return Block(z, 4) + Block(z, 8) + "\n" + z.Footer + "\n";
}

TEST(ZoneFile, EachFormOfTheFileReadsAsTheCLibraryReadsIt) {
  test::TempFolder dir;
  // A file whose transitions stop in 2001: after them the footer alone
  // gives the time, as in the files written without the years it covers.
  auto slim = [](const char* footer, int32_t std_offset, int32_t dst_offset) {
    ZoneSpec z;
    z.Times = {946684800, 978307200};   // 2000-01-01, 2001-01-01
    z.Indexes = {1, 0};
    z.Types = {{std_offset, false}, {dst_offset, true}};
    z.Footer = footer;
    return z;
  };
  struct Case {
    const char* Name;
    ZoneSpec Zone;
  };
  const std::vector<Case> cases = {
      {"month rules at the default hour", slim("EST5EDT,M3.2.0,M11.1.0", -18000, -14400)},
      {"a fifth week that is the last", slim("CET-1CEST,M3.5.0,M10.5.0/3", 3600, 7200)},
      {"the southern hemisphere, half an hour", slim("<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", 37800, 39600)},
      {"negative change times", slim("<-02>2<-01>,M3.5.0/-1,M10.5.0/0", -7200, -3600)},
      {"days counted without and with February 29", slim("XXX3YYY,J60/2,300/25", -10800, -7200)},
      {"daylight time all year", slim("EST5EDT,0/0,J365/25", -18000, -14400)},
      {"change hours of three digits", slim("<+04>-4<+05>,M3.1.0/100,M10.5.0/-100", 14400, 18000)},
      {"seconds in the offsets", slim("LMT-0:30:45MMT-1:30:45,M4.1.0/1:02:03,M9.2.6", 1845, 5445)},
      {"no daylight time", slim("<+0545>-5:45", 20700, 20700)},
      {"before the first transition, the first type of standard time", [] {
         ZoneSpec z;
         z.Times = {0};
         z.Indexes = {2};
         z.Types = {{7200, true}, {3600, false}, {0, false}};
         z.Footer = "UTC0";
         return z;
       }()},
      {"no transitions, every type daylight time", [] {
         ZoneSpec z;
         z.Types = {{7200, true}, {3600, true}};
         z.Footer = "";
         return z;
       }()},
      {"the first version, 32-bit times only", [] {
         ZoneSpec z;
         z.Version = '0';
         z.Times = {-2000000000, 0, 1000000000};
         z.Indexes = {1, 2, 0};
         z.Types = {{-3600, false}, {0, false}, {3600, true}};
         return z;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string bytes = ZoneBytes(c.Zone);
    const std::string path = dir.Path + "/zone" + std::to_string(&c - cases.data());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    CLibraryZone lib(path);
    Comparison cmp;
    cmp.Read = ReadZoneFile(Bytes(bytes), bytes.size(), &cmp.Zone);
    cmp.C = &lib;
    Sweep(cmp, kYear1901, kYear2110, kTwentyDays);
    EXPECT_EQ(cmp.Refused, 0);
    for (const std::string& f : cmp.Faults) ADD_FAILURE() << f;
  }
}

TEST(ZoneFile, AFileNotReadExactlyIsLeftToTheCLibrary) {
  ZoneSpec good;
  good.Times = {0, 1000000};
  good.Indexes = {1, 0};
  good.Types = {{0, false}, {3600, true}};
  good.Footer = "UTC0";
  const std::string bytes = ZoneBytes(good);
  // Read whole, when nothing is changed in it.
  auto reads = [](const std::string& b, int64_t t, struct tm* out) {
    ZoneFileView zone;
    return ReadZoneFile(Bytes(b), b.size(), &zone) && ZoneLocalTime(zone, t, out);
  };
  struct tm tm {};
  ASSERT_TRUE(reads(bytes, 500000, &tm));
  EXPECT_EQ(tm.tm_gmtoff, 3600);
  struct Case {
    const char* Name;
    std::string Bytes;
  };
  auto with = [&](auto change) {
    ZoneSpec z = good;
    change(z);
    return ZoneBytes(z);
  };
  const std::vector<Case> cases = {
      {"leap seconds", with([](ZoneSpec& z) { z.LeapCount = 1; })},
      {"a type index past the types", with([](ZoneSpec& z) { z.Indexes[1] = 2; })},
      {"transitions out of order", with([](ZoneSpec& z) { z.Times = {1000000, 0}; })},
      {"a version the format does not have", with([](ZoneSpec& z) { z.Version = '1'; })},
      {"daylight time without its rules", with([](ZoneSpec& z) { z.Footer = "EST5EDT"; })},
      {"a rule missing", with([](ZoneSpec& z) { z.Footer = "EST5EDT,M3.2.0"; })},
      {"something after the rules", with([](ZoneSpec& z) { z.Footer = "EST5EDT,M3.2.0,M11.1.0x"; })},
      {"a week past the fifth", with([](ZoneSpec& z) { z.Footer = "EST5EDT,M3.6.0,M11.1.0"; })},
      {"a name of two letters", with([](ZoneSpec& z) { z.Footer = "ES5"; })},
      {"the footer without its last newline", bytes.substr(0, bytes.size() - 1)},
      {"the second block cut short", bytes.substr(0, 44 + 8 + 2 + 12 + 4 + 4 + 44 + 10)},
      {"no magic", "TZix" + bytes.substr(4)},
      {"an empty file", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    struct tm out {};
    // Beyond the last transition, where the footer counts.
    EXPECT_FALSE(reads(c.Bytes, 2000000, &out));
  }
}

TEST(ZoneFile, TheSystemZoneIsReadWhenTzIsNotSet) {
  struct Case {
    const char* Name;
    const char* Tz;   // nullptr: not set
  };
  const std::vector<Case> cases = {{"TZ not set", nullptr}, {"TZ set", "ZNK-5:30"}, {"TZ empty", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    test::ScopedEnv tz("TZ", c.Tz);
    tzset();
    for (int64_t t : {int64_t{0}, int64_t{1700000000}, int64_t{1720000000}, static_cast<int64_t>(time(nullptr))}) {
      struct tm own {}, lib {};
      const time_t tt = static_cast<time_t>(t);
      LocalTime(tt, &own);
      localtime_r(&tt, &lib);
      EXPECT_EQ(Fields(own), Fields(lib)) << t;
    }
  }
  tzset();
}

}  // namespace
}  // namespace zunk
