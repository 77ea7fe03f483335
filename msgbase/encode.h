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

// Whether the line, stored in a base (compressed or not), reads back as
// exactly this text: never a line with a CR (it ends stored lines); in a
// compressed base never one with the run marker 01h, nor one whose stored
// form would begin with 2, 4 or 6 without a flags byte in front.
bool LineStoresExactly(std::string_view text, bool compressed);

// The text that the host's reader makes of a stored line: the flags byte, then
// folded spaces, runs and dictionary codes. False on a run cut short.
bool ReadStoredLine(std::string_view stored, std::string& text);

// Whether the stored line is what EncodeLine makes of the host's reading of
// it (text), for a line of any bytes.
bool StoredFormOfItsReading(std::string_view stored, std::string& text);

// The reverse, for looking at a base: the text of the characters 32 to 126
// whose stored form is the given bytes. Returns false when the bytes are not
// the stored form of such a line (text then holds the host's reading, as far
// as it goes).
bool DecodeLine(std::string_view stored, std::string& text);

// True when the stored line has a second reading that earlier writers could
// have stored this way: a run marker followed by a byte of 128 or more in a
// line whose spaces are folded, which reads as a run of that many bytes or
// as a run of 32 and a folded space. written gets the reading that the
// host's form of it gives and the host's reading does not.
bool ReadsBackTwoWays(std::string_view stored, std::string* written);

}  // namespace zunk
