// The screen model against the PC console's own behaviour: wrap, scroll,
// windows, clearing and the control characters, cell by cell.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/console/console.h"
#include "platform/platform.h"
#include "platform/program.h"
#include "platform/console/screen_internal.h"

namespace zunk {
namespace {

// Drives the console functions against the screen model and compares its rows, cells, colours and
// cursor with what a PC console shows. Each ModelCase starts on a newly entered screen, runs its
// Act and is then read back by absolute row and column, while the positions Act passes to
// ConGotoXY count from the current window. The last test works outside screen mode instead, where
// text goes straight to TermWrite and a refused write ends the run.
struct Expect {
  int Column;
  int Row;
  std::string Text;   // the characters from Column on
};

struct ModelCase {
  const char* Name;
  std::function<void()> Act;
  std::vector<Expect> Cells;
  int CursorColumn;   // absolute
  int CursorRow;
};

class ScreenModel : public ::testing::Test {
 protected:
  // Entering gives a blank screen with the full window and colour 7 on 0, also when screen mode is
  // already on; the table test relies on that between its cases.
  void SetUp() override { ScreenEnterMode(); }
  void TearDown() override { ScreenLeaveMode(); }
};

// Fills the screen with a letter per row ('A' on row 1), so that every cell
// shows whether something moved or cleared it.
void FillRows() {
  // Needs the full-screen window, because ConGotoXY counts from the window's corner and ignores
  // positions outside it.
  for (int row = 1; row <= ScreenRows; ++row) {
    ConGotoXY(1, row);
    // Row 25 gets 'Y', so the letters stay within the alphabet and no two rows look alike.
    std::string text(ScreenColumns, static_cast<char>('A' + row - 1));
    // The last cell would scroll the screen; it stays blank.
    if (row == ScreenRows) text.pop_back();
    ConWrite(text);
  }
}

TEST_F(ScreenModel, WritesLikeThePcConsole) {
  const std::string blank80(ScreenColumns, ' ');
  // Many expected texts begin or end one cell outside the window, as column 9 does for a window
  // starting at 10, so that a write across the edge shows. Ignored positions miss by as little as
  // possible: the window from 11, 14 to 80, 25 has 70 columns and 12 rows, so column 71 and row 13
  // are the first ones outside.
  const std::vector<ModelCase> cases = {
      {"wrap at the right edge of the screen",
       [] { ConWrite(std::string(80, 'x') + "y"); },
       {{1, 1, std::string(80, 'x')}, {1, 2, "y "}}, 2, 2},
      {"the last cell of the screen scrolls it at once",
       [] { FillRows(); ConGotoXY(80, 25); ConWrite("Z"); },
       {{1, 1, "BBBB"}, {1, 23, "XXXX"}, {1, 24, std::string(79, 'Y') + "Z"}, {1, 25, blank80}}, 1, 25},
      {"LF on the last row scrolls, keeping the column",
       [] { FillRows(); ConGotoXY(5, 25); ConWrite("\n"); },
       {{1, 1, "BBBB"}, {1, 24, "YYYY"}, {1, 25, blank80}}, 5, 25},
      {"CR LF to the next row's first column",
       [] { ConWrite("abc\r\ndef"); },
       {{1, 1, "abc "}, {1, 2, "def "}}, 4, 2},
      {"LF alone keeps the column",
       [] { ConWrite("abc\ndef"); },
       {{1, 1, "abc   "}, {1, 2, "   def "}}, 7, 2},
      {"BS moves left within the row, overwriting nothing",
       [] { ConWrite("abc\b\bX"); },
       {{1, 1, "aXc "}}, 3, 1},
      {"BS stops at the window's left edge",
       [] { ConWindow(10, 3, 30, 6); ConWrite("a\b\b\b\bb"); },
       {{9, 3, " b "}}, 11, 3},
      {"BEL makes no mark and does not move",
       [] { ConWrite("a\ab"); },
       {{1, 1, "ab "}}, 3, 1},
      {"NUL takes a cell and shows as a blank",
       [] { FillRows(); ConGotoXY(1, 1); ConWriteChar(0); ConWrite(std::string_view("\0x", 2)); },
       {{1, 1, "  xAA"}}, 4, 1},
      {"wrap at the window's right edge",
       [] { ConWindow(10, 5, 20, 7); ConWrite("0123456789ab"); },
       {{9, 5, " 0123456789a "}, {9, 6, " b "}}, 11, 6},
      {"scroll inside the window only",
       [] {
         // The rows must be filled before the window is set, or only the window would get letters.
         FillRows();
         ConWindow(10, 5, 20, 7);
         // Row 3 of the window is row 7 of the screen, its last. The line feed moves the F and G
         // rows up to 5 and 6 within columns 10 to 20 and blanks row 7 there; the cells on both
         // sides keep their letters.
         ConGotoXY(1, 3);
         ConWrite("\r\n");
       },
       {{9, 4, "DDDDDDDDDDDDD"}, {9, 5, "EFFFFFFFFFFFE"}, {9, 6, "FGGGGGGGGGGGF"},
        {9, 7, "G           G"}, {9, 8, "HHHHHHHHHHHHH"}},
       10, 7},
      {"text past the window's last row scrolls it",
       [] { ConWindow(1, 24, 80, 25); ConWrite("one\r\ntwo\r\nthree"); },
       {{1, 23, blank80}, {1, 24, "two "}, {1, 25, "three "}}, 6, 25},
      {"clear to the end of the row stops at the window's right edge",
       [] { FillRows(); ConWindow(5, 2, 40, 10); ConGotoXY(6, 3); ConClrEol(); },
       {{1, 4, "DDDDDDDDD" + std::string(31, ' ') + "DDD"}, {1, 3, "CCCC"}}, 10, 4},
      {"clear window clears only the window and homes the cursor",
       [] { FillRows(); ConWindow(5, 2, 40, 10); ConGotoXY(3, 3); ConClrScr(); },
       {{1, 1, "AAAAAA"}, {1, 2, "BBBB" + std::string(36, ' ') + "BB"},
        {1, 10, "JJJJ" + std::string(36, ' ') + "JJ"}, {1, 11, "KKKK"}},
       5, 2},
      {"positions are relative to the window",
       [] { ConWindow(11, 14, 80, 25); ConGotoXY(3, 2); ConWrite("x"); },
       {{13, 15, "x"}}, 14, 15},
      {"a position outside the window is ignored",
       [] { ConWindow(11, 14, 80, 25); ConGotoXY(3, 2); ConGotoXY(71, 1); ConGotoXY(1, 13); ConGotoXY(0, 1); ConWrite("x"); },
       {{13, 15, "x"}}, 14, 15},
      {"a window that does not fit the screen is ignored",
       [] { ConWindow(5, 5, 10, 10); ConWindow(0, 1, 80, 25); ConWindow(1, 1, 81, 25); ConWindow(10, 1, 9, 25); ConWrite("x"); },
       {{5, 5, "x"}}, 6, 5},
      {"a new window homes the cursor",
       [] { ConGotoXY(30, 20); ConWindow(35, 10, 80, 10); ConWrite("Saving"); },
       {{35, 10, "Saving "}}, 41, 10},
      {"a one-row window scrolls itself clear on a line end",
       [] { FillRows(); ConWindow(35, 10, 80, 10); ConWrite("Saving.."); ConWriteLn(); },
       {{30, 10, "JJJJJ" + std::string(46, ' ')}, {1, 9, "IIII"}, {1, 11, "KKKK"}}, 35, 10},
  };
  for (const ModelCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // SetUp runs once for the whole table, so the window, text and cursor of the previous case
    // have to be cleared here.
    ScreenEnterMode();
    c.Act();
    for (const Expect& e : c.Cells) {
      // Columns count from 1 and string positions from 0. Only as many characters as Text holds
      // are compared, so trailing blanks in Text matter: "y " also checks that the cell after the
      // y is empty.
      EXPECT_EQ(ConRowText(e.Row).substr(static_cast<std::size_t>(e.Column - 1), e.Text.size()), e.Text)
          << "row " << e.Row << " from column " << e.Column;
    }
    EXPECT_EQ(ConCursorColumn(), c.CursorColumn);
    EXPECT_EQ(ConCursorRow(), c.CursorRow);
  }
}

TEST_F(ScreenModel, CursorQueriesAreRelativeToTheWindow) {
  ConWindow(35, 10, 80, 12);
  EXPECT_EQ(ConWhereX(), 1);
  EXPECT_EQ(ConWhereY(), 1);
  // Column 35 + 46 - 1 = 80 and row 10 + 3 - 1 = 12: the window's last cell, still a valid
  // position.
  ConGotoXY(46, 3);
  EXPECT_EQ(ConWhereX(), 46);
  EXPECT_EQ(ConWhereY(), 3);
  EXPECT_EQ(ConCursorColumn(), 80);
  EXPECT_EQ(ConCursorRow(), 12);
}

TEST_F(ScreenModel, CellsTakeTheColoursInForce) {
  EXPECT_EQ(ConForeground(), 7);
  EXPECT_EQ(ConBackground(), 0);
  ConTextColor(14);
  ConTextBackground(1);
  ConWrite("ab");
  ConTextColor(0);
  ConTextBackground(7);
  ConWrite("c");
  struct Want {
    int Column;
    uint8_t Char, Foreground, Background;
  };
  // Column 4 was never written and keeps 7 on 0, although 0 on 7 is in force by now.
  for (const Want& w : {Want{1, 'a', 14, 1}, Want{2, 'b', 14, 1}, Want{3, 'c', 0, 7}, Want{4, ' ', 7, 0}}) {
    SCOPED_TRACE(w.Column);
    const ScreenCell& cell = ConCell(w.Column, 1);
    EXPECT_EQ(cell.Char, w.Char);
    EXPECT_EQ(cell.Foreground, w.Foreground);
    EXPECT_EQ(cell.Background, w.Background);
  }
  // Clearing and scrolling fill with the background in force.
  ConTextBackground(4);
  ConGotoXY(1, 2);
  ConClrEol();
  EXPECT_EQ(ConCell(80, 2).Background, 4);
  ConGotoXY(40, 25);
  ConWrite("d");
  ConTextBackground(2);
  // On the last row the line end scrolls: the new row 25 takes background 2, and the 'd' moves to
  // row 24 with its own background 4.
  ConWriteLn();
  EXPECT_EQ(ConCell(40, 25).Background, 2);
  // The scrolled row keeps its characters and colours.
  EXPECT_EQ(ConCell(40, 24).Char, 'd');
  EXPECT_EQ(ConCell(40, 24).Background, 4);
  // The cell beside the 'd' was never cleared in a colour, so it moves up with background 0.
  EXPECT_EQ(ConCell(41, 24).Background, 0);
}

// Outside screen mode text goes to the terminal as it is, and a terminal
// that is gone ends the run as a hang-up.
TEST(ScreenPlain, WritesGoStraightToTheTerminal) {
  // This test does not use the fixture, so it makes sure itself that screen mode is off.
  ScreenLeaveMode();
  // Static variables can be used by lambdas without captures. They outlive the test, so each is
  // set again before the run in case the test is repeated.
  static std::string sent;
  static bool accept = true;
  sent.clear();
  PlatformOps ops = Platform();
  ops.TermWrite = [](const void* data, std::size_t size) {
    if (!accept) return false;
    sent.append(static_cast<const char*>(data), size);
    return true;
  };
  ScopedPlatform guard(ops);
  static bool after = false;
  accept = true;
  after = false;
  int code = RunProgram(
      [](int, char**) {
        ConWrite("READ");
        ConWriteLn(" Error 5");
        ConWriteNumber(-42);
        ConWriteChar('!');
        // From here TermWrite refuses, so ConWrite("lost") must neither add to sent nor return to
        // the body.
        accept = false;
        ConWrite("lost");
        after = true;
        return 7;
      },
      0, nullptr);
  EXPECT_EQ(sent, "READ Error 5\r\n-42!");
  EXPECT_FALSE(after);
  // A hang-up ends with 0; the body's own 7 would mean that it ran to its end.
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(ConScreenMode());
}

}  // namespace
}  // namespace zunk
