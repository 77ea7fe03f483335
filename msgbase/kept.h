// Kept feedback: the file that holds a caller's text whose save did not end
// saved, until "zunkmb post-spool" posts it, and the door's temporary files
// that a killed run left behind, moved into such files.
//
// A kept file is header lines, an empty line and the text, unchanged:
//
//   ZUNK-SPOOL 1
//   From: <the caller, underscores made blanks>
//   To: <the sysop account>
//   Date: YYYY-MM-DD
//   Time: HH:MM:SS
//   Node: <number>                 (when known)
//   Message: <number>              (when it was stored all the same)
//   Report: <a report line shown>  (one for each)
//   Length: <bytes of the text>    (a file cut short tells itself)
//   CRC32: <8 hex digits>          (of the text: a changed byte tells itself)
//   <an empty line>
//   <the text>
//
// Length and CRC32 were added later: a file without them is read as it
// stands, one with them only when the text agrees with both. A sysop who
// mends a kept text by hand takes the two lines out.
//
// Beside each temporary file of the door lies its caller file (the name with
// ".WHO" for ".MSG"): the header lines up to Report, written when the door
// makes the file, again at the save with the time of the save, and with a
// Message line once the posting is in the base.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace zunk {

struct KeptFeedback {
  std::string From;
  std::string To;
  ClockDate Date;
  ClockTime Time;
  int Node = 0;                       // 0: not known
  int32_t Message = 0;                // stored all the same as this number
  std::vector<std::string> Reports;   // the report lines shown to the caller
  std::string Text;                   // the temporary file's bytes
};

// The largest kept file that is read: the door's text is at most 400 lines of
// the editor's width and a brag line, far below it.
inline constexpr uint32_t MaxKeptFile = 2u << 20;

// The header lines from "ZUNK-SPOOL 1" to the Report lines (a caller file).
std::string KeptHeaderLines(const KeptFeedback& kept);
// The whole kept file: header lines, Length, CRC32, the empty line, the text.
std::string FormatKept(const KeptFeedback& kept);
// Reads a kept file (headerOnly: a caller file). Header lines may end in
// CR LF. False with the cause in error: not such a file, a header line that
// does not read, a From, To, Date or Time missing or empty, a text shorter or
// longer than its Length, a CRC32 that does not agree.
bool ParseKept(std::string_view content, KeptFeedback& kept, std::string& error,
               bool headerOnly = false);
// The CRC-32 of the text (the polynomial of zip and Ethernet).
uint32_t KeptChecksum(std::string_view text);

// Writes the kept file into the folder (made when missing) under a name no
// other file has: feedback-YYYYMMDD-HHMMSS[-nNODE][-SERIAL].txt. made is its
// full path; false with the trouble named (step, file, status) when it cannot
// be written, and then nothing of it stays.
bool WriteKeptFile(const std::string& folder, const KeptFeedback& kept, std::string& made,
                   std::string& trouble);

// The names of the door's temporary files: 0 is "Feedback.Msg", 1 to 99 the
// names of its own of a door that finds the ones before taken.
inline constexpr int TempNameCount = 100;
std::string TempNameOf(int n);
// The caller file of a temporary file's name.
std::string CallerFileOf(std::string_view tempName);

// A temporary file of the folder that no running door holds, as it was met.
struct LeftoverFound {
  std::string Temp;      // its name in the folder
  std::string Spool;     // the kept file it became, when it did
  int32_t Message = 0;   // its caller file says it was posted as this number
  std::string Trouble;   // why it was left where it is, when it was
};

// Moves the leftover temporary files of the folder (runs killed before
// their end) into kept files of the spool folder, with the caller and time
// of their caller files, and deletes each once its kept file is written.
// One whose caller file says it was posted is deleted without a kept file;
// an empty one goes; a link, a FIFO or anything else but a regular file, and
// one that another running door or another mover holds, is left as it is.
// A file is claimed before it is read, so that two runs at once never keep
// it twice.
void MoveLeftovers(const std::string& folder, const std::string& spoolFolder,
                   std::vector<LeftoverFound>& found);

}  // namespace zunk
