// The host's colour codes in message text: a backslash and two capital
// letters ("\LG" light green ... "\NO" back to normal). The host's readers
// obey them; the text stores them as typed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zunk {

// The colour (0 to 15, -1 for \NO) of the code that begins at text[i] (a
// backslash), -2 when no code begins there.
int ColourCodeAt(std::string_view text, std::size_t i);

// The line with every code taken out, for readers that know none.
std::string WithoutColourCodes(std::string_view line);

}  // namespace zunk
