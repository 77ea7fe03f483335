// The sysop's log for the tool's commands that change a base: one line per
// command, written when the command ends (by its end-of-program handler, so
// that a READ or WRITE report that stops it is logged too), with the
// command, its words, what the command adds, the reports it showed and its
// exit code. The line goes where platform/sysoplog.h says; a line that
// cannot be written is said once on standard error.
//
// The messages a command stores are noted here as well: once one is stored,
// no later failure (standard output gone, the log unwritable, a stop) may
// read as "nothing posted". Standard error then names them and the exit
// status is ToolPostedUnreported.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tools/cli.h"

namespace zunk {

// Begins the line of a command; its exit handler writes it.
void StartToolLog(std::string_view command, const ParsedArguments& args);
// Adds a field to the line of the command in progress ("message", "file").
void ToolLogField(std::string_view key, std::string_view value);
// Names the outcome in place of the one the exit code gives ("dry-run").
void ToolLogOutcome(std::string_view outcome);

// A message stored by the command, by its number.
void ToolNotePosted(int32_t number);
// How many the command has stored so far.
std::size_t ToolPostedCount();
// "1 message was posted (number 7)", "3 messages were posted (numbers 7, 8, 9)".
std::string ToolPostedSummary();
// A change the command made that is not a posting ("a host installation
// was made in DIR"), for the same rule.
void ToolNoteChange(std::string_view what);
// Standard output cannot be written: ends the command, with ToolFailed when
// it stored nothing, else with ToolPostedUnreported after saying on
// standard error what it stored.
[[noreturn]] void ToolOutputLost();

}  // namespace zunk
