// The sysop's log for the tool's commands that change a base: one line per
// command, written when the command ends (by its end-of-program handler, so
// that a READ or WRITE report that stops it is logged too), with the
// command, its words, what the command adds, the reports it showed and its
// exit code. The line goes where platform/sysoplog.h says.
#pragma once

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

}  // namespace zunk
