// Opening a message base by the path of its files, for the tool: the three
// record files of the open base set up directly, without the host's
// subboard list, and refused with a clear message when their headers do not
// describe a base; and the bounded reads the listing commands share.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/layout.h"
#include "recfile/recfile.h"

namespace zunk {

// Opens BASE.HDR, BASE.MSG and BASE.MBR into the open base (msgbase's Base)
// and reads its SubboardInfo. False with a message when a file is missing,
// too short for its fixed blocks, or has a record size or DataOffset that a
// base cannot have; the files opened are closed again.
bool OpenBaseFiles(const std::string& base, std::string& error);

// OpenBaseFiles, then the header locks of the three files in the posting's
// order, so that no posting changes the files while a command reads them
// whole. False with a message when the base cannot be opened or another
// node keeps it locked; nothing stays open then.
bool OpenLockedBase(const std::string& base, const std::string& command, std::string& error);

// Records 1..count of a file in runs of as many as one transfer takes; each
// gets the record number and its bytes, and done counts the records read.
void ReadRecordRuns(RecordFile& file, int32_t count, const std::function<void(int32_t, const uint8_t*)>& each,
                    const std::function<void(int32_t)>& done = {});

// A record of a file as the reports name it ("MAIL.HDR record 7").
std::string RecordPlace(const std::string& file, int32_t record);

// The last component of BASE, for messages ("MAIL").
std::string BaseLabel(const std::string& base);

// Reads header record n after checking that the file holds it.
bool ReadHeaderChecked(int32_t n, MessageHeader& header, std::string& error);

// The stored text of a message from its first block along the Next links,
// split at CR and decoded when the base is compressed. The walk stops with
// an error at a link beyond the file or after as many blocks as the file holds.
bool ReadMessageText(int32_t first_block, bool compressed, std::vector<std::string>& lines,
                     std::string& error);

// The full year of a stored date. The host keeps the year mod 100 and its
// dates begin with the PC clock's first year, 1980: 80 to 99 are 1980 to
// 1999, 0 to 79 are 2000 to 2079.
int FullYear(const PackedDate& date);
// Dates and times as the tool shows them: YYYY-MM-DD and HH:MM.
std::string FormatDate(const PackedDate& date);
std::string FormatTime(const PackedTime& time);
// A date as YYYY-MM-DD, 1980-01-01 to 2079-12-31, a day the calendar has.
bool ParseDate(std::string_view text, PackedDate& date);
// A stored date the calendar has: a year byte of 0 to 99, a month of 1 to
// 12 and a day of that month.
bool IsValidDate(const PackedDate& date);
// HH:MM, 00:00 to 23:59.
bool ParseTime(std::string_view text, PackedTime& time);
// Year, month and day as one number that sorts as the dates do (20261224).
int32_t DateKey(const PackedDate& date);

}  // namespace zunk
