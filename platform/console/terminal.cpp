// The terminal side of the console: screen mode on and off, the renderer
// that brings the caller's terminal to the screen model with ANSI sequences
// (only what changed, against a shadow of what the terminal shows), and the
// keyboard: key reads with the escape time limit, hang-up and idle time-out.
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/platform.h"
#include "platform/program.h"
#include "platform/console/screen_internal.h"

namespace zunk {
namespace {

constexpr int kDefaultEscapeMs = 50;
constexpr int kDefaultIdleSeconds = 600;
constexpr uint32_t kDelaySliceMs = 100;   // a hang-up signal ends a pause this soon
constexpr std::size_t kMaxInputLine = 255;

// PC colour numbers run blue-green-red, ANSI's red-green-blue.
constexpr char kAnsiColour[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};

struct TerminalRecord {
  bool Active = false;      // between ConStartScreen and ConEndScreen
  bool Utf8 = false;
  int EscapeMs = kDefaultEscapeMs;
  int IdleSeconds = kDefaultIdleSeconds;
  KeyDecoder Keys;

  // What the terminal shows is in `shown`. A cursor column of 0 means
  // unknown: after the last column is written the terminal's cursor is not
  // where a VT100 and a BBS terminal would agree, so the next move is
  // absolute.
  int CursorX = 0;
  int CursorY = 0;
  uint8_t Foreground = 7;
  uint8_t Background = 0;
  uint32_t RenderedChanges = 0;
  std::string Out;
  // A write failed while the run could not be ended (ConUpdate); the next
  // flush, key read or pause ends it.
  bool Gone = false;
};

TerminalRecord term;
// Apart from the record, whose keyboard queue is made at start-up: the cells
// are laid out by the compiler, so a program that never starts the screen
// neither fills nor touches them.
constinit ScreenCell shown[ScreenRows][ScreenColumns];

bool IsUtf8Setting(const std::string& text) {
  std::string t;
  for (char c : text) {
    if (c != '-') t.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  }
  return t == "utf8";
}

void Send(std::string_view bytes) { term.Out.append(bytes); }

void AppendNumber(int n) { term.Out.append(std::to_string(n)); }

// Writes the gathered bytes in one call; false once the caller is gone.
bool WriteOut() {
  if (term.Out.empty()) return true;
  bool ok = Platform().TermWrite(term.Out.data(), term.Out.size());
  term.Out.clear();
  return ok;
}

void AppendChar(uint8_t c) {
  if (term.Utf8) {
    AppendUtf8(term.Out, UnicodeFromCp437(c));
    return;
  }
  // A control code sent as it is would act on the terminal instead of
  // showing its glyph.
  term.Out.push_back(static_cast<char>(c < 0x20 || c == 0x7F ? ' ' : c));
}

// A bright foreground is sent twice over: bold plus the colour, which BBS
// terminals and a VT100 show as bright, and the bright colour itself (90 to
// 97), which today's terminals take without turning bold into brightness
// and older ones skip. Turning bold off needs a reset, after which both
// colours are named again so no terminal default shows.
void SetColours(uint8_t fg, uint8_t bg) {
  if (fg == term.Foreground && bg == term.Background) return;
  bool reset = term.Foreground >= 8 && fg < 8;
  Send("\x1b[");
  bool first = true;
  auto param = [&](char a, char b) {
    if (!first) term.Out.push_back(';');
    first = false;
    term.Out.push_back(a);
    if (b) term.Out.push_back(b);
  };
  if (reset) param('0', 0);
  if (fg >= 8 && (reset || term.Foreground < 8)) param('1', 0);
  if (reset || (fg & 7) != (term.Foreground & 7)) param('3', kAnsiColour[fg & 7]);
  if (fg >= 8 && fg != term.Foreground) param('9', kAnsiColour[fg & 7]);
  if (reset || bg != term.Background) param('4', kAnsiColour[bg & 7]);
  term.Out.push_back('m');
  term.Foreground = fg;
  term.Background = bg;
}

void MoveTo(int x, int y) {
  if (term.CursorX == x && term.CursorY == y) return;
  if (term.CursorX != 0 && term.CursorY == y) {
    if (x == 1) {
      term.Out.push_back('\r');
      term.CursorX = 1;
      return;
    }
    int back = term.CursorX - x;
    if (back > 0 && back <= 3) {
      term.Out.append(static_cast<std::size_t>(back), '\b');
      term.CursorX = x;
      return;
    }
    // A short gap of cells already shown in the colours in force costs
    // less to print again than to jump over.
    int gap = x - term.CursorX;
    if (gap > 0 && gap <= 4) {
      bool same = true;
      for (int c = term.CursorX; c < x; ++c) {
        const ScreenCell& s = shown[y - 1][c - 1];
        if (s.Foreground != term.Foreground || s.Background != term.Background) same = false;
      }
      if (same) {
        for (int c = term.CursorX; c < x; ++c) AppendChar(shown[y - 1][c - 1].Char);
        term.CursorX = x;
        return;
      }
    }
    Send("\x1b[");
    AppendNumber(back > 0 ? back : gap);
    term.Out.push_back(back > 0 ? 'D' : 'C');
    term.CursorX = x;
    return;
  }
  Send("\x1b[");
  if (y != 1 || x != 1) AppendNumber(y);
  if (x != 1) {
    term.Out.push_back(';');
    AppendNumber(x);
  }
  term.Out.push_back('H');
  term.CursorX = x;
  term.CursorY = y;
}

bool SameCell(const ScreenCell& a, const ScreenCell& b) {
  return a.Char == b.Char && a.Foreground == b.Foreground && a.Background == b.Background;
}

void DrawCell(int x, int y, const ScreenCell& cell) {
  MoveTo(x, y);
  SetColours(cell.Foreground, cell.Background);
  AppendChar(cell.Char);
  shown[y - 1][x - 1] = cell;
  // With autowrap off the cursor stays on the last column; a terminal that
  // ignored the switch would have moved, so the position is not trusted.
  term.CursorX = x < ScreenColumns ? x + 1 : 0;
}

void RenderRow(int y) {
  const ScreenCell& last = ConCell(ScreenColumns, y);
  // The blank tail of the row in one colour pair: erased with ESC [ K,
  // which fills with the colours in force, when that saves bytes.
  int tail = ScreenColumns + 1;
  if (last.Char == ' ') {
    tail = ScreenColumns;
    while (tail > 1 && SameCell(ConCell(tail - 1, y), last)) --tail;
  }
  int tailChanges = 0;
  for (int x = tail; x <= ScreenColumns; ++x) {
    if (!SameCell(shown[y - 1][x - 1], last)) ++tailChanges;
  }
  int end = tailChanges >= 4 ? tail - 1 : ScreenColumns;
  for (int x = 1; x <= end; ++x) {
    const ScreenCell& cell = ConCell(x, y);
    if (!SameCell(cell, shown[y - 1][x - 1])) DrawCell(x, y, cell);
  }
  if (end < ScreenColumns) {
    MoveTo(tail, y);
    SetColours(last.Foreground, last.Background);
    Send("\x1b[K");
    for (int x = tail; x <= ScreenColumns; ++x) shown[y - 1][x - 1] = last;
  }
}

// Brings the terminal to the model; false when the caller is gone.
bool Render() {
  if (!term.Active || !ConScreenMode()) return true;
  if (term.RenderedChanges != ScreenChangeCount()) {
    for (int y = 1; y <= ScreenRows; ++y) RenderRow(y);
    term.RenderedChanges = ScreenChangeCount();
  }
  MoveTo(ConCursorColumn(), ConCursorRow());
  return WriteOut();
}

void RenderOrHangUp() {
  if (!Render() || term.Gone) HangUp();
}

}  // namespace

void ConStartScreen() {
  term.Out.clear();
  term.Gone = false;
  term.Active = true;
  term.Utf8 = false;
  std::string charset;
  if (Platform().GetEnv("ZUNK_CHARSET", &charset)) term.Utf8 = IsUtf8Setting(charset);
  term.EscapeMs = kDefaultEscapeMs;
  ReadNumberSetting("ZUNK_ESC_MS", 9, &term.EscapeMs);
  term.IdleSeconds = kDefaultIdleSeconds;
  ReadNumberSetting("ZUNK_IDLE_SECONDS", 9, &term.IdleSeconds);
  KeyDecoderReset(term.Keys, term.Utf8);

  Platform().TermEnterRaw();
  ScreenEnterMode();
  ScreenCell blank;   // light grey on black, as the clear below leaves it
  for (auto& row : shown) {
    for (auto& cell : row) cell = blank;
  }
  term.Foreground = 7;
  term.Background = 0;
  term.CursorX = 1;
  term.CursorY = 1;
  term.RenderedChanges = ScreenChangeCount();
  // Colours named, autowrap off (so the last column and row never scroll),
  // the screen cleared in those colours, the cursor home.
  Send("\x1b[0;37;40m\x1b[?7l\x1b[2J\x1b[H");
  if (!WriteOut()) HangUp();
}

void ConEndScreen() {
  if (term.Active) {
    term.Active = term.Active && ConScreenMode();
    // A caller who is gone gets no more screen, only the reset of the modes
    // (a terminal that is still there, as after SIGTERM, needs it).
    if (term.Active && !HangingUp()) Render();
    term.Out.clear();
    Send("\x1b[0m\x1b[?7h");
    WriteOut();
    term.Active = false;
    ScreenLeaveMode();
  }
  Platform().TermRestore();
}

int ConReadKey() {
  int key = 0;
  if (KeyDecoderNext(term.Keys, &key)) return key;
  RenderOrHangUp();
  const uint64_t idleMs = static_cast<uint64_t>(term.IdleSeconds) * 1000;
  uint64_t since = Platform().MonotonicMs();
  for (;;) {
    int timeout = -1;
    if (KeyDecoderWaiting(term.Keys)) {
      timeout = term.EscapeMs;
    } else if (idleMs != 0) {
      uint64_t now = Platform().MonotonicMs();
      uint64_t waited = now > since ? now - since : 0;
      if (waited >= idleMs) IdleTimeOut();
      uint64_t left = idleMs - waited;
      timeout = left > INT_MAX ? INT_MAX : static_cast<int>(left);
    }
    uint8_t buffer[256];
    int n = Platform().TermRead(buffer, sizeof buffer, timeout);
    if (n == TermTimeout) {
      if (KeyDecoderWaiting(term.Keys)) KeyDecoderTimeout(term.Keys);
    } else if (n > 0) {
      // Only a key ends the idle time: telnet keep-alives, reports and
      // broken sequences are no caller at the keyboard.
      KeyDecoderFeed(term.Keys, buffer, static_cast<std::size_t>(n));
    } else {
      HangUp();   // end of input, a read error or a hang-up signal
    }
    if (KeyDecoderNext(term.Keys, &key)) return key;
  }
}

std::string ConReadLine() {
  // Where each echoed character stands in the window, so that Backspace
  // erases it even when the echo has wrapped onto the next row.
  struct Spot {
    int X;
    int Y;
  };
  std::vector<Spot> spots;
  std::string line;
  for (;;) {
    int key = ConReadKey();
    if (key == 0) {
      ConReadKey();   // an extended key edits nothing
      continue;
    }
    if (key == KeyEnter) break;
    if (key == KeyBackspace) {
      if (!line.empty()) {
        line.pop_back();
        Spot at = spots.back();
        spots.pop_back();
        if (at.Y >= 1) {   // else it has scrolled out of the window
          ConGotoXY(at.X, at.Y);
          ConWriteChar(' ');
          ConGotoXY(at.X, at.Y);
        }
      }
      continue;
    }
    if (key < 32 || line.size() >= kMaxInputLine) continue;
    Spot at{ConWhereX(), ConWhereY()};
    line.push_back(static_cast<char>(key));
    ConWriteChar(static_cast<uint8_t>(key));
    if (ConWhereY() == at.Y && ConWhereX() <= at.X) {
      // Written in the window's last cell: the window scrolled up a row.
      for (Spot& s : spots) --s.Y;
      --at.Y;
    }
    spots.push_back(at);
  }
  ConWriteLn();
  return line;
}

void ConDelay(int ms) {
  RenderOrHangUp();
  uint32_t left = ms > 0 ? static_cast<uint32_t>(ms) : 0;
  while (left > 0) {
    uint32_t slice = left < kDelaySliceMs ? left : kDelaySliceMs;
    Platform().SleepMs(slice);
    left -= slice;
    if (Platform().TermSignalled()) HangUp();
  }
}

bool ConWaitForKey(int ms) {
  RenderOrHangUp();
  if (ms <= 0) return false;
  uint8_t buffer[256];
  // Any byte ends the wait: a caller who presses something is reading.
  int n = Platform().TermRead(buffer, sizeof buffer, ms);
  if (n == TermTimeout) return false;
  if (n < 0) HangUp();
  KeyDecoderReset(term.Keys, term.Utf8);
  return true;
}

void ConFlush() { RenderOrHangUp(); }

void ConUpdate() {
  if (!Render()) term.Gone = true;
}

}  // namespace zunk
