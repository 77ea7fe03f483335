// Texts the door's tests type and expect back.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "door/door_run.h"

namespace zunk::test {

// A screen row as ConRowText gives it: the text, then blanks to column 80.
inline std::string Padded(const std::string& text) { return text + std::string(80 - text.size(), ' '); }

// The outcome texts of the posting, one of which shows that it ran.
inline bool Posted(const Screen& s) {
  return s.Text(29, 10, 23) == "Message Has Been Saved." || s.Text(33, 10, 16) == "Message Aborted!";
}

// n letters without a blank, cycling through the alphabet from first.
inline std::string Letters(int n, char first = 'a') {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + (first - 'a' + i) % 26));
  return s;
}

// The brag line as the temporary file holds it after a save: three line
// ends, then its three lines, each within 76 characters.
inline void ExpectBragLine(const std::string& tail) {
  const std::string first = "         \\LG   Zunkamatic (ZUNK) v.4.95 Beta\\NO\r\n";
  ASSERT_GE(tail.size(), 6 + first.size());
  EXPECT_EQ(tail.substr(0, 6), "\r\n\r\n\r\n");
  EXPECT_EQ(tail.substr(6, first.size()), first);
  std::string rest = tail.substr(6 + first.size());
  std::size_t end2 = rest.find("\r\n");
  ASSERT_NE(end2, std::string::npos);
  std::string line2 = rest.substr(0, end2);
  std::string line3 = rest.substr(end2 + 2);
  ASSERT_GE(line3.size(), 2u);
  EXPECT_EQ(line3.substr(line3.size() - 2), "\r\n");
  line3.resize(line3.size() - 2);
  EXPECT_EQ(line3.find("\r\n"), std::string::npos);
  EXPECT_EQ(line2.substr(0, 17), std::string(14, ' ') + "\\YE");
  EXPECT_EQ(line3.substr(0, 15), std::string(12, ' ') + "\\LB");
  for (const std::string& l : {line2, line3}) {
    EXPECT_GT(l.size(), 23u);
    EXPECT_LE(l.size(), 76u);
    EXPECT_EQ(l.substr(l.size() - 3), "\\NO");
  }
}

}  // namespace zunk::test
