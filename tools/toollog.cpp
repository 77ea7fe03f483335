// The line of a base-changing command in the sysop's log.
#include "tools/toollog.h"

#include <new>
#include <vector>

#include "platform/program.h"
#include "platform/sysoplog.h"

namespace zunk {
namespace {

std::vector<LogField> fields;
std::string outcome;   // empty: the exit code's

const char* OutcomeOf(int code) {
  switch (code) {
    case ToolOk:
      return "done";
    case ToolFailed:
      return "failed";
    case ToolUsage:
      return "usage";
    default:
      return "stopped";
  }
}

void WriteToolLine() {
  try {
    const int code = EndingCode();
    fields.push_back({"outcome", outcome.empty() ? std::string(OutcomeOf(code)) : outcome});
    for (const std::string& report : NotedReports()) fields.push_back({"report", report});
    fields.push_back({"exit", std::to_string(code)});
    SysopLogEvent("zunkmb", fields);
  } catch (const std::bad_alloc&) {
  }
  fields.clear();
  outcome.clear();
}

}  // namespace

void StartToolLog(std::string_view command, const ParsedArguments& args) {
  fields.clear();
  outcome.clear();
  ClearNotedReports();
  fields.push_back({"command", std::string(command)});
  for (const std::string& word : args.Words) fields.push_back({"arg", word});
  // The options as given, so that a dry run or a batch reads as one.
  for (const OptionValue& option : args.Options)
    fields.push_back({"option", "--" + option.Name + (option.Value.empty() ? "" : "=" + option.Value)});
  RegisterExitHandler(WriteToolLine);
}

void ToolLogField(std::string_view key, std::string_view value) {
  fields.push_back({std::string(key), std::string(value)});
}

void ToolLogOutcome(std::string_view text) { outcome = text; }

}  // namespace zunk
