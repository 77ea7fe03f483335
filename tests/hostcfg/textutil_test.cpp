// The text and date utilities of the host configuration layer.
#include "hostcfg/textutil.h"
#include "common/fake_platform.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostcfg/install.h"
#include "hostcfg/subboard.h"
#include "platform/platform.h"

namespace zunk {
namespace {

ClockDate fake_date;
ClockTime fake_time;

std::string Upper(std::string text) {
  CountedString<20> s;
  s.Assign(text);
  UpperCaseInPlace(s);
  return s.Str();
}

std::string Trim(std::string text) {
  CountedString<20> s;
  s.Assign(text);
  TrimSpaces(s);
  return s.Str();
}

std::string Today(uint16_t year, uint8_t month, uint8_t day) {
  fake_date = {year, month, day};
  PackedDate d;
  TodayPacked(d);
  return std::to_string(d.Year) + " " + std::to_string(d.Month) + " " + std::to_string(d.Day);
}

std::string Now(uint8_t hour, uint8_t minute, uint8_t second, uint8_t hundredths) {
  fake_time = {hour, minute, second, hundredths};
  PackedTime t;
  NowPacked(t);
  return std::to_string(t.Hour) + " " + std::to_string(t.Minute);
}

TEST(TextUtil, EdgeCases) {
  test::ScopedFakePlatform guard({.Date = &fake_date, .Time = &fake_time});

  struct Case {
    const char* Name;
    std::string (*Run)();
    std::string Expected;
  } cases[] = {
      {"MinOf -1 1", [] { return std::to_string(MinOf(-1, 1)); }, "-1"},
      {"MinOf 1 -1", [] { return std::to_string(MinOf(1, -1)); }, "-1"},
      {"MaxOf largest smallest", [] { return std::to_string(MaxOf(32767, -32768)); }, "32767"},
      {"MaxOf smallest largest", [] { return std::to_string(MaxOf(-32768, 32767)); }, "32767"},
      {"MaxOf equal", [] { return std::to_string(MaxOf(-7, -7)); }, "-7"},
      {"upper-case mail", [] { return Upper("mail"); }, "MAIL"},
      {"upper-case leaves digits, punctuation and codes 128 to 255",
       [] { return Upper("a1`{@z\x80\x84\xE1\xFF"); }, "A1`{@Z\x80\x84\xE1\xFF"},
      {"upper-case leaves the bytes behind the text",
       [] {
         CountedString<4> s;
         s.Assign("abcd");
         s.Length = 2;
         UpperCaseInPlace(s);
         return std::string(reinterpret_cast<const char*>(s.Chars.data()), 4) + "/" +
                std::to_string(s.Length);
       },
       "ABcd/2"},
      {"trim spaces round MAIL", [] { return Trim("  MAIL  "); }, "MAIL"},
      {"trim spaces only", [] { return Trim("    "); }, ""},
      {"trim empty", [] { return Trim(""); }, ""},
      {"trim keeps inner spaces", [] { return Trim(" A B "); }, "A B"},
      {"trim keeps tabs", [] { return Trim("\t MAIL \t "); }, "\t MAIL \t"},
      {"today 1 January 2000", [] { return Today(2000, 1, 1); }, "0 1 1"},
      {"today 31 December 1999", [] { return Today(1999, 12, 31); }, "99 12 31"},
      {"now 23:59:59.99", [] { return Now(23, 59, 59, 99); }, "23 59"},
      {"now midnight", [] { return Now(0, 0, 0, 0); }, "0 0"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    EXPECT_EQ(k.Run(), k.Expected);
  }
}

// The directory files' tree order: the name field's counted string alone,
// byte by byte, a damaged length byte read as the field's capacity.
TEST(TreeNameOrder, DirectoryNamesCompareByUnsignedBytesWithinTheirField) {
  struct Case {
    const char* Name;
    std::string Key, Node;   // the length byte and the characters
    uint8_t Result;
  };
  const std::vector<Case> cases = {
      {"same", "\x04MAIL", "\x04MAIL", 1},
      {"a name before the longer one it begins", "\x03MAI", "\x04MAIL", 0},
      {"bytes unsigned", "\x01\x80", "\x01z", 2},
      {"empty before any", std::string(1, '\0'), "\x01A", 0},
      {"length 200 counts as 8", "\xC8" "ABCDEFGH", "\x08" "ABCDEFGH", 1},
      {"length 9 counts as 8", "\x09" "ABCDEFGH", "\x08" "ABCDEFGH", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    uint8_t key[DirDirectoryAt + 2] = {};
    uint8_t node[DirDirectoryAt + 2] = {};
    std::copy(c.Key.begin(), c.Key.end(), key + DirNameAt);
    std::copy(c.Node.begin(), c.Node.end(), node + DirNameAt);
    key[DirDirectoryAt] = 'Z';   // the next field, beyond the name's 8 characters
    key[DirDirectoryAt + 1] = 'Z';
    EXPECT_EQ(CompareDirectoryNames(key, node), c.Result);
  }
}

}  // namespace
}  // namespace zunk
