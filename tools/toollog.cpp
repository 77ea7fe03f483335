// The line of a base-changing command in the sysop's log, and the messages
// the command stored.
#include "tools/toollog.h"

#include <new>
#include <vector>

#include "platform/program.h"
#include "platform/sysoplog.h"

namespace zunk {
namespace {

constexpr std::size_t kNumbersNamed = 20;

std::string command_name = "zunkmb";
std::vector<LogField> fields;
std::string outcome;   // empty: the exit code's
std::vector<int32_t> posted;
std::string change;          // ToolNoteChange's, when nothing was posted
bool summary_said = false;   // standard error has named the stored messages

const char* OutcomeOf(int code) {
  switch (code) {
    case ToolOk:
      return "done";
    case ToolFailed:
      return "failed";
    case ToolUsage:
      return "usage";
    case ToolPostedUnreported:
      return posted.empty() ? "done-unreported" : "posted-unreported";
    default:
      return "stopped";
  }
}

void SaySummary(std::string_view after) {
  if (summary_said || (posted.empty() && change.empty())) return;
  summary_said = true;
  ErrLine(command_name + ": " + std::string(after) + (posted.empty() ? change : ToolPostedSummary()));
}

void WriteToolLine() {
  try {
    int code = EndingCode();
    // A stop of the library after messages were stored (a READ or WRITE
    // report in the middle of a batch): those stay posted.
    if (!posted.empty() && code != ToolOk && code != ToolFailed && code != ToolPostedUnreported) {
      SaySummary("stopped, but before that ");
      code = ToolPostedUnreported;
      SetEndingCode(code);
    }
    fields.push_back({"outcome", outcome.empty() ? std::string(OutcomeOf(code)) : outcome});
    if (code == ToolPostedUnreported) fields.push_back({"posted", std::to_string(posted.size())});
    for (const std::string& report : NotedReports()) fields.push_back({"report", report});
    fields.push_back({"exit", std::to_string(code)});
    std::string trouble;
    if (!SysopLogEvent("zunkmb", fields, &trouble)) {
      ErrLine(command_name + ": " + trouble + "; this run is logged nowhere");
      if (!posted.empty() && (code == ToolOk || code == ToolFailed)) {
        SaySummary("");
        SetEndingCode(ToolPostedUnreported);
      }
    }
  } catch (const std::bad_alloc&) {
  }
  fields.clear();
  outcome.clear();
}

}  // namespace

void StartToolLog(std::string_view command, const ParsedArguments& args) {
  fields.clear();
  outcome.clear();
  posted.clear();
  change.clear();
  summary_said = false;
  command_name = std::string(command);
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

void ToolNotePosted(int32_t number) { posted.push_back(number); }

std::size_t ToolPostedCount() { return posted.size(); }

std::string ToolPostedSummary() {
  std::string text = posted.size() == 1 ? "1 message was posted (number "
                                        : std::to_string(posted.size()) + " messages were posted (numbers ";
  for (std::size_t i = 0; i < posted.size() && i < kNumbersNamed; ++i)
    text += (i > 0 ? ", " : "") + std::to_string(posted[i]);
  if (posted.size() > kNumbersNamed) text += ", ...";
  return text + ")";
}

void ToolNoteChange(std::string_view what) { change = std::string(what); }

void ToolOutputLost() {
  if (posted.empty() && change.empty()) EndProgram(ToolFailed);
  SaySummary("standard output cannot be written, but ");
  ToolLogField("output", "lost");
  EndProgram(ToolPostedUnreported);
}

}  // namespace zunk
