// The sysop's log: one line per run of the door and per change that the
// sysop's tool makes to a base, appended to the file that ZUNK_LOG names.
// Each line is "TIME PROGRAM key=value ...", the time in ISO 8601 local
// time; values with blanks, quotes or control characters are quoted. A line
// is written with one append, so lines of several nodes never tear or mix,
// and a log that cannot be written changes nothing else: no output, no stop.
//
// The report lines a run shows to the caller (READ, WRITE, LOCK and UNLOCK
// reports, the stops of the file sharing, "Runtime error", the posting's
// troubles) are noted here as they are shown, for the run's line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace zunk {

struct LogField {
  std::string Key;
  std::string Value;
};

// The file the log goes to: ZUNK_LOG when it is set (empty when it says
// "off"), else fallback (empty for none).
std::string SysopLogPath(std::string_view fallback);

// Appends one line "TIME PROGRAM FIELDS" to the log at path (nothing for an
// empty path). False when it could not be written; nothing else happens.
bool SysopLogWrite(std::string_view path, std::string_view program,
                   const std::vector<LogField>& fields, std::string* trouble = nullptr);

// The same for the sysop's tool: ZUNK_LOG, else "zunk.log" in the current
// folder when a file of that name, as spelled, is there already (the door's
// log, for a tool run from the door's folder), else no log.
// trouble, when given, says why a line could not be written ("the log
// zunk.log cannot be written: open zunk.log: a symbolic link, which is not
// followed").
bool SysopLogEvent(std::string_view program, const std::vector<LogField>& fields,
                   std::string* trouble = nullptr);

// A value as the log writes it: bare when it is a plain word, otherwise in
// double quotes with '"' and '\' escaped by a backslash and control
// characters as \xNN.
std::string LogValue(std::string_view value);

// The local time now, "YYYY-MM-DDTHH:MM:SS".
std::string LogTimeStamp();

// The cause of a failed file call for the log and the tool's complaints: the
// operation, the file and the system's error text ("open MAIL.HDR:
// Permission denied") when the last failure the file services noted is the
// one that gave status on name (name empty: on any file); otherwise the file
// and the status in words ("MAIL.HDR: access denied (status 5)").
std::string FailureCause(Status status, std::string_view name);
// The DOS status in words: "access denied (status 5)".
std::string StatusInWords(Status status);

// Report lines shown in this run, oldest first, at most a few dozen kept.
void NoteReport(std::string_view line);
const std::vector<std::string>& NotedReports();
// How many reports came after the kept ones.
std::size_t ReportsLeftOut();
void ClearNotedReports();

}  // namespace zunk
