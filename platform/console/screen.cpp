// The screen model: 80x25 cells behaving as the classic PC text console does
// under the runtime's own output routines, so that every screen the door
// draws lands in the same cells as it would on the host's console.
#include <string>

#include "platform/console/console.h"
#include "platform/platform.h"
#include "platform/program.h"
#include "platform/console/screen_internal.h"

namespace zunk {
namespace {

struct ScreenRecord {
  ScreenCell Cells[ScreenRows][ScreenColumns];
  // Window corners, absolute and counted from 0.
  int Left = 0;
  int Top = 0;
  int Right = ScreenColumns - 1;
  int Bottom = ScreenRows - 1;
  // Cursor, absolute and counted from 0; always inside the window.
  int X = 0;
  int Y = 0;
  uint8_t Foreground = 7;
  uint8_t Background = 0;
  bool On = false;
  uint32_t Changes = 0;
};

ScreenRecord screen;

ScreenCell BlankCell() {
  ScreenCell c;
  c.Char = ' ';
  c.Foreground = screen.Foreground;
  c.Background = screen.Background;
  return c;
}

void ClearCells(int row, int from, int to) {
  ScreenCell blank = BlankCell();
  for (int x = from; x <= to; ++x) screen.Cells[row][x] = blank;
}

// Moves the window's rows up by one, the freed last row in the current colours.
// The caller's terminal is brought up to date first: a console shows what was
// written before it scrolls away, and a line written into a one-row window
// (a failure report in the posting row) would otherwise never reach it.
void ScrollWindow() {
  if (screen.On) ConUpdate();
  for (int y = screen.Top; y < screen.Bottom; ++y) {
    for (int x = screen.Left; x <= screen.Right; ++x) screen.Cells[y][x] = screen.Cells[y + 1][x];
  }
  ClearCells(screen.Bottom, screen.Left, screen.Right);
}

void LineFeed() {
  if (screen.Y < screen.Bottom) {
    ++screen.Y;
  } else {
    ScrollWindow();
  }
}

void PutModel(uint8_t c) {
  switch (c) {
    case 7:   // the bell makes no mark
      return;
    case 8:
      if (screen.X > screen.Left) --screen.X;
      break;
    case 10:
      LineFeed();
      break;
    case 13:
      screen.X = screen.Left;
      break;
    default: {
      ScreenCell& cell = screen.Cells[screen.Y][screen.X];
      // The adapter shows character 0 as a blank.
      cell.Char = c == 0 ? static_cast<uint8_t>(' ') : c;
      cell.Foreground = screen.Foreground;
      cell.Background = screen.Background;
      if (screen.X < screen.Right) {
        ++screen.X;
      } else {
        screen.X = screen.Left;
        LineFeed();
      }
      break;
    }
  }
  ++screen.Changes;
}

bool plain_to_standard_error = false;

void SendPlain(std::string_view text) {
  if (text.empty()) return;
  if (plain_to_standard_error) {
    Platform().ErrorWrite(text.data(), text.size());
    return;
  }
  if (!Platform().TermWrite(text.data(), text.size())) HangUp();
}

}  // namespace

void ScreenEnterMode() {
  uint32_t changes = screen.Changes;
  screen = ScreenRecord{};
  for (int y = 0; y < ScreenRows; ++y) ClearCells(y, 0, ScreenColumns - 1);
  screen.Changes = changes + 1;
  screen.On = true;
}

void ScreenLeaveMode() { screen.On = false; }

uint32_t ScreenChangeCount() { return screen.Changes; }

bool ConScreenMode() { return screen.On; }

void ConWindow(int left, int top, int right, int bottom) {
  // The classic console ignores a window that does not fit the screen.
  if (left < 1 || top < 1 || right > ScreenColumns || bottom > ScreenRows || left > right ||
      top > bottom) {
    return;
  }
  screen.Left = left - 1;
  screen.Top = top - 1;
  screen.Right = right - 1;
  screen.Bottom = bottom - 1;
  screen.X = screen.Left;
  screen.Y = screen.Top;
  ++screen.Changes;
}

void ConGotoXY(int column, int row) {
  // A position outside the window leaves the cursor where it is.
  int x = screen.Left + column - 1;
  int y = screen.Top + row - 1;
  if (column < 1 || row < 1 || x > screen.Right || y > screen.Bottom) return;
  screen.X = x;
  screen.Y = y;
  ++screen.Changes;
}

int ConWhereX() { return screen.X - screen.Left + 1; }
int ConWhereY() { return screen.Y - screen.Top + 1; }

void ConClrScr() {
  for (int y = screen.Top; y <= screen.Bottom; ++y) ClearCells(y, screen.Left, screen.Right);
  screen.X = screen.Left;
  screen.Y = screen.Top;
  ++screen.Changes;
}

void ConClrEol() {
  ClearCells(screen.Y, screen.X, screen.Right);
  ++screen.Changes;
}

void ConTextColor(int colour) { screen.Foreground = static_cast<uint8_t>(colour & 0x0F); }
void ConTextBackground(int colour) { screen.Background = static_cast<uint8_t>(colour & 0x07); }

void ConWrite(std::string_view text) {
  if (!screen.On) {
    SendPlain(text);
    return;
  }
  for (char c : text) PutModel(static_cast<uint8_t>(c));
}

void ConWriteChar(uint8_t c) {
  char b = static_cast<char>(c);
  ConWrite(std::string_view(&b, 1));
}

void ConWriteLn(std::string_view text) {
  if (!screen.On) {
    // One write, so that a report line reaches the terminal whole.
    std::string line(text);
    line += "\r\n";
    SendPlain(line);
    return;
  }
  ConWrite(text);
  ConWrite("\r\n");
}

void ConWriteNumber(long value) { ConWrite(std::to_string(value)); }

void ConPlainToStandardError() { plain_to_standard_error = true; }

void ConWriteReport(std::string_view line, std::string_view cause) {
  if (screen.On || !plain_to_standard_error || cause.empty()) {
    ConWriteLn(line);
    return;
  }
  std::string text(line);
  text += " (";
  text += cause;
  text += ")";
  ConWriteLn(text);
}

const ScreenCell& ConCell(int column, int row) {
  static const ScreenCell outside{};
  if (column < 1 || column > ScreenColumns || row < 1 || row > ScreenRows) return outside;
  return screen.Cells[row - 1][column - 1];
}

std::string ConRowText(int row) {
  std::string text;
  if (row < 1 || row > ScreenRows) return text;
  text.reserve(ScreenColumns);
  for (int x = 0; x < ScreenColumns; ++x) text.push_back(static_cast<char>(screen.Cells[row - 1][x].Char));
  return text;
}

int ConCursorColumn() { return screen.X + 1; }
int ConCursorRow() { return screen.Y + 1; }
int ConForeground() { return screen.Foreground; }
int ConBackground() { return screen.Background; }

}  // namespace zunk
