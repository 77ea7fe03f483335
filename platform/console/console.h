// The PC text console the door draws on: a screen model of 80x25 cells with
// an output window, colours, wrap and scroll, as the classic DOS console
// behaves; and the keyboard, decoded from the caller's terminal bytes.
// In screen mode the model is brought to the caller's terminal with ANSI
// sequences (only what changed) before every key read, pause and end.
// In plain mode (tools, and any output before screen mode starts) text goes
// straight to standard output.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zunk {

inline constexpr int ScreenColumns = 80;
inline constexpr int ScreenRows = 25;

struct ScreenCell {
  uint8_t Char = ' ';     // code page 437
  uint8_t Foreground = 7; // 0..15
  uint8_t Background = 0; // 0..7
};

// Starts screen mode: a cleared model (light grey on black, full-screen
// window, cursor at 1,1), raw terminal. Reads ZUNK_CHARSET, ZUNK_IDLE_SECONDS.
void ConStartScreen();
// Brings the terminal up to date and restores it; back to plain mode.
void ConEndScreen();
bool ConScreenMode();

// Output window by its screen corners (columns 1..80, rows 1..25); homes the cursor.
void ConWindow(int left, int top, int right, int bottom);
// Cursor position relative to the window, counted from 1.
void ConGotoXY(int column, int row);
int ConWhereX();
int ConWhereY();
void ConClrScr();   // clears the window, cursor to its top-left corner
void ConClrEol();   // clears from the cursor to the window's right edge
void ConTextColor(int colour);        // 0..15
void ConTextBackground(int colour);   // 0..7
// Writes bytes at the cursor in the current colours: wrap at the window's
// right edge, scroll at its last row; CR and LF move the cursor, BS moves it
// left, NUL takes a cell and shows as a blank.
void ConWrite(std::string_view text);
void ConWriteChar(uint8_t c);
void ConWriteLn(std::string_view text = {});   // text, then CR LF
// From now on, plain-mode output (the report lines of a program without a
// screen) goes to standard error, so that a tool's standard output carries
// only its data.
void ConPlainToStandardError();
// A report line. Where plain output goes to standard error (the sysop's
// tool) the cause follows it on the line; the caller's screen shows the
// line alone.
void ConWriteReport(std::string_view line, std::string_view cause);
void ConWriteNumber(long value);

// One key without echo; an extended key arrives as 0, then its scan code on
// the next call. Ends the run through HangUp() when the caller is gone.
int ConReadKey();
// A whole line with echo (Enter ends it, Backspace edits it).
std::string ConReadLine();
void ConDelay(int ms);
// Shows the screen and waits up to ms for the caller's next key, which is
// taken and thrown away: true when a key came first. A caller who is gone
// ends the run through HangUp().
bool ConWaitForKey(int ms);
// Sends what changed to the terminal; a caller who is gone ends the run.
void ConFlush();
// The same for output in the middle of work that must not be cut short (a
// posting under its header locks, a window about to scroll): a caller who is
// gone ends the run at the next flush, key read or pause instead.
void ConUpdate();

// The model, for tests and the renderer (screen coordinates from 1).
const ScreenCell& ConCell(int column, int row);
std::string ConRowText(int row);          // the 80 characters of a row
int ConCursorColumn();                     // absolute
int ConCursorRow();
int ConForeground();
int ConBackground();

}  // namespace zunk
