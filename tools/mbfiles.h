// Opening a message base by the path of its files, for the tool: the three
// record files of the open base set up directly, without the host's
// subboard list, and refused with a clear message when their headers do not
// describe a base; and the bounded reads the listing commands share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "msgbase/layout.h"

namespace zunk {

// Opens BASE.HDR, BASE.MSG and BASE.MBR into the open base (msgbase's Base)
// and reads its SubboardInfo. False with a message when a file is missing,
// too short for its fixed blocks, or has a record size or DataOffset that a
// base cannot have; the files opened are closed again.
bool OpenBaseFiles(const std::string& base, std::string& error);

// The last component of BASE, for messages ("MAIL").
std::string BaseLabel(const std::string& base);

// Reads header record n after checking that the file holds it.
bool ReadHeaderChecked(int32_t n, MessageHeader& header, std::string& error);

// The stored text of a message from its first block along the Next links,
// split at CR and decoded when the base is compressed. The walk stops with
// an error at a link beyond the file or after as many blocks as the file holds.
bool ReadMessageText(int32_t first_block, bool compressed, std::vector<std::string>& lines,
                     std::string& error);

// Dates and times as the listing shows them: YY-MM-DD and HH:MM.
std::string FormatDate(const PackedDate& date);
std::string FormatTime(const PackedTime& time);

}  // namespace zunk
