// zunkmb export and import: every message of a base with its header as JSON
// lines, and such lines posted into a base, each message its own posting,
// with its sender, recipient, subject, date, time, id and thread kept.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "msgbase/base.h"
#include "msgbase/post.h"
#include "recfile/recfile.h"
#include "tools/json.h"
#include "tools/mbfiles.h"
#include "tools/mbjson.h"
#include "tools/mbpost.h"
#include "tools/progress.h"
#include "tools/zunkmb.h"

namespace zunk {

int CommandExport(const ParsedArguments& args) {
  if (args.Words.size() != 1) {
    ErrLine("export: expects the base as its one argument (see zunkmb export --help)");
    return ToolUsage;
  }
  std::string error;
  if (!OpenBaseFiles(args.Words[0], error)) {
    ErrLine(error);
    return ToolCannotRun;
  }
  int32_t r = 0;
  if (Base.Info.FirstNumber != 0) {
    MessageHeader h;
    r = FindHeader(NumberIndex, Base.Info.FirstNumber, h);
    if (r == 0) {
      ErrLine("export: the first message, number " + std::to_string(Base.Info.FirstNumber) +
              ", is not in the number index");
      CloseBase();
      return ToolFailed;
    }
  }
  Progress progress;
  ProgressStart(progress, "export " + BaseLabel(args.Words[0]), "messages", Base.Info.MessageCount);
  // Each record once: a posting order that comes back to a record is cut
  // there, before any message is written twice.
  std::vector<bool> seen(static_cast<std::size_t>(std::max(RecordCount(Base.HeaderFile), 0)) + 1);
  int32_t done = 0;
  int result = ToolOk;
  JsonWriter json;
  while (r != 0) {
    MessageHeader h;
    std::vector<std::string> lines;
    if (!ReadHeaderChecked(r, h, error)) {
      result = ToolFailed;
      break;
    }
    if (seen[static_cast<std::size_t>(r)]) {
      error = "the posting order comes back to message " + std::to_string(h.Number) + " (a cycle)";
      result = ToolFailed;
      break;
    }
    seen[static_cast<std::size_t>(r)] = true;
    if (!ReadMessageText(h.FirstBlock, Base.Info.Compressed != 0, lines, error)) {
      error = "message " + std::to_string(h.Number) + ": " + error;
      result = ToolFailed;
      break;
    }
    JsonMessage(json, h, lines.size(), &lines);
    json.Text += '\n';
    if (json.Text.size() > 65536) JsonFlush(json);
    ProgressStep(progress, ++done);
    r = h.NextRecord;
  }
  JsonFlush(json);
  ProgressEnd(progress);
  CloseBase();
  if (result != ToolOk) ErrLine("export: " + error + "; " + std::to_string(done) + " messages written");
  return result;
}

int CommandImport(const ParsedArguments& args) {
  if (args.Words.size() != 1) {
    ErrLine("import: expects the base as its one argument (see zunkmb import --help)");
    return ToolUsage;
  }
  std::vector<std::string> input;
  if (!ReadInputLines(input)) {
    ErrLine("import: cannot read standard input");
    return ToolCannotRun;
  }
  // Every line is read and checked before anything is posted, so that a
  // mistake in the input leaves the base as it was.
  std::vector<PostItem> items;
  std::vector<ImportedMessage> messages;
  int refused = 0;
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i].find_first_not_of(" \t") == std::string::npos) continue;
    JsonValue value;
    std::string error;
    ImportedMessage m;
    if (!JsonParse(input[i], value, error) || !MessageFromJson(value, m, error)) {
      ErrLine("import: line " + std::to_string(i + 1) + ": " + error);
      ++refused;
      continue;
    }
    PostItem item;
    item.From = m.Header.From.Str();
    item.To = m.Header.To.Str();
    item.Subject = m.Header.Subject.Str();
    item.Lines = std::move(m.Text);
    item.KeepStamp = true;
    item.Date = m.Header.Date;
    item.Time = m.Header.Time;
    item.Where = "line " + std::to_string(i + 1);
    items.push_back(std::move(item));
    messages.push_back(std::move(m));
  }

  std::string error;
  if (!OpenBaseFiles(args.Words[0], error)) {
    ErrLine(error);
    return ToolCannotRun;
  }
  const bool compressed = Base.Info.Compressed != 0;
  // A line as its refusals name it: its place in the input, and its id.
  const auto item_name = [&](std::size_t k) {
    return items[k].Where + (messages[k].HasId ? " (id " + std::to_string(messages[k].Header.Id) + ")" : "");
  };
  for (std::size_t k = 0; k < items.size(); ++k) {
    const PostItem& item = items[k];
    std::string why = RefusePostItem(item);
    if (why.empty()) {
      // Named by the line of the text, the input's line being named first.
      why = RefuseUnstorableLine(item, compressed);
      const std::string said = "nothing posted: line ";
      if (why.rfind(said, 0) == 0) why = "text line " + why.substr(said.size());
    }
    if (!why.empty()) {
      ErrLine("import: " + item_name(k) + ": " + why);
      ++refused;
    }
  }
  // The ids: each message keeps its own unless the base or an earlier line
  // of the input has it already; then it takes the next free one below, and
  // the replies to it that follow in the input answer it by that one.
  std::unordered_map<int32_t, int32_t> moved;
  std::unordered_set<int32_t> taken;
  for (std::size_t k = 0; k < items.size(); ++k) {
    const ImportedMessage& m = messages[k];
    auto answered = moved.find(m.ReplyTo);
    items[k].ReplyTo = answered != moved.end() ? answered->second : m.ReplyTo;
    // A reply must find the message it answers in the base or on an earlier
    // line, and not be that message itself: check would call either a fault.
    const std::string named = item_name(k);
    MessageHeader parent;
    if (m.ReplyTo != 0 && m.HasId && m.ReplyTo == m.Header.Id) {
      ErrLine("import: " + named + ": it answers itself (\"reply_to\" is its own \"id\")");
      ++refused;
    } else if (m.ReplyTo != 0 && answered == moved.end() && FindHeader(IdIndex, m.ReplyTo, parent) == 0) {
      ErrLine("import: " + named + ": it answers id " + std::to_string(m.ReplyTo) +
              ", which neither the base nor an earlier line has");
      ++refused;
    }
    if (!m.HasId) continue;
    int32_t id = m.Header.Id;
    MessageHeader found;
    while (id > 0 && (taken.count(id) != 0 || FindHeader(IdIndex, id, found) != 0)) --id;
    if (id <= 0) continue;   // none free below: the base makes one as for any posting
    taken.insert(id);
    moved[m.Header.Id] = id;
    items[k].KeepId = id;
  }
  CloseBase();
  if (refused > 0) {
    ErrLine("import: nothing posted: " + std::to_string(refused) + (refused == 1 ? " line" : " lines") +
            " refused");
    return ToolFailed;
  }

  PostRun run;
  if (!PostItems(args.Words[0], "import", items, true, run, error)) {
    ErrLine(error);
    return ToolCannotRun;
  }
  int32_t first = 0, last = 0;
  for (const PostItem& item : items) {
    if (item.Record == 0) continue;
    if (first == 0) first = item.Number;
    last = item.Number;
  }
  std::string summary = "Imported " + std::to_string(run.Posted) + (run.Posted == 1 ? " message" : " messages");
  if (run.Posted > 0)
    summary += first == last ? ", number " + std::to_string(first)
                             : ", numbers " + std::to_string(first) + " to " + std::to_string(last);
  if (run.Failed > 0) summary += ", " + std::to_string(run.Failed) + " not posted";
  OutLine(summary);
  return run.Failed == 0 ? ToolOk : ToolFailed;
}

}  // namespace zunk
