// The compressed form of a line of message text: dictionary codes, runs and
// folded spaces behind a flags byte, as the host's reader expands them.
#pragma once

#include <string>
#include <string_view>

#include "platform/types.h"

namespace zunk {

using TextLine = CountedString<255>;

// Rewrites the line in place into its stored form; never lengthens it.
void EncodeLine(TextLine& line);

// The reverse, for looking at a base: the text whose stored form is the
// given bytes. Exact for lines of the characters 32 to 126. Returns false
// when the bytes are not a stored form of such a line (text then holds a
// best-effort expansion).
bool DecodeLine(std::string_view stored, std::string& text);

}  // namespace zunk
