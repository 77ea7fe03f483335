// The run's line in the sysop's log: who called on which node, how the run
// ended, every report the caller was shown, the kept text of a save that did
// not end saved, the file-system mode and the exit code. Written once, by
// the first end-of-program handler registered, so it runs last: after the
// temporary file's handler has kept the caller's text.
#include <string>

#include "door/door_internal.h"
#include "platform/program.h"
#include "platform/sysoplog.h"
#include "recfile/netmode.h"

namespace zunk {

RunLogRecord RunLog;

namespace {

// The default log: in the folder the door runs in, beside its temporary file.
constexpr const char* kDefaultLog = "zunk.log";

void WriteRunLine() {
  const RunLogRecord& r = RunLog;
  std::string outcome = r.Outcome;
  std::vector<LogField> fields;
  if (r.Node > 0) fields.push_back({"node", std::to_string(r.Node)});
  // As the message stores it: underscores as spaces, at most 25 characters,
  // whether or not the run came as far as turning them.
  std::string caller(DoorParameters.UserName.View().substr(0, 25));
  for (char& c : caller)
    if (c == '_') c = ' ';
  fields.push_back({"caller", caller});
  const bool hungUp = HangingUp();
  const char* gone = IdledOut() ? "idle" : "hang-up";
  if (outcome.empty()) outcome = hungUp ? gone : (EndingCode() != 0 ? "stopped" : "ended");
  fields.push_back({"outcome", outcome});
  if (!r.Outcome.empty() && hungUp) fields.push_back({"then", gone});
  if (r.MessageNumber > 0) fields.push_back({"message", std::to_string(r.MessageNumber)});
  for (const LogField& detail : r.Details) fields.push_back(detail);
  for (const std::string& report : NotedReports()) fields.push_back({"report", report});
  if (ReportsLeftOut() > 0) fields.push_back({"more-reports", std::to_string(ReportsLeftOut())});
  if (!r.Reason.empty()) fields.push_back({"reason", r.Reason});
  if (!r.Spool.empty()) fields.push_back({"spool", r.Spool});
  if (!r.SpoolError.empty()) fields.push_back({"spool-error", r.SpoolError});
  if (!r.LeftFor.empty()) fields.push_back({"left-for-next-run", r.LeftFor});
  for (const std::string& trouble : r.Cleanup) fields.push_back({"after-posting", trouble});
  if (!r.CallerFileError.empty()) fields.push_back({"caller-file-error", r.CallerFileError});
  // The texts of runs killed before their end, moved at this run's start.
  for (const LeftoverFound& l : r.Leftovers) {
    if (!l.Spool.empty()) fields.push_back({"leftover", l.Temp + " kept as " + l.Spool});
    if (l.Message > 0)
      fields.push_back({"leftover", l.Temp + " posted as message " + std::to_string(l.Message) +
                                        " already, deleted"});
    if (!l.Trouble.empty()) fields.push_back({"leftover", l.Temp + " " + l.Trouble});
  }
  FinishNotify(fields);
  // "network" when the base was used in the network mode, else "local".
  fields.push_back({"mode", FileSystemModeName()});
  fields.push_back({"exit", std::to_string(EndingCode())});
  SysopLogWrite(SysopLogPath(kDefaultLog), "zunk", fields);
}

void WriteRunLineAtEnd() {
  try {
    WriteRunLine();
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace

void StartRunLog() {
  RunLog = RunLogRecord{};
  ClearNotedReports();
  RegisterExitHandler(WriteRunLineAtEnd);
}

void SetRunOutcome(std::string_view outcome, std::vector<LogField> details) {
  RunLog.Outcome = std::string(outcome);
  RunLog.Details = std::move(details);
}

}  // namespace zunk
