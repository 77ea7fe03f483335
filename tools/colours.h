// The host's colour codes in message text: a backslash and two capital
// letters ("\LG" light green ... "\NO" back to normal). zunkmb read turns
// them into terminal colours, or takes them out for a pipe, or keeps them.
// On a terminal the host's texts are shown, never obeyed: control characters
// appear as '?', and where the terminal's locale is UTF-8 the code page 437
// characters above 127 are sent as the UTF-8 characters they stand for.
#pragma once

#include <string>
#include <string_view>

namespace zunk {

enum class ColourMode {
  Keep,            // the text as stored
  Remove,          // the codes taken out
  TerminalPlain,   // the codes taken out; control characters shown as '?'
  Terminal,        // the codes as ANSI colours; control characters shown as '?'
};

// On a terminal Terminal, or TerminalPlain when NO_COLOR is set; Remove in a
// pipe or a file; raw asks for Keep. Also notes whether the terminal takes
// UTF-8 (LC_ALL, else LC_CTYPE, else LANG names it), for the modes below.
ColourMode ChooseColourMode(bool raw);

// The colour in force between lines: a code holds until the next one, also
// over line ends, so each line begins by naming it again.
struct ColourState {
  int Colour = -1;   // -1: the terminal's own
};

// One line of text as the mode shows it, without its line end. In Terminal
// mode a colour in force is ended at the end of the line, so that nothing
// after the line (a pager, the shell's prompt) is painted with it.
std::string ShowColours(std::string_view line, ColourMode mode, ColourState& state);

// A text of the host's files for a listing: in the terminal modes control
// characters as '?' and the upper half as UTF-8 where the terminal takes it;
// otherwise as stored. Colour codes stay as they are.
std::string ShowPlain(std::string_view text, ColourMode mode);

}  // namespace zunk
