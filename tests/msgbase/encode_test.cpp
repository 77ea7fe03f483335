// The stored form of a line: every worked case of the format, and the
// reverse for the sysop's tool checked by round trips.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "msgbase/encode.h"

namespace zunk {
namespace {

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

std::string Hex(std::string_view s) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string Encode(const std::string& text) {
  TextLine line;
  line.Assign(text);
  EncodeLine(line);
  return line.Str();
}

struct EncodeCase {
  const char* Name;
  std::string Input;
  std::string Stored;
};

TEST(EncodeLine, StoredForms) {
  const std::vector<EncodeCase> cases = {
      {"worked example", "the cat and the dog", Bytes({0x06, 0x1C, 0xE3, 0x12, 0x9E, 0x9C, 0xE4, 0x6F, 0x67})},
      {"empty line", "", ""},
      {"nothing to do", "xyz", "xyz"},
      {"four equal bytes end the line", "aaaa", "aaaa"},
      {"run starts after length - 4", "xaaaa", "xaaaa"},
      {"run of four", "aaaab", Bytes({0x01, 0x04, 0x61, 0x62})},
      {"run of five at the end", "xaaaaa", Bytes({0x78, 0x01, 0x05, 0x61})},
      {"run of 13 stored as 0", "Note: " + std::string(13, '='),
       Bytes({0x06, 0x4E, 0x6F, 0x09, 0x3A, 0x81, 0x00, 0x3D})},
      {"three letters before two", "thing", Bytes({0x04, 0x03, 0x1F})},
      {"final space stays", "ab ", "ab "},
      {"two spaces", "a  b", Bytes({0x02, 0x61, 0xA0, 0x62})},
      {"three spaces", "a   b", Bytes({0x02, 0x61, 0xA0, 0xE2})},
      {"four spaces are a run", "a    b", Bytes({0x02, 0x61, 0x01, 0x04, 0xE2})},
      {"count byte 32 folds", std::string(32, '-'), Bytes({0x02, 0x01, 0xAD})},
      {"run of 32 spaces", "x" + std::string(32, ' ') + "y", Bytes({0x02, 0x78, 0x01, 0xA0, 0x79})},
      {"a byte above 127 stops folding only", "the \x80 cat", Bytes({0x04, 0x1C, 0x20, 0x80, 0x20, 0x63, 0x12})},
      {"a code byte stops the dictionary only", "\x03the  cat",
       Bytes({0x02, 0x03, 0x74, 0x68, 0x65, 0xA0, 0x63, 0x61, 0x74})},
      {"CR is two capitals", "CR", Bytes({0x04, 0x0F})},
      {"higher code first among equals", "sandy", Bytes({0x04, 0x73, 0x1E, 0x79})},
      {"255 equal bytes", std::string(255, 'a'), Bytes({0x01, 0xFF, 0x61})},
      // The fold only drops the folded spaces: a 2 of the line stays and the
      // length drops by one.
      {"a byte 2 already in the line", Bytes({0x61, 0x02, 0x20, 0x62}), Bytes({0x02, 0x61, 0x02, 0xE2})},
      {"a byte 2 and no space", Bytes({0x61, 0x02, 0x62}), Bytes({0x61, 0x02, 0x62})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Hex(Encode(c.Input)), Hex(c.Stored));
  }
}

TEST(EncodeLine, LongLineStaysWithinItsPositions) {
  // 255 bytes of text with runs at the very end and a space as the last byte.
  std::string text;
  while (text.size() < 240) text += "the quick brown fox ";
  text.resize(240);
  text += std::string(14, 'z') + " ";
  ASSERT_EQ(text.size(), 255u);
  const std::string stored = Encode(text);
  EXPECT_LT(stored.size(), text.size());
  EXPECT_EQ(stored.back(), ' ');   // the last space is never folded
  std::string back;
  EXPECT_TRUE(DecodeLine(stored, back));
  EXPECT_EQ(back, text);
}

// Lines as people type them: words, runs of one character (spaces too),
// punctuation, at every length up to 255.
std::string RandomLine(std::mt19937& rng, std::size_t maxLength) {
  static const std::vector<std::string> words = {
      "the", "and", "you", "thing", "nothing", "there", "CR", "CRT", "ending", "sitting", "to", "or",
      "ice", "tea", "les", "is", "at", "out", "seed", "color", "enter", "hello", "I", "a", "X", "!",
      ".", "--", "Ok", "1234", "tilde~", "{}"};
  std::uniform_int_distribution<std::size_t> lengthOf(0, maxLength);
  std::uniform_int_distribution<int> kind(0, 9);
  std::uniform_int_distribution<int> printable(32, 126);
  std::uniform_int_distribution<std::size_t> runLength(1, 40);
  std::uniform_int_distribution<std::size_t> word(0, words.size() - 1);
  const std::size_t target = lengthOf(rng);
  std::string line;
  while (line.size() < target) {
    const int k = kind(rng);
    if (k < 5) {
      line += words[word(rng)];
      line += ' ';
    } else if (k < 7) {
      line += std::string(runLength(rng), k == 5 ? ' ' : static_cast<char>(printable(rng)));
    } else {
      line += static_cast<char>(printable(rng));
    }
  }
  line.resize(target);
  return line;
}

TEST(DecodeLine, ReversesEveryLineTheDoorCanWrite) {
  // Lines below 128 bytes (the door's are at most 76) come back exactly.
  std::mt19937 rng(20260315);
  for (int i = 0; i < 20000; ++i) {
    const std::string text = RandomLine(rng, 127);
    const std::string stored = Encode(text);
    std::string back;
    ASSERT_TRUE(DecodeLine(stored, back)) << Hex(text);
    ASSERT_EQ(back, text) << Hex(stored);
  }
}

TEST(DecodeLine, LongLinesComeBackExactly) {
  std::mt19937 rng(7);
  for (int i = 0; i < 5000; ++i) {
    const std::string text = RandomLine(rng, 255);
    const std::string stored = Encode(text);
    std::string back;
    ASSERT_TRUE(DecodeLine(stored, back)) << Hex(text);
    ASSERT_EQ(back, text) << Hex(stored);
  }
  // Without a folded space a long run has one reading only.
  const std::string alone = "q" + std::string(200, '#') + "w";
  std::string back;
  EXPECT_TRUE(DecodeLine(Encode(alone), back));
  EXPECT_EQ(back, alone);
}

// In a line whose spaces are folded, 01h followed by a byte y of 128 or more
// reads as a run of y bytes or as a run of 32 bytes y - 128 whose count byte
// was folded. Only where both are lines of text (y from 160 to 254) is the
// long run stored as shorter runs; everywhere else the host's form stands,
// and a run of 32 control bytes gives way instead.
TEST(EncodeLine, LongRunInAFoldedLineReadsBackExactly) {
  const std::vector<EncodeCase> cases = {
      // Two readings of text: split.
      {"200 and two spaces", std::string(200, 'x') + "  ",
       Bytes({0x02, 0x01, 0x64, 0x78, 0x01, 0x64, 0x78, 0xA0})},
      {"the run of 32 it was confused with", std::string(32, 'H') + "x  ",
       Bytes({0x02, 0x01, 0xC8, 0x78, 0xA0})},
      {"160 after a space", "x" + std::string(160, 'y') + " z",
       Bytes({0x02, 0x78, 0x01, 0x64, 0x79, 0x01, 0x3C, 0x79, 0xFA})},
      {"the rest would be 32", "a b" + std::string(232, 'y'),
       Bytes({0x02, 0x61, 0xE2, 0x01, 0x64, 0x79, 0x01, 0x63, 0x79, 0x01, 0x21, 0x79})},
      {"three runs", "a b" + std::string(250, 'x'),
       Bytes({0x02, 0x61, 0xE2, 0x01, 0x64, 0x78, 0x01, 0x64, 0x78, 0x01, 0x32, 0x78})},
      {"a run of spaces folds into the next run", "a" + std::string(200, ' ') + "b",
       Bytes({0x02, 0x61, 0x01, 0x64, 0x81, 0x64, 0xE2})},
      {"252 before a fold", std::string(252, 'q') + " x",
       Bytes({0x02, 0x01, 0x64, 0x71, 0x01, 0x64, 0x71, 0x01, 0x34, 0x71, 0xF8})},
      // One reading of text: the host's form, byte for byte.
      {"128 and two spaces", std::string(128, 'z') + "  ", Bytes({0x02, 0x01, 0x80, 0x7A, 0xA0})},
      {"128 before a folded space", std::string(128, '=') + " ?", Bytes({0x02, 0x01, 0x80, 0x3D, 0xBF})},
      {"159", "a b" + std::string(159, 'y'), Bytes({0x02, 0x61, 0xE2, 0x01, 0x9F, 0x79})},
      {"132 behind a fold", "a b" + std::string(132, 'y'), Bytes({0x02, 0x61, 0xE2, 0x01, 0x84, 0x79})},
      {"150 and a folded space", std::string(150, 'k') + " m", Bytes({0x02, 0x01, 0x96, 0x6B, 0xED})},
      {"255 equal bytes", std::string(255, 'a'), Bytes({0x01, 0xFF, 0x61})},
      {"no fold", std::string(200, 'x') + " ", Bytes({0x01, 0xC8, 0x78, 0x20})},
      {"a byte above 127", "a b\x80" + std::string(200, 'x'), Bytes({0x61, 0x20, 0x62, 0x80, 0x01, 0xC8, 0x78})},
      {"32 control bytes at the end", "a b" + std::string(32, '\x07'), Bytes({0x02, 0x61, 0xE2, 0x01, 0x87})},
      // A run of 32 control bytes before another byte would read as 128 to
      // 159 of that byte: 31 and one more.
      {"32 NULs before text", std::string(32, '\0') + "z  ",
       Bytes({0x02, 0x01, 0x1F, 0x00, 0x00, 0x7A, 0xA0})},
      {"32 DELs before a fold", std::string(32, '\x7F') + " x", Bytes({0x02, 0x01, 0x1F, 0x7F, 0x7F, 0xF8})},
      {"two of them and a long run", std::string(32, '\x10') + "-" + std::string(32, '\x11') + "-" +
                                         std::string(150, 'w') + " .",
       Bytes({0x02, 0x01, 0x1F, 0x10, 0x10, 0x2D, 0x01, 0x1F, 0x11, 0x11, 0x2D, 0x01, 0x96, 0x77, 0xAE})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string stored = Encode(c.Input);
    EXPECT_EQ(Hex(stored), Hex(c.Stored));
    std::string back;
    EXPECT_TRUE(ReadStoredLine(stored, back));
    EXPECT_EQ(Hex(back), Hex(c.Input));
    EXPECT_TRUE(LineStoresExactly(c.Input, true));
  }
}

// The proof that the host's form is kept only where it has one reading: for
// every byte y of 128 or more and every line shape around 01 y, the lines of
// text whose host form the stored bytes are, found by reading each place both
// ways. Where two lines of text share it the stored form is another; where
// one does, it is the host's.
TEST(EncodeLine, KeepsTheHostsFormExactlyWhereOneLineOfTextHasIt) {
  int kept = 0, split = 0;
  for (int y = 128; y <= 255; ++y) {
    for (const std::string tail : {"  ", " x", "x y"}) {
      SCOPED_TRACE(std::to_string(y) + " then \"" + tail + "\"");
      const std::string text = std::string(static_cast<std::size_t>(y), 'z') + tail;
      if (text.size() > 255) continue;
      const std::string run = Bytes({0x01, y, 'z'});
      TextLine line;
      line.Assign(text);
      EncodeLine(line);
      // The other line of that host form: 32 bytes y - 128, then the run's
      // byte and the tail.
      const char other = static_cast<char>(y - 128);
      const bool twoLines = other >= 32 && other <= 126;
      if (twoLines) {
        ++split;
        EXPECT_EQ(line.View().find(run.substr(0, 2)), std::string_view::npos) << Hex(line.View());
        const std::string alias = std::string(32, other) + "z" + tail;
        TextLine aliased;
        aliased.Assign(alias);
        EncodeLine(aliased);
        std::string back;
        ASSERT_TRUE(ReadStoredLine(aliased.View(), back));
        EXPECT_EQ(Hex(back), Hex(alias));
      } else {
        ++kept;
        EXPECT_EQ(Hex(line.View().substr(1, 3)), Hex(run));
      }
      std::string back;
      ASSERT_TRUE(ReadStoredLine(line.View(), back));
      EXPECT_EQ(back, text);
    }
  }
  EXPECT_GT(kept, 0);
  EXPECT_GT(split, 0);
}

TEST(EncodeLine, EveryLineThatStoresExactlyReadsBack) {
  // Any bytes at all, with long runs of a few of them, spaces among them.
  std::mt19937 rng(88);
  const std::string alphabet = std::string("  \x01\x02\x04\x06\x0D\x1F\x7F\x80\xFF") + "thingCRaesd";
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> kind(0, 5);
  std::uniform_int_distribution<std::size_t> runLength(1, 255);
  std::uniform_int_distribution<int> anyByte(0, 255);
  int stored = 0;
  for (int i = 0; i < 40000; ++i) {
    std::string text;
    const std::size_t target = runLength(rng);
    while (text.size() < target) {
      const int k = kind(rng);
      if (k == 0) text += std::string(runLength(rng), alphabet[pick(rng)]);
      else if (k == 1) text += static_cast<char>(anyByte(rng));
      else text += alphabet[pick(rng)];
    }
    text.resize(target);
    if (!LineStoresExactly(text, true)) continue;
    ++stored;
    const std::string form = Encode(text);
    ASSERT_LE(form.size(), text.size()) << Hex(text);
    std::string back;
    ASSERT_TRUE(ReadStoredLine(form, back)) << Hex(text);
    ASSERT_EQ(Hex(back), Hex(text)) << Hex(form);
  }
  EXPECT_GT(stored, 10000);
}

TEST(EncodeLine, LinesThatCannotBeStoredExactly) {
  struct Case {
    const char* Name;
    std::string Text;
    bool Compressed, Plain;
  };
  const std::vector<Case> cases = {
      {"text", "the cat and the dog", true, true},
      {"empty", "", true, true},
      {"a CR ends a stored line", "one\rtwo", false, false},
      {"the run marker", "a\x01" "b", false, true},
      {"a leading 4 would read as flags", "\x04" "ab", false, true},
      {"a leading 2 would read as flags", "\x02", false, true},
      {"a leading 6 behind a flags byte", "\x06 ab", true, true},
      {"a leading 2 inside a run", "\x02\x02\x02\x02\x02x", true, true},
      {"a 2 inside the line", "a\x02" "b", true, true},
      {"bytes above 127", "\xC9\xCD\xCD\xCD\xCD\xBB", true, true},
      {"longer than a line", std::string(256, 'a'), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(LineStoresExactly(c.Text, true), c.Compressed);
    EXPECT_EQ(LineStoresExactly(c.Text, false), c.Plain);
  }
}

TEST(ReadsBackTwoWays, NamesTheFormsEarlierWritersGaveLongRuns) {
  // 02 01 C8 78 A0: what 200 "x" and two spaces were stored as before.
  const std::string legacy = Bytes({0x02, 0x01, 0xC8, 0x78, 0xA0});
  std::string written;
  ASSERT_TRUE(ReadsBackTwoWays(legacy, &written));
  EXPECT_EQ(written, std::string(200, 'x') + "  ");
  std::string shown;
  EXPECT_TRUE(DecodeLine(legacy, shown));
  EXPECT_EQ(shown, std::string(32, 'H') + "x  ");
  const std::vector<std::pair<const char*, std::string>> single = {
      {"the same line stored now", Encode(std::string(200, 'x') + "  ")},
      {"a run of 32 of its own", Encode(std::string(32, '-'))},
      {"a long run without a fold", Encode(std::string(200, 'x') + " ")},
      {"the worked example", Encode("the cat and the dog")},
      // Its count reading (248 "x", "A", a last space) folds nothing.
      {"a count reading no writer gives", Bytes({0x02, 0x01, 0xF8, 0x78, 0x41, 0x20})},
      // The host's form of 128 "z" and two spaces: its other reading would
      // be 32 NULs, no line of text.
      {"the host's one reading of a run of 128", Bytes({0x02, 0x01, 0x80, 0x7A, 0xA0})},
  };
  for (const auto& [name, stored] : single) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(ReadsBackTwoWays(stored, nullptr));
  }
}

TEST(DecodeLine, RefusesBytesNoLineEncodesTo) {
  // 60,000 places of two readings each, as a damaged text without its CRs
  // gives them: refused at once.
  std::string damaged = "\x02";
  for (int i = 0; i < 60000; ++i) damaged += Bytes({0x01, 0xA0, 0x41});
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"run marker at the end", Bytes({0x61, 0x01})},
      {"run without its byte", Bytes({0x01, 0x05})},
      {"a control byte", Bytes({0x61, 0x07, 0x62})},
      {"a run of three", Bytes({0x01, 0x03, 0x61, 0x62})},
      {"longer than any line", damaged},
  };
  for (const auto& [name, stored] : cases) {
    SCOPED_TRACE(name);
    std::string back;
    EXPECT_FALSE(DecodeLine(stored, back));
  }
}

}  // namespace
}  // namespace zunk
