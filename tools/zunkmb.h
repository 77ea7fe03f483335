// zunkmb: the sysop's tool for looking at and posting into a host's message
// bases, and for making a small host installation to try the door on.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tools/cli.h"

namespace zunk {

// The whole tool; run it through RunProgram so the library's stops end it.
int ZunkmbMain(int argc, char** argv);

// The subcommands, each given its parsed words and options.
int CommandInit(const ParsedArguments& args);
int CommandList(const ParsedArguments& args);
int CommandRead(const ParsedArguments& args);
int CommandMailbox(const ParsedArguments& args);
int CommandCheck(const ParsedArguments& args);
int CommandRepair(const ParsedArguments& args);
int CommandDoctor(const ParsedArguments& args);
int CommandPost(const ParsedArguments& args);
int CommandExport(const ParsedArguments& args);
int CommandImport(const ParsedArguments& args);
int CommandPostSpool(const ParsedArguments& args);
int CommandEncode(const ParsedArguments& args);
int CommandDecode(const ParsedArguments& args);

// Every fault the check finds in the base that is open and locked, as where
// and what, printing nothing.
void FaultsOfOpenBase(const std::string& label, std::vector<std::pair<std::string, std::string>>& faults);

}  // namespace zunk
