// zunkmb export and import: every message of a base with its header as JSON
// lines, and such lines posted into a base, each message its own posting,
// with its sender, recipient, subject, date, time, id and thread kept.
#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "msgbase/base.h"
#include "msgbase/encode.h"
#include "msgbase/post.h"
#include "msgbase/text.h"
#include "recfile/locking.h"
#include "recfile/recfile.h"
#include "timing/timing.h"
#include "tools/json.h"
#include "tools/mbfiles.h"
#include "tools/mbjson.h"
#include "tools/progress.h"
#include "tools/zunkmb.h"

namespace zunk {
namespace {

struct LineListRelease {
  void operator()(LineList* list) const { FreeLineList(list); }
};

// Posts one message into the open base as a posting of its own. The id is
// kept when the message brings one (moved down by the indexing when the
// base already has it); replyTo is the id answered, 0 for none.
int32_t PostImported(const ImportedMessage& m, int32_t replyTo, MessageHeader& header) {
  std::unique_ptr<LineList, LineListRelease> lines(new LineList);
  ClearLineList(*lines);
  for (const std::string& line : m.Text) AddLine(*lines, line);
  header = m.Header;
  return PostMessage(*lines, header, replyTo, false, !m.HasId);
}

}  // namespace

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
  struct Item {
    std::size_t Line;
    ImportedMessage Message;
  };
  std::vector<Item> items;
  int refused = 0;
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i].find_first_not_of(" \t") == std::string::npos) continue;
    JsonValue value;
    std::string error;
    Item item{i + 1, {}};
    if (!JsonParse(input[i], value, error) || !MessageFromJson(value, item.Message, error)) {
      ErrLine("import: line " + std::to_string(i + 1) + ": " + error);
      ++refused;
      continue;
    }
    items.push_back(std::move(item));
  }

  MultiNode = true;   // other nodes may post meanwhile: region locks on every change
  WaitMethod = 0;
  std::string error;
  if (!OpenBaseFiles(args.Words[0], error)) {
    ErrLine(error);
    return ToolCannotRun;
  }
  const bool compressed = Base.Info.Compressed != 0;
  for (const Item& item : items)
    for (std::size_t k = 0; k < item.Message.Text.size(); ++k)
      if (!LineStoresExactly(item.Message.Text[k], compressed)) {
        ErrLine("import: line " + std::to_string(item.Line) + ": text line " + std::to_string(k + 1) +
                " cannot be stored as it stands in this base");
        ++refused;
        break;
      }
  if (refused > 0) {
    CloseBase();
    ErrLine("import: nothing posted: " + std::to_string(refused) + (refused == 1 ? " line" : " lines") +
            " refused");
    return ToolFailed;
  }

  // A reply names the id of the message it answers; when that message came
  // with this import and its id had to move, the reply follows it.
  std::unordered_map<int32_t, int32_t> moved;
  Progress progress;
  ProgressStart(progress, "import " + BaseLabel(args.Words[0]), "messages",
                static_cast<int64_t>(items.size()));
  int32_t first = 0, last = 0;
  int posted = 0, failed = 0;
  for (const Item& item : items) {
    int32_t reply = item.Message.ReplyTo;
    auto it = moved.find(reply);
    if (it != moved.end()) reply = it->second;
    MessageHeader header;
    if (PostImported(item.Message, reply, header) == 0) {
      ErrLine("import: line " + std::to_string(item.Line) + ": nothing posted");
      ++failed;
    } else {
      if (item.Message.HasId) moved[item.Message.Header.Id] = header.Id;
      if (posted++ == 0) first = header.Number;
      last = header.Number;
    }
    ProgressStep(progress, posted + failed);
  }
  ProgressEnd(progress);
  CloseBase();
  std::string summary = "Imported " + std::to_string(posted) + (posted == 1 ? " message" : " messages");
  if (posted > 0)
    summary += first == last ? ", number " + std::to_string(first)
                             : ", numbers " + std::to_string(first) + " to " + std::to_string(last);
  OutLine(summary);
  if (failed > 0) {
    ErrLine("import: " + std::to_string(failed) + " not posted");
    return ToolFailed;
  }
  return ToolOk;
}

}  // namespace zunk
