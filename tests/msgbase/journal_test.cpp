// The journal's own layout: a journal that an earlier build of this program
// left behind is still one, and its sum is the one every build computes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "msgbase/journal.h"
#include "platform/types.h"

namespace zunk {
namespace {

uint64_t Word(const uint8_t* p) { return GetLE32u(p) | uint64_t{GetLE32u(p + 4)} << 32; }

// The sum as it was first written: one word of each lane a step, then the
// bytes left over one at a time.
uint32_t PlainSum(const uint8_t* p, std::size_t n) {
  uint64_t a0 = 1, b0 = 0, a1 = 7, b1 = 0;
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    a0 += Word(p + i);
    b0 += a0;
    a1 += Word(p + i + 8);
    b1 += a1;
  }
  for (; i < n; ++i) {
    a0 += p[i];
    b0 += a0;
  }
  uint64_t h = (a0 ^ (b0 << 1) ^ (a1 << 3) ^ (b1 << 5) ^ n) * 0x9E3779B97F4A7C15ull;
  return static_cast<uint32_t>(h ^ (h >> 32));
}

// A journal of one stretch of .HDR (100 bytes at 140, before and after), as
// an earlier build wrote it, its sum as that build computed it: the sum is
// part of the file, not of the program.
std::vector<uint8_t> EarlierJournal() {
  std::vector<uint8_t> b(257);
  std::memcpy(b.data(), "ZUNKJNL1", 8);
  PutLE32(b.data() + 8, uint32_t{257});
  PutLE32(b.data() + 12, uint32_t{0xA7477709u});
  PutLE32(b.data() + 16, uint32_t{1});
  const int32_t sizes[6] = {9000, 9000, -1, -1, -1, -1};
  for (int i = 0; i < 6; ++i) PutLE32(b.data() + 20 + 4 * i, sizes[i]);
  b[44] = 0;
  PutLE32(b.data() + 45, int32_t{140});
  PutLE32(b.data() + 49, uint32_t{100});
  PutLE32(b.data() + 53, uint32_t{100});
  for (int i = 0; i < 100; ++i) b[57 + i] = static_cast<uint8_t>('a' + i % 26);
  for (int i = 0; i < 100; ++i) b[157 + i] = static_cast<uint8_t>(i * 37 + 11);
  return b;
}

TEST(JournalLayout, AJournalOfAnEarlierBuildIsStillOne) {
  const std::vector<uint8_t> bytes = EarlierJournal();
  Journal journal;
  ASSERT_TRUE(DecodeJournal(bytes, journal));
  EXPECT_EQ(journal.OriginalSize[0], 9000);
  EXPECT_EQ(journal.NewSize[0], 9000);
  EXPECT_EQ(journal.OriginalSize[1], -1);
  ASSERT_EQ(journal.Runs.size(), 1u);
  EXPECT_EQ(journal.Runs[0].File, 0);
  EXPECT_EQ(journal.Runs[0].Offset, 140);
  ASSERT_EQ(journal.Runs[0].Before.size(), 100u);
  ASSERT_EQ(journal.Runs[0].After.size(), 100u);
  EXPECT_EQ(journal.Runs[0].Before[27], 'b');
  EXPECT_EQ(journal.Runs[0].After[99], static_cast<uint8_t>(99 * 37 + 11));
}

// The sum's fold shifts out the top three bits of every second word (see
// Checksum); a low and a middle bit of every byte it sees.
TEST(JournalLayout, AnyByteChangedOrCutAwayMakesItNoJournal) {
  const std::vector<uint8_t> good = EarlierJournal();
  Journal journal;
  for (std::size_t at = 0; at < good.size(); ++at) {
    for (uint8_t flip : {uint8_t{0x01}, uint8_t{0x10}}) {
      std::vector<uint8_t> bytes = good;
      bytes[at] ^= flip;
      EXPECT_FALSE(DecodeJournal(bytes, journal)) << "byte " << at << " changed by " << int{flip};
    }
  }
  for (std::size_t length = 0; length < good.size(); ++length) {
    const std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length));
    EXPECT_FALSE(DecodeJournal(cut, journal)) << "cut to " << length << " bytes";
  }
}

// Every length up to several blocks of the wide steps and past them, from
// every alignment, with bytes that carry out of each word (all ones) and
// random ones.
TEST(JournalLayout, TheSumIsTheSameAtEveryLengthAndAlignment) {
  std::mt19937 random(20270101);
  std::vector<uint8_t> noise(70000 + 16);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
  std::vector<uint8_t> ones(400 + 16, 0xFF);
  for (const std::vector<uint8_t>* source : {&noise, &ones}) {
    for (std::size_t start = 0; start < 8; ++start) {
      for (std::size_t n = 0; n <= 400; ++n) {
        ASSERT_EQ(JournalChecksum(source->data() + start, n), PlainSum(source->data() + start, n))
            << (source == &ones ? "ones" : "noise") << ", from " << start << ", " << n << " bytes";
      }
    }
  }
  EXPECT_EQ(JournalChecksum(noise.data() + 3, 70000), PlainSum(noise.data() + 3, 70000));
}

}  // namespace
}  // namespace zunk
