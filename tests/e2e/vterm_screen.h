// An independent terminal for the tests: libvterm reads the bytes the door
// sends and the tests compare its screen with the console model. In code
// page 437 mode the bytes above 127 go through glibc's own IBM437 table, as
// a BBS terminal would show them.
#pragma once

#ifdef ZUNK_HAVE_VTERM

#include <iconv.h>
#include <vterm.h>

#include <cstdint>
#include <string>

#include "platform/console/console.h"

namespace zunk::testing {

// What glibc shows for a code page 437 byte.
inline uint32_t GlibcCp437(uint8_t c) {
  static uint32_t table[256] = {};
  static bool loaded = false;
  if (!loaded) {
    iconv_t cd = iconv_open("UTF-32LE", "IBM437");
    for (int i = 0; i < 256; ++i) {
      char in = static_cast<char>(i);
      char out[8] = {};
      char* ip = &in;
      char* op = out;
      size_t il = 1, ol = sizeof out;
      if (cd != reinterpret_cast<iconv_t>(-1) && iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1)) {
        table[i] = static_cast<uint8_t>(out[0]) | (static_cast<uint8_t>(out[1]) << 8) |
                   (static_cast<uint8_t>(out[2]) << 16);
      }
    }
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    loaded = true;
  }
  return table[c];
}

