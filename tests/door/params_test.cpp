// The command line: numbers as the door reads them, the fields they fill and
// the three outcomes with their screens.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "door/door.h"
#include "door/door_internal.h"
#include "door/door_run.h"
#include "door/door_text.h"

namespace zunk {
namespace {

using test::RunDoorProgram;
using test::Script;

// Checks the command line in three stages: single numbers through ReadInteger, whole word lists
// through ParseParameters, and full runs that end in the error screen, the quick help or the door
// itself. The parsing tests hand their words to SetCommandLine before ParseParameters and then
// read the global DoorParameters, which every parse fills anew. The outcome tests go through
// RunDoorProgram instead and compare screens. Numbers matter throughout, because the levels and
// the line limit are kept as signed 16-bit values and decide which outcome a caller gets.
TEST(ReadInteger, DecimalHexSignsAndErrors) {
  struct Case {
    const char* Text;
    int16_t Value;
  };
  // A number is read in 32 bits and its low 16 bits are kept as a signed value: 32768 becomes
  // -32768, 65537 becomes 1 and $12345 becomes 0x2345. Beyond 32 bits it is an error and not a
  // wrap: the low half of 99999999999 is 0xE7FF, yet the result is 0. Decimal stops at 2147483647,
  // while hex may use all 32 bits. Leading blanks are skipped, but a trailing blank or a leading
  // tab is an error.
  const Case cases[] = {
      {"0", 0}, {"30", 30}, {"  30", 30}, {"+7", 7}, {"-5", -5}, {"007", 7},
      {"$1F", 31}, {"$ff", 255}, {"$Ab", 171}, {"-$10", -16}, {"+$10", 16},
      {"$FFFF", -1}, {"32767", 32767}, {"32768", -32768}, {"65535", -1}, {"65536", 0},
      {"65537", 1}, {"-32768", -32768}, {"-32769", 32767}, {"2147483647", -1},
      {"$FFFFFFFF", -1}, {"$12345", 0x2345},
      // Errors read as 0.
      {"", 0}, {"   ", 0}, {"+", 0}, {"-", 0}, {"$", 0}, {"-$", 0}, {"abc", 0}, {"12a", 0},
      {"30 ", 0}, {"1 2", 0}, {"$G", 0}, {"--5", 0}, {"+-5", 0}, {"$-5", 0}, {"1.5", 0},
      {"2147483648", 0}, {"-2147483648", 0}, {"99999999999", 0}, {"$100000000", 0},
      {"\t30", 0},
  };
  for (const Case& c : cases) {
    // The quotes make blanks visible in a failure message, where "30 " and "30" would otherwise
    // look alike.
    SCOPED_TRACE(std::string("\"") + c.Text + "\"");
    EXPECT_EQ(ReadInteger(c.Text), c.Value);
  }
}

// Taking the words by value gives writable buffers for argv that live until ParseParameters has
// returned. The program name fills argv[0], so an empty list still gives a count of 1.
void Parse(std::vector<std::string> words) {
  std::vector<char*> argv;
  std::string program = "ZUNK";
  argv.push_back(program.data());
  for (std::string& w : words) argv.push_back(w.data());
  SetCommandLine(static_cast<int>(argv.size()), argv.data());
  ParseParameters();
}

// Six words make the line complete, and a seventh sets the line limit: 99 without it, cut to 400
// from above, with no lower bound, so -5 stays. A ? in first place leaves the user name empty but
// does not shift the other words, so in "?", "C", "10", "20", "Y" the levels are still 10 and 20.
// Access needs a user level at or above the required one, which is why no words at all, 0 against
// 0, grants it.
TEST(ParseParameters, FillsTheFieldsFromTheWords) {
  struct Case {
    const char* Name;
    std::vector<std::string> Words;
    bool Complete, HelpWanted, AccessGranted;
    int16_t UserLevel, RequiredLevel, MaxLines;
    const char* UserName;
  };
  const Case cases[] = {
      {"no words", {}, false, false, true, 0, 0, 99, ""},
      {"help alone", {"?"}, false, true, true, 0, 0, 99, ""},
      {"help with four more", {"?", "C", "10", "20", "Y"}, false, true, false, 10, 20, 99, ""},
      {"help with all six", {"?", "C", "10", "0", "Y", "SYSOP"}, true, true, true, 10, 0, 99, ""},
      {"five words", {"Ann", "C", "10", "0", "Y"}, false, false, true, 10, 0, 99, "Ann"},
      {"a level that is no number", {"Ann", "C", "abc", "0", "Y", "SYSOP"}, true, false, true, 0, 0, 99, "Ann"},
      {"a level below the required one", {"Ann", "C", "10", "30", "Y", "SYSOP"}, true, false, false, 10, 30, 99, "Ann"},
      {"levels compared signed", {"Ann", "C", "-1", "$FFFF", "Y", "SYSOP"}, true, false, true, -1, -1, 99, "Ann"},
      {"32768 is below 0", {"Ann", "C", "32768", "0", "Y", "SYSOP"}, true, false, false, -32768, 0, 99, "Ann"},
      {"line limit 500", {"A", "C", "1", "0", "Y", "S", "500"}, true, false, true, 1, 0, 400, "A"},
      {"line limit 400", {"A", "C", "1", "0", "Y", "S", "400"}, true, false, true, 1, 0, 400, "A"},
      {"line limit 0", {"A", "C", "1", "0", "Y", "S", "0"}, true, false, true, 1, 0, 0, "A"},
      {"line limit -5", {"A", "C", "1", "0", "Y", "S", "-5"}, true, false, true, 1, 0, -5, "A"},
      {"line limit abc", {"A", "C", "1", "0", "Y", "S", "abc"}, true, false, true, 1, 0, 0, "A"},
      {"line limit $FFFF", {"A", "C", "1", "0", "Y", "S", "$FFFF"}, true, false, true, 1, 0, -1, "A"},
      {"an eighth word is ignored", {"A", "C", "1", "0", "Y", "S", "30", "x"}, true, false, true, 1, 0, 30, "A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Parse(c.Words);
    // The record is shared by all cases, so the expected values also catch leftovers: "five words"
    // wants HelpWanted false right after cases that set it.
    const DoorParametersRecord& p = DoorParameters;
    EXPECT_EQ(p.Complete, c.Complete);
    EXPECT_EQ(p.HelpWanted, c.HelpWanted);
    EXPECT_EQ(p.AccessGranted, c.AccessGranted);
    EXPECT_EQ(p.UserLevel, c.UserLevel);
    EXPECT_EQ(p.RequiredLevel, c.RequiredLevel);
    EXPECT_EQ(p.MaxLines, c.MaxLines);
    EXPECT_EQ(p.UserName.Str(), c.UserName);
  }
}

// Of 300 characters the first 255 are kept. Parsing leaves case and underscores alone, so "yes"
// and "The_Sysop" come through unchanged.
TEST(ParseParameters, KeepsTextsWholeUpTo255Characters) {
  std::string longName(300, 'n');
  Parse({longName, "c", "1", "0", "yes", "The_Sysop"});
  EXPECT_EQ(DoorParameters.UserName.Str(), std::string(255, 'n'));
  EXPECT_EQ(DoorParameters.Graphics.Str(), "c");
  EXPECT_EQ(DoorParameters.BragLine.Str(), "yes");
  EXPECT_EQ(DoorParameters.SysopName.Str(), "The_Sysop");
}

// Entry i is expected on row i + 1, so the empty string holds the place of the blank second row.
const char* const ErrorScreen[] = {
    "<ERROR> -- Hmm..Seems we have a problem!",
    "",
    "Not enough COMMAND-LINE Parameters Specified, Please refer to",
    "ZUNK.DOC for more information/specific set-up instructions.",
    "Type ZUNK ? for a quick help display.",
};

using test::Padded;

// No words, too few words and a level of 10 against a required 30 all give the same screen, so the
// caller is not told which it was. The empty script shows that no key is waited for.
TEST(DoorOutcomes, ErrorScreenInTheColoursFound) {
  const std::vector<std::vector<std::string>> lines = {
      {},
      {"Ann", "C", "10", "30", "Y", "SYSOP"},   // level too low, though complete
      {"Ann", "C", "10", "0", "Y"},             // five words
  };
  for (const auto& words : lines) {
    SCOPED_TRACE(words.size());
    test::RunResult r = RunDoorProgram(words, Script{});
    EXPECT_EQ(r.ExitCode, 0);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(r.Final().Row(i + 1), Padded(ErrorScreen[i]));
    EXPECT_EQ(r.Final().Cell(1, 1).Foreground, 7);
    EXPECT_EQ(r.Final().Cell(1, 1).Background, 0);
    // Five rows are written and the cursor stands on the next one, so the last line was ended as
    // well.
    EXPECT_EQ(r.Final().CursorRow, 6);
    EXPECT_EQ(r.ChunksRead, 0u);
    EXPECT_TRUE(r.FilesAfter.empty());
  }
}

TEST(DoorOutcomes, QuickHelpShowsBothPages) {
  // Both lists stay below six words, which is what lets the ? bring up the help. With four words
  // after it, it still does.
  const std::vector<std::vector<std::string>> lines = {{"?"}, {"?", "C", "10", "0", "Y"}};
  for (const auto& words : lines) {
    SCOPED_TRACE(words.size());
    // The first chunk has no Enter, so the prompt must go on waiting, and the second chunk ends
    // it. That gives one screen with page 1 untouched, one with "any" echoed, and page 2 at the
    // end.
    test::RunResult r = RunDoorProgram(words, Script{}.Keys("any").Line("thing"));
    EXPECT_EQ(r.ExitCode, 0);
    // Fatal, because both screens are indexed below.
    ASSERT_EQ(r.BeforeChunk.size(), 2u);
    const test::Screen& page1 = r.BeforeChunk[0];
    EXPECT_EQ(page1.Row(1), Padded("ZUNK Quick Help"));
    EXPECT_EQ(page1.Row(2), Padded("---------------"));
    EXPECT_EQ(page1.Row(6), Padded("FORMAT: ZUNK P1 P2 P3 P4 P5 P6 P7 <-- (Optional, defaults to 99 lines)"));
    EXPECT_EQ(page1.Row(8), Padded("Parameter #1: Current Users Name (Use %U Metacharater)"));
    EXPECT_EQ(page1.Row(14), Padded("Parameter #7: Max. Number Of Lines To ALLOW For A Message (1-400)"));
    EXPECT_EQ(page1.Row(15), Padded("              (Optional, defaults to 99 lines)"));
    EXPECT_EQ(page1.Row(17), Padded("Press [RETURN]:"));
    // The prompt takes 15 columns, so typing starts at column 16, and the three letters of "any"
    // move the cursor to 19.
    EXPECT_EQ(page1.CursorColumn, 16);
    EXPECT_EQ(page1.CursorRow, 17);
    EXPECT_EQ(page1.Cell(1, 1).Foreground, 15);
    // What is typed at the prompt is echoed until Enter.
    EXPECT_EQ(r.BeforeChunk[1].Row(17), Padded("Press [RETURN]:any"));
    EXPECT_EQ(r.BeforeChunk[1].CursorColumn, 19);

    const test::Screen& page2 = r.Final();
    EXPECT_EQ(page2.Row(1), Padded("EXAMPLE:"));
    EXPECT_EQ(page2.Row(3), Padded("ZUNK %U %G %A 30 Y SYSOP 30"));
    EXPECT_EQ(page2.Row(10), Padded("of 30 message lines."));
    EXPECT_EQ(page2.Row(13), Padded("Set-up and operation of ZUNK!"));
    EXPECT_EQ(page2.Row(14), Padded(""));
    EXPECT_EQ(page2.Cell(1, 13).Foreground, 15);
    EXPECT_EQ(page2.Cell(1, 13).Background, 0);
  }
}

// A complete line outranks the ?: the door opens with its question instead of the help, and the
// user name stays empty because the ? is not taken as a name. The n then ends the run at once.
TEST(DoorOutcomes, HelpMarkWithAllSixWordsRunsTheDoor) {
  test::RunResult r = RunDoorProgram({"?", "C", "10", "0", "Y", "SYSOP"}, Script{}.Keys("n"));
  EXPECT_EQ(r.ExitCode, 0);
  ASSERT_FALSE(r.BeforeChunk.empty());
  EXPECT_EQ(r.BeforeChunk[0].Text(1, 1, 46), "Would you like to leave Feedback to the Sysop?");
  EXPECT_TRUE(DoorParameters.UserName.Empty());
}

}  // namespace
}  // namespace zunk
