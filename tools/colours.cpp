// Colour codes of message text, shown, removed or kept.
#include "tools/colours.h"

#include <cstdint>

#include "msgbase/colourcodes.h"
#include "platform/console/keyboard.h"
#include "platform/platform.h"

namespace zunk {

namespace {

bool terminal_utf8 = false;   // set by ChooseColourMode

bool LocaleIsUtf8() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    std::string value;
    if (!Platform().GetEnv(name, &value) || value.empty()) continue;
    std::string lower;
    for (char c : value) lower += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
  }
  return false;
}

// One character of a host text on a terminal.
void AppendShown(std::string& out, unsigned char c) {
  if ((c < 0x20 && c != '\t') || c == 0x7F) {
    out += '?';
  } else if (c < 0x80 || !terminal_utf8) {
    out += static_cast<char>(c);
  } else {
    AppendUtf8(out, UnicodeFromCp437(c));
  }
}

// The PC numbers colours blue-green-red, ANSI red-green-blue. A bright colour
// goes as bold plus the colour and as the bright colour itself (90 to 97), so
// that old and new terminals both show it bright.
std::string Sgr(int colour) {
  static const char kAnsi[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};
  if (colour < 0) return "\x1b[0m";
  std::string s = "\x1b[0;";
  if (colour >= 8) s += "1;";
  s += '3';
  s += kAnsi[colour & 7];
  if (colour >= 8) {
    s += ";9";
    s += kAnsi[colour & 7];
  }
  s += 'm';
  return s;
}

}  // namespace

ColourMode ChooseColourMode(bool raw) {
  terminal_utf8 = false;
  if (raw) return ColourMode::Keep;
  if (!Platform().IsTerminal(1)) return ColourMode::Remove;
  terminal_utf8 = LocaleIsUtf8();
  std::string value;
  if (Platform().GetEnv("NO_COLOR", &value) && !value.empty()) return ColourMode::TerminalPlain;
  return ColourMode::Terminal;
}

std::string ShowColours(std::string_view line, ColourMode mode, ColourState& state) {
  if (mode == ColourMode::Keep) return std::string(line);
  std::string out;
  out.reserve(line.size());
  if (mode == ColourMode::Terminal && state.Colour >= 0) out += Sgr(state.Colour);
  for (std::size_t i = 0; i < line.size(); ++i) {
    int colour = ColourCodeAt(line, i);
    if (colour != -2) {
      if (mode == ColourMode::Terminal) {
        out += Sgr(colour);
        state.Colour = colour;
      }
      i += 2;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(line[i]);
    // Stored text is shown, never obeyed: an escape sequence in a message
    // must not reach the sysop's terminal as one.
    if (mode == ColourMode::Remove) out += static_cast<char>(c);
    else AppendShown(out, c);
  }
  if (mode == ColourMode::Terminal && state.Colour >= 0) out += Sgr(-1);
  return out;
}

std::string ShowPlain(std::string_view text, ColourMode mode) {
  if (mode != ColourMode::Terminal && mode != ColourMode::TerminalPlain) return std::string(text);
  std::string out;
  for (char c : text) AppendShown(out, static_cast<unsigned char>(c));
  return out;
}

}  // namespace zunk