inline void AppendUtf8(std::string* s, uint32_t u) {
  if (u < 0x80) {
    s->push_back(static_cast<char>(u));
  } else if (u < 0x800) {
    s->push_back(static_cast<char>(0xC0 | (u >> 6)));
    s->push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else {
    s->push_back(static_cast<char>(0xE0 | (u >> 12)));
    s->push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    s->push_back(static_cast<char>(0x80 | (u & 0x3F)));
  }
}

struct VtCell {
  uint32_t Char = 0;   // a blank for an empty cell
  // PC colour numbers; -1 for the terminal's default colour, which the door
  // never wants shown.
  int Foreground = -1;
  int Background = -1;
};

// An 80x25 terminal. By default bold text keeps its colour, as in today's
// terminals and libvterm's own setting; boldBright makes bold text bright,
// as BBS terminals and a VT100 show it. The door must look right on both.
struct VtScreen {
  explicit VtScreen(bool cp437, bool boldBright = false) : Cp437(cp437) {
    Vt = vterm_new(ScreenRows, ScreenColumns);
    vterm_set_utf8(Vt, 1);
    Screen = vterm_obtain_screen(Vt);
    vterm_screen_reset(Screen, 1);
    vterm_state_set_bold_highbright(vterm_obtain_state(Vt), boldBright ? 1 : 0);
  }
  ~VtScreen() { vterm_free(Vt); }
  VtScreen(const VtScreen&) = delete;
  VtScreen& operator=(const VtScreen&) = delete;

  void Feed(const std::string& bytes) {
    std::string in;
    if (Cp437) {
      for (char ch : bytes) {
        uint8_t b = static_cast<uint8_t>(ch);
        if (b < 0x80) {
          in.push_back(ch);
        } else {
          AppendUtf8(&in, GlibcCp437(b));
        }
      }
    } else {
      in = bytes;
    }
    vterm_input_write(Vt, in.data(), in.size());
  }

  // Columns and rows from 1.
  VtCell Cell(int column, int row) const {
    VTermScreenCell c;
    VTermPos pos{row - 1, column - 1};
    vterm_screen_get_cell(Screen, pos, &c);
    // The terminal numbers colours red-green-blue, the PC blue-green-red.
    static const int kPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    auto pc = [](int ansi) { return kPcColour[ansi & 7] | (ansi & 8); };
    VtCell out;
    out.Char = c.chars[0] == 0 ? ' ' : c.chars[0];
    if (VTERM_COLOR_IS_INDEXED(&c.fg) && !VTERM_COLOR_IS_DEFAULT_FG(&c.fg)) out.Foreground = pc(c.fg.indexed.idx);
    if (VTERM_COLOR_IS_INDEXED(&c.bg) && !VTERM_COLOR_IS_DEFAULT_BG(&c.bg)) out.Background = pc(c.bg.indexed.idx);
    return out;
  }
  int CursorColumn() const {
    VTermPos p;
    vterm_state_get_cursorpos(vterm_obtain_state(Vt), &p);
    return p.col + 1;
  }
  int CursorRow() const {
    VTermPos p;
    vterm_state_get_cursorpos(vterm_obtain_state(Vt), &p);
    return p.row + 1;
  }
  std::string RowText(int row) const {
    std::string s;
    for (int x = 1; x <= ScreenColumns; ++x) AppendUtf8(&s, Cell(x, row).Char);
    return s;
  }

  bool Cp437;
  VTerm* Vt = nullptr;
  VTermScreen* Screen = nullptr;
};

// What the terminal must show for a model character: glibc's code page for
// the upper half; blanks for NUL and, when bytes go as they are, for the
// control codes, which a terminal would act on.
inline uint32_t ExpectedChar(uint8_t c, bool cp437) {
  if (c >= 0x80) return GlibcCp437(c);
  if (c >= 0x20 && c < 0x7F) return c;
  if (cp437 || c == 0) return ' ';
  static const uint32_t glyphs[32] = {
      0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
      0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
      0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
  return c == 0x7F ? 0x2302 : glyphs[c];
}

// The console model at one moment: cells and cursor.
struct ModelScreen {
  ScreenCell Cells[ScreenRows][ScreenColumns];
  int CursorColumn = 1;
  int CursorRow = 1;

  static ModelScreen Now() {
    ModelScreen m;
    for (int y = 1; y <= ScreenRows; ++y) {
      for (int x = 1; x <= ScreenColumns; ++x) m.Cells[y - 1][x - 1] = ConCell(x, y);
    }
    m.CursorColumn = ConCursorColumn();
    m.CursorRow = ConCursorRow();
    return m;
  }
  std::string RowText(int row) const {
    std::string s;
    for (const ScreenCell& c : Cells[row - 1]) s.push_back(static_cast<char>(c.Char));
    return s;
  }
};

// The first cell where the terminal differs from the model, as text; empty
// when every cell and the cursor agree.
inline std::string FirstDifference(const VtScreen& vt, const ModelScreen& model) {
  for (int y = 1; y <= ScreenRows; ++y) {
    for (int x = 1; x <= ScreenColumns; ++x) {
      const ScreenCell& m = model.Cells[y - 1][x - 1];
      VtCell t = vt.Cell(x, y);
      uint32_t want = ExpectedChar(m.Char, vt.Cp437);
      if (t.Char != want || t.Foreground != m.Foreground || t.Background != m.Background) {
        return "cell " + std::to_string(x) + "," + std::to_string(y) + ": model U+" +
               std::to_string(want) + " " + std::to_string(m.Foreground) + "/" +
               std::to_string(m.Background) + ", terminal U+" + std::to_string(t.Char) + " " +
               std::to_string(t.Foreground) + "/" + std::to_string(t.Background) +
               "\n  model row:    " + model.RowText(y) + "\n  terminal row: " + vt.RowText(y);
      }
    }
  }
  if (vt.CursorColumn() != model.CursorColumn || vt.CursorRow() != model.CursorRow) {
    return "cursor: model " + std::to_string(model.CursorColumn) + "," +
           std::to_string(model.CursorRow) + ", terminal " + std::to_string(vt.CursorColumn()) +
           "," + std::to_string(vt.CursorRow());
  }
  return {};
}

inline std::string FirstDifference(const VtScreen& vt) {
  return FirstDifference(vt, ModelScreen::Now());
}

}  // namespace zunk::testing

#endif  // ZUNK_HAVE_VTERM
