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

TEST(DecodeLine, LongLinesComeBackAsATextWithTheSameStoredForm) {
  std::mt19937 rng(7);
  for (int i = 0; i < 5000; ++i) {
    const std::string text = RandomLine(rng, 255);
    const std::string stored = Encode(text);
    std::string back;
    ASSERT_TRUE(DecodeLine(stored, back)) << Hex(text);
    ASSERT_EQ(Encode(back), stored) << Hex(text);
  }
  // A run of 160 and a run of 32 spaces followed by the run's byte share one
  // stored form; the shorter reading is the one given back.
  const std::string longRun = "x" + std::string(160, 'y') + " z";
  const std::string spaces = "x" + std::string(32, ' ') + "y z";
  ASSERT_EQ(Hex(Encode(longRun)), Hex(Encode(spaces)));
  std::string back;
  EXPECT_TRUE(DecodeLine(Encode(longRun), back));
  EXPECT_EQ(back, spaces);
  // Without a folded space a long run has one reading only.
  const std::string alone = "q" + std::string(200, '#') + "w";
  EXPECT_TRUE(DecodeLine(Encode(alone), back));
  EXPECT_EQ(back, alone);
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
