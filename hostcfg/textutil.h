// Small shared operations: minimum and maximum, upper-casing and trimming a
// counted string in place, the order of the host's name trees, and the packed
// date and time of message headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/types.h"

namespace zunk {

// PackedDate: year mod 100, month, day. PackedTime: hour, minute.
struct PackedDate {
  uint8_t Year = 0;
  uint8_t Month = 0;
  uint8_t Day = 0;
};
struct PackedTime {
  uint8_t Hour = 0;
  uint8_t Minute = 0;
};

int16_t MinOf(int16_t a, int16_t b);

// The value of a hexadecimal digit of either case, -1 for any other character.
inline int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
int16_t MaxOf(int16_t a, int16_t b);

// ASCII letters upper-cased, every other byte as it is: the host compares
// names so, whatever the code page.
std::string UpperAscii(std::string_view text);

template <std::size_t N>
void UpperCaseInPlace(CountedString<N>& text) {
  for (std::size_t i = 0; i < text.Length; ++i)
    if (text.Chars[i] >= 'a' && text.Chars[i] <= 'z') text.Chars[i] = static_cast<uint8_t>(text.Chars[i] - 32);
}

template <std::size_t N>
void TrimSpaces(CountedString<N>& text) {
  std::size_t start = 0;
  while (start < text.Length && text.Chars[start] == ' ') ++start;
  std::size_t end = text.Length;
  while (end > start && text.Chars[end - 1] == ' ') --end;
  std::size_t n = end - start;
  for (std::size_t i = 0; i < n; ++i) text.Chars[i] = text.Chars[start + i];
  text.Length = static_cast<uint8_t>(n);
}

// The order of the host's trees keyed by name (the directory files, the
// member file): the counted strings of capacity characters stored at a and
// b, byte by byte as unsigned numbers, a name before every longer name that
// it begins. 0 when a comes first, 1 for the same name, 2 when a comes after.
// A length byte above the capacity counts as the capacity.
uint8_t CompareStoredNames(const uint8_t* a, const uint8_t* b, std::size_t capacity);

void TodayPacked(PackedDate& date);
void NowPacked(PackedTime& time);

// The years a PackedDate holds without ambiguity: the host reads its two
// digits as 1980 to 2079.
inline constexpr int FirstStorableYear = 1980;
inline constexpr int LastStorableYear = 2079;
inline bool StorableYear(int year) { return year >= FirstStorableYear && year <= LastStorableYear; }
// The packed forms of a date and a time of day.
void PackStamp(const ClockDate& date, const ClockTime& time, PackedDate& packedDate,
               PackedTime& packedTime);

}  // namespace zunk
