// The line editor: the key counter, the 70-character line, the word wrap,
// Backspace and Delete, and the ESC menu, checked on the screen and on the
// bytes of the temporary file.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "door/door.h"
#include "door/door_internal.h"
#include "door/door_run.h"
#include "door/door_text.h"

namespace zunk {
namespace {

using test::DoorWords;
using test::Letters;
using test::RunDoorProgram;
using test::RunOptions;
using test::RunResult;
using test::Screen;
using test::Script;

using test::Padded;
using test::Posted;

TEST(Wrap, CarriesTheLastWordToTheNextLine) {
  struct Case {
    const char* Name;
    std::string Line1;     // the keys of line 1
    std::string Line2;     // the keys of line 2
    std::string Stored1;   // line 1 as stored
    std::string Carried;   // shown after the prompt of line 2
  };
  // The lengths put the blank where the case's name says: 54 letters and a blank put it at 55, and
  // 15 more letters make the 70 keys that end the line without Enter.
  const std::string l54 = Letters(54), l59 = Letters(59), l69 = Letters(69);
  // The Tab cases count the blanks a Tab gives: 60 letters, 5 blanks and "vwxyz" make 70, as do 67
  // letters and 3 blanks. With Enter the cases mark the limit of the wrap: at 68 characters the
  // last word is carried, at 67 it stays.
  const std::vector<Case> cases = {
      {"seventy letters, no blank", Letters(70), "Z\r", Letters(70), ""},
      {"blank at 55", l54 + " " + Letters(15, 'p'), "Z\r", l54 + " ", Letters(15, 'p')},
      {"blank at 60", l59 + " " + Letters(10, 'k'), "Z\r", l59 + " ", Letters(10, 'k')},
      {"blank at 70 carries nothing", l69 + " ", "Z\r", l69 + " ", ""},
      {"blank at 54 only: no wrap", Letters(53) + " " + Letters(16), "Z\r", Letters(53) + " " + Letters(16), ""},
      {"the last of several blanks", Letters(29) + " " + Letters(31) + " " + Letters(8, 'q'), "Z\r",
       Letters(29) + " " + Letters(31) + " ", Letters(8, 'q')},
      {"68 characters and Enter", l59 + " " + Letters(8, 'm') + "\r", "Z\r", l59 + " ", Letters(8, 'm')},
      {"67 characters and Enter", l59 + " " + Letters(7, 'm') + "\r", "Z\r", l59 + " " + Letters(7, 'm'), ""},
      {"Tab after 67 characters", Letters(67) + "\t", "Z\r", Letters(67) + "   ", ""},
      {"Tab near the end carries the word behind it", Letters(60) + "\tvwxyz", "Z\r",
       Letters(60) + "     ", "vwxyz"},
      {"ten arrows, then sixty letters", std::string() + [] {
         // An arrow is three bytes but one key, so ten of them and sixty letters fill the line.
         std::string s;
         for (int i = 0; i < 10; ++i) s += "\x1b[C";
         return s;
       }() + Letters(60), "Z\r", Letters(60), ""},
      // ESC and the menu's key take nothing from the counter: the line
      // still ends after the 70th letter.
      {"ESC and its menu count no key", Letters(60) + "\x1b" "C" + Letters(10, 'k'), "Z\r",
       Letters(60) + Letters(10, 'k'), ""},
      // Control characters and those above 126 show nothing and count one each.
      {"controls count a key each", Letters(60) + "\x01\x1a\x80\xe9" + Letters(6, 'k'), "Z\r",
       Letters(60) + Letters(6, 'k'), ""},
      // The carried word counts: 60 more keys end line 2.
      {"the carried word counts on the next line", l59 + " " + Letters(10, 'k'), Letters(60, 'b'),
       l59 + " ", Letters(10, 'k')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Script keys = Script{}.Keys("Y").Keys(c.Line1).Keys(c.Line2).Line("*");
    RunResult r = RunDoorProgram(DoorWords("C"), keys);
    EXPECT_EQ(r.ExitCode, 0);
    std::string line2 = c.Line2.back() == '\r' ? c.Carried + c.Line2.substr(0, c.Line2.size() - 1)
                                              : c.Carried + c.Line2;
    // The line holding only "*" ends the message and is not stored.
    EXPECT_EQ(r.TempBytes, c.Stored1 + "\r\n" + line2 + "\r\n");
    ASSERT_GE(r.BeforeChunk.size(), 3u);
    const Screen& s = r.BeforeChunk[2];
    // Line 1 shows what was stored; the carried word went to line 2.
    std::string shown1 = s.Text(8, 14, 73);
    EXPECT_EQ(shown1.substr(0, c.Stored1.size()), c.Stored1);
    if (!c.Carried.empty()) {
      EXPECT_EQ(shown1.substr(c.Stored1.size()), std::string(73 - c.Stored1.size(), ' '));
    }
    EXPECT_EQ(s.Row(15), Padded(" Ln[2]>" + c.Carried));
    // The cursor stands behind the carried word: 15 letters put it in column 23.
    EXPECT_EQ(s.CursorColumn, 8 + static_cast<int>(c.Carried.size()));
    EXPECT_EQ(s.CursorRow, 15);
    EXPECT_LE(EditorState.Line.Length, 70);
  }
}

TEST(Editing, BackspaceAndDelete) {
  struct Case {
    const char* Name;
    std::string Keys;
    std::string Stored;
  };
  const std::string del = "\x1b[3~", left = "\x1b[D";
  // Cases without Enter rely on the key count to end the line. One Backspace at the prompt and 69
  // letters make 70. After 40 letters, two Backspaces bring the count down to 38, so 32 more
  // letters are needed to reach 70.
  const std::vector<Case> cases = {
      {"Backspace", "abc\bd\r", "abd"},
      {"127 as Backspace", "abc\x7f" "d\r", "abd"},
      {"Delete takes the character left of the cursor", "abc" + del + "d\r", "abd"},
      {"Backspace stops at the prompt", "ab\b\b\b\bc\r", "c"},
      {"Backspace at the prompt still counts a key", "\b" + Letters(69), Letters(69)},
      {"Delete at the prompt still counts a key", del + Letters(69), Letters(69)},
      {"arrows count but move nothing", "ab" + left + left + "c\r", "abc"},
      {"Backspace gives back its own key and one more", Letters(40) + "\b\b" + Letters(32, 'z'),
       Letters(38) + Letters(32, 'z')},
      {"characters above 126 and controls are not taken", "a\x80\xe9\x01\x1f" "b\r", "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    RunResult r = RunDoorProgram(DoorWords("C"), Script{}.Keys("Y").Keys(c.Keys).Line("*"));
    EXPECT_EQ(r.TempBytes, c.Stored + "\r\n");
    ASSERT_GE(r.BeforeChunk.size(), 3u);
    // The whole row is compared, so a character taken back must be gone from the screen as well as
    // from the file.
    EXPECT_EQ(r.BeforeChunk[2].Text(1, 14, 80), Padded(" Ln[1]>" + c.Stored));
  }
}

// The prompt "Ln[100]>" has no leading blank and is 8 columns wide, so the text starts at column 9
// and not at 8. The test sees that rubbing out stops there too.
TEST(Editing, BackspaceOnLine100LeavesThePrompt) {
  Script keys = Script{}.Keys("Y");
  for (int i = 0; i < 99; ++i) keys.Line("a");
  // The answer is chunk 0 and the 99 lines are chunks 1 to 99, so these keys are chunk 100. Screen
  // 101 shows the prompt after three rub-outs with nothing typed, screen 102 after an "x" was
  // typed and taken back.
  keys.Keys("\b\x1b[3~\b").Keys("x\b").Line("yz").Line("*");
  RunResult r = RunDoorProgram(DoorWords("C", "N", "400"), keys);
  ASSERT_GE(r.BeforeChunk.size(), 104u);
  EXPECT_EQ(r.BeforeChunk[101].Text(1, 23, 10), "Ln[100]>  ");
  EXPECT_EQ(r.BeforeChunk[101].CursorColumn, 9);
  EXPECT_EQ(r.BeforeChunk[102].Text(1, 23, 10), "Ln[100]>  ");
  EXPECT_EQ(r.BeforeChunk[102].CursorColumn, 9);
  EXPECT_EQ(r.TempBytes.substr(r.TempBytes.size() - 4), "yz\r\n");
}

// 31 characters with the closing blank: shown from column 25, they leave the cursor in column 56.
constexpr char kMenu[] = "(C)ontinue, (S)ave or (A)bort? ";

TEST(EscapeMenu, ContinueGoesOnWhereTypingStood) {
  struct Case {
    const char* Name;
    Script Reply;
  };
  const std::vector<Case> cases = {
      {"C", Script{}.Keys("C")},
      {"c", Script{}.Keys("c")},
      {"any other key", Script{}.Keys("x")},
      {"Enter", Script{}.Keys("\r")},
      {"an arrow key is one key", Script{}.Right()},
      {"abort, then no", Script{}.Keys("A").Keys("N")},
      {"abort, then an arrow", Script{}.Keys("a").Right()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Script keys = Script{}.Keys("Y").Line("first").Keys("abc").Escape();
    // The reply is added chunk by chunk, so its length gives the place of the first screen after
    // it.
    for (const std::string& chunk : c.Reply.Chunks) keys.Keys(chunk);
    keys.Line("def").Line("next").Line("*");
    RunResult r = RunDoorProgram(DoorWords("C"), keys);
    // "abc" and "def" join into one line, and nothing of the reply gets into the text.
    EXPECT_EQ(r.TempBytes, "first\r\nabcdef\r\nnext\r\n");
    // The menu on row 10 in the typing colours, the cursor after it.
    // Chunks: the answer, "first", "abc", ESC and its pause, the reply.
    ASSERT_GE(r.BeforeChunk.size(), 6u + c.Reply.Chunks.size());
    const Screen& menu = r.BeforeChunk[5];
    EXPECT_EQ(menu.Row(10), Padded(std::string(24, ' ') + kMenu));
    EXPECT_EQ(menu.CursorColumn, 56);
    EXPECT_EQ(menu.CursorRow, 10);
    EXPECT_EQ(menu.Cell(25, 10).Foreground, 15);
    EXPECT_EQ(menu.Cell(25, 10).Background, 0);
    // Back in the text: row 10 clear, cursor after "abc", same line number.
    const Screen& back = r.BeforeChunk[5 + c.Reply.Chunks.size()];
    EXPECT_EQ(back.Row(10), std::string(80, ' '));
    // 7 columns of prompt and the 3 letters typed before ESC put the cursor in column 11.
    EXPECT_EQ(back.CursorColumn, 11);
    EXPECT_EQ(back.CursorRow, 15);
    EXPECT_EQ(back.Text(1, 15, 11), " Ln[2]>abc ");
    EXPECT_EQ(r.Final().Text(1, 16, 14), " Ln[3]>next   ");
  }
}

TEST(EscapeMenu, AbortAsksAgainThenEnds) {
  for (const char* yes : {"Y", "y"}) {
    SCOPED_TRACE(yes);
    Script keys = Script{}.Keys("Y").Line("first").Keys("abc").Escape().Keys("A").Keys(yes).Line("never");
    // The brag line is asked for here, so the exact match of the file's bytes below also shows
    // that an abort does not add it.
    RunResult r = RunDoorProgram(DoorWords("C", "Y"), keys);
    EXPECT_EQ(r.ExitCode, 0);
    ASSERT_GE(r.BeforeChunk.size(), 7u);
    // ESC takes chunks 3 and 4 and "A" is chunk 5, so screen 6 is the one that waits for the
    // second answer.
    EXPECT_EQ(r.BeforeChunk[6].Row(10), Padded(std::string(32, ' ') + "ABORT, Really? "));
    EXPECT_EQ(r.ChunksRead, 7u);   // the line after it is never read
    // The line being typed, "abc", was not ended and so is not in the file.
    EXPECT_EQ(r.TempBytes, "first\r\n");
    EXPECT_EQ(r.Final().Row(10), Padded(std::string(27, ' ') + "Message Has Been Aborted!"));
    EXPECT_FALSE(Posted(r.Final()));
    EXPECT_TRUE(r.FilesAfter.empty());
  }
}

TEST(EscapeMenu, SaveStoresTheLineWithoutLineEnd) {
  struct Case {
    const char* Name;
    std::string Brag;
    Script Before;         // after the answer
    const char* Key;
    std::string Stored;    // before any brag line
    bool BragWanted;
  };
  // Only a single Y or y brings the brag line; "yes" does not. A "*" in the line being typed is
  // stored as text when the menu saves, although with Enter it ends the message in the other
  // tests.
  const std::vector<Case> cases = {
      {"S on the first line", "N", Script{}.Keys("abc"), "S", "abc", false},
      {"s with the brag line", "Y", Script{}.Keys("abc"), "s", "abc", true},
      {"brag line y", "y", Script{}.Line("one").Keys("two"), "S", "one\r\ntwo", true},
      {"brag line yes declines", "yes", Script{}.Keys("abc"), "S", "abc", false},
      {"an empty line", "N", Script{}, "S", "", false},
      {"a line holding *", "N", Script{}.Keys("*"), "S", "*", false},
      {"a line holding !", "Y", Script{}.Keys("!"), "S", "!", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Script keys = Script{}.Keys("Y");
    for (const std::string& chunk : c.Before.Chunks) keys.Keys(chunk);
    keys.Escape().Keys(c.Key).Line("never");
    RunResult r = RunDoorProgram(DoorWords("C", c.Brag), keys);
    EXPECT_EQ(r.ExitCode, 0);
    // The last chunk stays unread: the save ends the run without asking for another key.
    EXPECT_EQ(r.ChunksRead, keys.Chunks.size() - 1);
    EXPECT_EQ(r.TempName, TempFileName);
    // A shorter file would make the substr that cuts off the brag line throw, so the test stops
    // here first.
    ASSERT_GE(r.TempBytes.size(), c.Stored.size());
    EXPECT_EQ(r.TempBytes.substr(0, c.Stored.size()), c.Stored);
    if (c.BragWanted) {
      // The brag line follows the stored text directly, and the first of its three line ends
      // closes the line that was saved without one.
      test::ExpectBragLine(r.TempBytes.substr(c.Stored.size()));
    } else {
      EXPECT_EQ(r.TempBytes, c.Stored);
    }
    EXPECT_TRUE(Posted(r.Final()));
    EXPECT_TRUE(r.FilesAfter.empty());
  }
}

}  // namespace
}  // namespace zunk
