// zunkmb post-spool: feedback that the door kept because its save did not
// end saved, posted into a base as the door would have posted it: from the
// caller to the sysop account, subject "User Feedback ", with the date and
// time of the save, each line cut to 76 characters, at most 400 lines.
// A file once posted is deleted unless --keep is given.
#include <memory>
#include <string>
#include <vector>

#include "hostcfg/textutil.h"
#include "msgbase/base.h"
#include "msgbase/post.h"
#include "msgbase/text.h"
#include "platform/platform.h"
#include "platform/sysoplog.h"
#include "recfile/locking.h"
#include "timing/timing.h"
#include "tools/mbfiles.h"
#include "tools/toollog.h"
#include "tools/zunkmb.h"

namespace zunk {
namespace {

constexpr uint32_t kMaxSpool = 2 << 20;
constexpr std::size_t kLineWidth = 76;

struct KeptFeedback {
  std::string From;
  std::string To;
  PackedDate Date;
  PackedTime Time;
  bool Stored = false;   // the door stored it all the same (a Message: line)
  std::vector<std::string> Lines;
};

// The spool's time is HH:MM:SS; a header keeps the hour and the minute.
bool ParseSpoolTime(std::string_view text, PackedTime& time) {
  if (text.size() != 8 || text[5] != ':' || text[6] < '0' || text[6] > '5' || text[7] < '0' ||
      text[7] > '9')
    return false;
  return ParseTime(text.substr(0, 5), time);
}

// The text's lines as the door reads its temporary file back: a line ends
// at CR LF, LF or CR, a last line without its end counts too.
void SplitText(std::string_view text, std::vector<std::string>& lines) {
  std::size_t i = 0;
  while (i < text.size() && lines.size() < static_cast<std::size_t>(MaxLines)) {
    std::string line;
    while (i < text.size() && text[i] != '\r' && text[i] != '\n') line += text[i++];
    if (i < text.size()) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      ++i;
    }
    if (line.size() > kLineWidth) line.resize(kLineWidth);
    lines.push_back(line);
  }
}

bool ParseKept(const std::string& content, KeptFeedback& kept, std::string& error) {
  std::size_t pos = 0;
  auto next = [&](std::string& line) {
    std::size_t end = content.find('\n', pos);
    if (end == std::string::npos) return false;
    line = content.substr(pos, end - pos);
    pos = end + 1;
    return true;
  };
  std::string line;
  if (!next(line) || line != "ZUNK-SPOOL 1") {
    error = "not a file of kept feedback (its first line is not \"ZUNK-SPOOL 1\")";
    return false;
  }
  bool from = false, to = false, date = false, time = false;
  for (;;) {
    if (!next(line)) {
      error = "its header lines do not end in an empty line";
      return false;
    }
    if (line.empty()) break;
    std::size_t colon = line.find(": ");
    std::string key = colon == std::string::npos ? line : line.substr(0, colon);
    std::string value = colon == std::string::npos ? std::string() : line.substr(colon + 2);
    if (key == "From") {
      kept.From = value, from = true;
    } else if (key == "To") {
      kept.To = value, to = true;
    } else if (key == "Date") {
      date = ParseDate(value, kept.Date);
      if (!date) error = "its Date line is not YYYY-MM-DD";
    } else if (key == "Time") {
      time = ParseSpoolTime(value, kept.Time);
      if (!time) error = "its Time line is not HH:MM:SS";
    } else if (key == "Message") {
      kept.Stored = true;
    }
    if (!error.empty()) return false;
  }
  if (!from || !to || !date || !time) {
    error = "its header lacks one of From, To, Date and Time";
    return false;
  }
  SplitText(std::string_view(content).substr(pos), kept.Lines);
  return true;
}

struct LineListRelease {
  void operator()(LineList* list) const { FreeLineList(list); }
};

// One file: 0 posted, ToolFailed when not (the reason on standard error),
// ToolPostedUnreported when posted but not deleted.
int PostOne(const std::string& base, const std::string& file, bool keep, bool again) {
  ToolLogField("file", file);
  std::string content;
  Status status = Platform().ReadWholeFile(file.c_str(), &content, kMaxSpool);
  if (status != StatusOk) {
    ErrLine("post-spool: " + file + ": cannot be read: " + FailureCause(status, file));
    ToolLogField("result", "unreadable");
    return ToolFailed;
  }
  KeptFeedback kept;
  std::string error;
  if (!ParseKept(content, kept, error)) {
    ErrLine("post-spool: " + file + ": " + error);
    ToolLogField("result", "not-kept-feedback");
    return ToolFailed;
  }
  if (kept.Stored && !again) {
    ErrLine("post-spool: " + file +
            ": the door stored this feedback all the same (its Message line); --again posts it"
            " a second time");
    ToolLogField("result", "stored-already");
    return ToolFailed;
  }
  if (!OpenBaseFiles(base, error)) {
    ErrLine("post-spool: " + error);
    ToolLogField("result", "base-not-opened");
    return ToolFailed;
  }
  std::unique_ptr<LineList, LineListRelease> lines(new LineList);
  ClearLineList(*lines);
  for (const std::string& line : kept.Lines) AddLine(*lines, line);
  MessageHeader header;
  header.From.Assign(kept.From);
  header.To.Assign(kept.To);
  header.Subject.Assign("User Feedback ");
  header.Date = kept.Date;
  header.Time = kept.Time;
  int32_t record = PostMessage(*lines, header, 0, false, true);
  lines.reset();
  CloseBase();
  if (record == 0) {
    ErrLine("post-spool: " + file + ": nothing posted");
    ToolLogField("result", "not-posted");
    return ToolFailed;
  }
  ToolNotePosted(header.Number);
  ToolLogField("message", std::to_string(header.Number));
  // The file goes before the report is written: a report that cannot be
  // written ends the run, and the file must not be posted a second time.
  Status deleted = keep ? StatusOk : Platform().DeleteFile(file.c_str());
  const std::string cause = FailureCause(deleted, file);
  OutLine("Posted message " + std::to_string(header.Number) + " from " + kept.From + " to " +
          kept.To + " (" + file + ")");
  if (deleted != StatusOk) {
    ErrLine("post-spool: " + file + ": posted as message " + std::to_string(header.Number) +
            ", but cannot be deleted: " + cause + "; delete it before posting again");
    return ToolPostedUnreported;
  }
  return ToolOk;
}

}  // namespace

int CommandPostSpool(const ParsedArguments& args) {
  if (args.Words.size() < 2) {
    ErrLine("post-spool: expects the base and one or more files (see zunkmb post-spool --help)");
    return ToolUsage;
  }
  MultiNode = true;   // another node may post at the same moment
  WaitMethod = 0;
  const bool keep = HasOption(args, "keep");
  const bool again = HasOption(args, "again");
  // A file posted but left behind outweighs one not posted: a script that
  // took the status for "nothing posted" would post it again.
  int result = ToolOk;
  for (std::size_t i = 1; i < args.Words.size(); ++i) {
    const int one = PostOne(args.Words[0], args.Words[i], keep, again);
    if (one == ToolPostedUnreported || (one != ToolOk && result == ToolOk)) result = one;
  }
  return result;
}

}  // namespace zunk
