// The renderer: the bytes it sends for changes of the model, read back by an
// independent terminal (libvterm) and compared cell by cell with the model,
// in code page 437 and in UTF-8.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "e2e/vterm_screen.h"
#include "platform/console/console.h"
#include "platform/platform.h"
#include "platform/program.h"

namespace zunk {
namespace {

// Replaces the platform's terminal functions with ones that keep the output in memory, so the
// tests can check exact bytes or feed them to a VtScreen and compare that with the model.
// CaptureOps resets the shared terminal object and has to be in force before ConStartScreen, whose
// own bytes count too. After that the console calls change the model, ConFlush sends the
// difference, and Take hands over what was sent since the previous Take.
struct Terminal {
  std::string Written;
  // While set, CaptureWrite stores nothing and reports failure, as for a caller who has hung up.
  bool Gone = false;
  bool Utf8 = false;
  int Restores = 0;
};
Terminal terminal;

bool CaptureWrite(const void* data, std::size_t size) {
  if (terminal.Gone) return false;
  terminal.Written.append(static_cast<const char*>(data), size);
  return true;
}
bool CharsetEnv(const char* name, std::string* value) {
  // With Utf8 off the variable counts as unset, and so does every other name, so the real
  // environment cannot influence a test.
  if (std::string(name) != "ZUNK_CHARSET" || !terminal.Utf8) return false;
  *value = "utf8";
  return true;
}
void NoRaw() {}
void CountRestore() { ++terminal.Restores; }

// Clears what the previous test left in terminal, including Gone and the restore count. Functions
// not replaced here stay those of DefaultPlatform.
PlatformOps CaptureOps(bool utf8) {
  terminal = Terminal{};
  terminal.Utf8 = utf8;
  PlatformOps ops = DefaultPlatform();
  ops.TermWrite = CaptureWrite;
  ops.GetEnv = CharsetEnv;
  ops.TermEnterRaw = NoRaw;
  ops.TermRestore = CountRestore;
  return ops;
}

std::string Take() {
  std::string s = terminal.Written;
  terminal.Written.clear();
  return s;
}

// A screen like the door's: a box in colours, a ruler, a prompt and text.
void DrawScene() {
  ConTextColor(15);
  ConTextBackground(1);
  ConGotoXY(12, 1);
  ConWriteChar(201);
  // The corners and 56 line characters make 58 cells, columns 12 to 69.
  for (int i = 0; i < 56; ++i) ConWriteChar(205);
  ConWriteChar(187);
  ConGotoXY(12, 2);
  ConWriteChar(186);
  ConTextColor(14);
  ConWrite("   Zunkamatic (ZUNK) v.4.95 Beta  ");
  ConTextBackground(0);
  ConTextColor(4);
  ConGotoXY(8, 12);
  ConWrite("1========10");
  // The new window homes the cursor to column 1 of screen row 14. The 12 characters that follow
  // leave it at column 13 in colour 15 on 0, which is where each change starts.
  ConWindow(1, 14, 80, 25);
  ConTextColor(14);
  ConWrite(" Ln[");
  ConTextColor(11);
  ConWrite("1");
  ConTextColor(14);
  ConWrite("]>");
  ConTextColor(15);
  ConWrite("Hello");
}

struct Change {
  const char* Name;
  std::function<void()> Apply;
  std::size_t MaxBytes;   // 0: no limit, only the screen is compared
};

// Each change is applied to a newly drawn scene, so its starting window, cursor and colours are
// those DrawScene leaves, not those of the entry before it.
const std::vector<Change>& Changes() {
  static const std::vector<Change> changes = {
      {"type one character", [] { ConWrite("x"); }, 16},
      {"type with a colour change", [] { ConTextColor(10); ConWrite("x"); }, 16},
      {"bright to dim colour", [] { ConTextColor(7); ConWrite("x"); }, 16},
      {"dim to bright with background", [] { ConTextColor(4); ConWrite("a"); ConTextColor(12); ConTextBackground(1); ConWrite("b"); }, 0},
      {"backspace erase", [] { ConWrite("\b \b"); }, 16},
      {"carried word removed", [] { ConWrite("\b \b\b \b\b \b"); }, 16},
      {"enter to the next row", [] { ConWriteLn(); }, 16},
      {"every code page character",
       [] {
         // DrawScene left a window of rows 14 to 25; the full screen is needed to reach row 3. The
         // 157 characters written below fill that row and 77 cells of row 4.
         ConWindow(1, 1, 80, 25);
         ConGotoXY(1, 3);
         for (int c = 0x80; c < 0x100; ++c) ConWriteChar(static_cast<uint8_t>(c));
         for (int c = 1; c < 0x20; ++c) {
           // BEL, BS, LF and CR act on the console instead of filling a cell, which leaves 27 of
           // these 31 codes.
           if (c != 7 && c != 8 && c != 10 && c != 13) ConWriteChar(static_cast<uint8_t>(c));
         }
         ConWriteChar(0x7F);
         ConWriteChar(0);
       },
       0},
      {"all colour pairs",
       [] {
         ConWindow(1, 1, 80, 25);
         ConGotoXY(1, 5);
         // 8 backgrounds times 16 foregrounds give 128 cells: all of row 5 and 48 cells of row 6.
         for (int bg = 0; bg < 8; ++bg) {
           for (int fg = 0; fg < 16; ++fg) {
             ConTextBackground(bg);
             ConTextColor(fg);
             ConWrite("#");
           }
         }
       },
       0},
      {"clear the text window in blue",
       [] {
         ConTextBackground(1);
         ConClrScr();
       },
       0},
      {"clear to the end of the row", [] { ConGotoXY(3, 1); ConTextBackground(5); ConClrEol(); }, 0},
      {"scroll the window",
       [] {
         // The window has 12 rows, so the first 11 line ends reach its last row and the other 19
         // scroll it.
         for (int i = 0; i < 30; ++i) ConWriteLn("line " + std::to_string(i));
       },
       0},
      {"narrow window: write, scroll, clear to its edge",
       [] {
         ConWindow(30, 3, 50, 6);
         ConTextBackground(2);
         // Seven times 41 characters are 287, far more than the 84 cells of this 21 by 4 window,
         // so it wraps and scrolls many times.
         for (int i = 0; i < 7; ++i) ConWrite("a longer text that wraps at column fifty ");
         ConGotoXY(5, 2);
         ConTextBackground(6);
         ConClrEol();
         // Relative to the window; on the screen this is column 50, row 6, the window's last cell.
         ConGotoXY(21, 4);
         ConTextColor(13);
         ConWriteChar('!');
       },
       0},
      {"last column and row",
       [] {
         ConWindow(1, 1, 80, 25);
         ConGotoXY(80, 25);
         ConTextColor(12);
         // Filling the last cell scrolls the screen at once, so the Z moves up to row 24, where
         // the X written below replaces it.
         ConWriteChar('Z');
         ConGotoXY(80, 1);
         ConWriteChar('Y');
         ConGotoXY(80, 24);
         ConWriteChar('X');
       },
       0},
      {"nothing changed", [] {}, 0},
  };
  return changes;
}

#ifdef ZUNK_HAVE_VTERM
// Runs each change in both character sets and on terminals that do and do not brighten bold text;
// the picture must equal the model in all four combinations.
TEST(Render, TerminalEqualsModel) {
  for (bool utf8 : {false, true}) {
    for (bool boldBright : {false, true}) {
      for (const Change& change : Changes()) {
        SCOPED_TRACE(std::string(change.Name) + (utf8 ? " (utf8)" : " (cp437)") +
                     (boldBright ? ", bold is bright" : ", bold keeps its colour"));
        ScopedPlatform guard(CaptureOps(utf8));
        testing::VtScreen vt(!utf8, boldBright);
        ConStartScreen();
        DrawScene();
        ConFlush();
        // The terminal needs the bytes of the start and the scene first, because the flush after
        // the change sends only what differs from them.
        vt.Feed(Take());
        // If the scene already differed, the comparison after the change would say nothing about
        // the change.
        ASSERT_EQ(testing::FirstDifference(vt), "");
        change.Apply();
        ConFlush();
        std::string bytes = Take();
        vt.Feed(bytes);
        EXPECT_EQ(testing::FirstDifference(vt), "");
        if (change.MaxBytes != 0) {
          EXPECT_LE(bytes.size(), change.MaxBytes) << bytes;
        }
        ConEndScreen();
      }
    }
  }
}

// The model's own writes scroll before they reach the bottom-right cell, but
// a coloured blank from clearing the last row reaches it; drawing it must not
// scroll the terminal.
TEST(Render, BottomRightDoesNotScroll) {
  for (bool utf8 : {false, true}) {
    SCOPED_TRACE(utf8 ? "utf8" : "cp437");
    ScopedPlatform guard(CaptureOps(utf8));
    testing::VtScreen vt(!utf8);
    ConStartScreen();
    ConWrite("top row");
    // Clearing from column 78 colours three cells, the last of them the bottom-right one.
    ConGotoXY(78, 25);
    ConTextBackground(4);
    ConClrEol();
    ConGotoXY(1, 2);
    ConFlush();
    std::string bytes = Take();
    vt.Feed(bytes);
    // Had the terminal scrolled, this text would have left row 1.
    EXPECT_EQ(vt.RowText(1).substr(0, 7), "top row");
    EXPECT_EQ(vt.Cell(80, 25).Background, 4);
    EXPECT_EQ(testing::FirstDifference(vt), "") << bytes;
    ConEndScreen();
  }
}
#endif

TEST(Render, TypedCharactersCostBytesNotRedraws) {
  ScopedPlatform guard(CaptureOps(false));
  ConStartScreen();
  DrawScene();
  ConFlush();
  // Drops the bytes of the start and the scene, so that the checks below see the typed characters
  // alone.
  Take();
  ConWrite("a");
  ConFlush();
  EXPECT_EQ(Take(), "a");   // the cursor is already there, the colours too
  ConTextColor(14);
  ConWrite("b");
  ConFlush();
  // From 15 to 14 only the foreground changes, so neither a reset nor the background is sent: 33
  // selects yellow and 93 its bright form.
  EXPECT_EQ(Take(), "\x1b[33;93mb");
  ConTextColor(7);
  ConWrite("c");
  ConFlush();
  // Going from bright to dim begins with the reset 0, which also drops the background, so 40 has
  // to be sent again along with 37.
  EXPECT_EQ(Take(), "\x1b[0;37;40mc");
  ConWrite("\b \b");
  ConFlush();
  EXPECT_EQ(Take(), "\b \b");
  ConFlush();
  EXPECT_EQ(Take(), "");
  ConEndScreen();
}

TEST(Render, StartAndEnd) {
  ScopedPlatform guard(CaptureOps(false));
  ConStartScreen();
  EXPECT_TRUE(ConScreenMode());
  std::string start = Take();
  // This sequence turns autowrap off, and 2J clears the terminal so that it starts out equal to
  // the blank model.
  EXPECT_NE(start.find("\x1b[?7l"), std::string::npos);
  EXPECT_NE(start.find("\x1b[2J"), std::string::npos);
  ConWrite("bye");
  ConEndScreen();
  std::string end = Take();
  // What was still pending is drawn, then autowrap and the colours are restored.
  EXPECT_EQ(end.substr(0, 3), "bye");
  EXPECT_NE(end.find("\x1b[?7h"), std::string::npos);
  EXPECT_NE(end.find("\x1b[0m"), std::string::npos);
  EXPECT_FALSE(ConScreenMode());
  EXPECT_EQ(terminal.Restores, 1);
  ConEndScreen();
  EXPECT_EQ(Take(), "");
  EXPECT_EQ(terminal.Restores, 2);   // the terminal restore is itself idempotent
  // Plain mode again: text goes straight through.
  ConWrite("plain");
  EXPECT_EQ(Take(), "plain");
}

// Gone is set only after ConStartScreen, whose output must still be accepted. In screen mode
// ConWrite changes just the model, so the refused write is met in ConFlush.
int WriteToGoneCaller(int, char**) {
  ConStartScreen();
  ConWrite("hello");
  terminal.Gone = true;
  ConFlush();
  return 5;   // not reached: the flush hangs up
}
bool hung_up = false;
void NoteHangUp() { hung_up = HangingUp(); }
int WriteToGoneCallerWithHandler(int argc, char** argv) {
  RegisterExitHandler(NoteHangUp);
  return WriteToGoneCaller(argc, argv);
}

TEST(Render, WriteToGoneCallerHangsUp) {
  ScopedPlatform guard(CaptureOps(false));
  hung_up = false;
  // The body would return 5; the 0 shows that ConFlush ended the run instead of returning.
  EXPECT_EQ(RunProgram(WriteToGoneCallerWithHandler, 0, nullptr), 0);
  EXPECT_TRUE(hung_up);
  // The body never calls ConEndScreen, so ending the run has to leave screen mode and restore the
  // terminal, and do so once.
  EXPECT_FALSE(ConScreenMode());
  EXPECT_EQ(terminal.Restores, 1);
}

}  // namespace
}  // namespace zunk
