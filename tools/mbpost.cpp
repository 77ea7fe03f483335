// zunkmb post: standard input posted as one message, or with --batch as many,
// through the door's own PostMessage, always with region locks on, since
// another node may post into the same base at the same moment. With --stats
// it tells whether the postings had to wait for another node's lock, and for
// how long.
#include "tools/mbpost.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "hostcfg/textutil.h"
#include "msgbase/base.h"
#include "msgbase/encode.h"
#include "msgbase/post.h"
#include "msgbase/text.h"
#include "platform/platform.h"
#include "recfile/locking.h"
#include "timing/timing.h"
#include "tools/mbfiles.h"
#include "tools/progress.h"
#include "tools/toollog.h"
#include "tools/zunkmb.h"

namespace zunk {
namespace {

// The lock-wait count: a call that meets another node's lock (status 33, or 5
// as DOS gives for a locked range) starts a wait; the next success of the
// same entry ends it. Waits are timed with the platform's monotonic clock.
struct WaitStats {
  int Waits = 0;
  int HolderWaits = 0;   // waits begun while holding the .HDR lock
  uint64_t WaitedMs = 0;
  int WaitingOn = -1;   // entry that met a lock, -1 while none
  uint64_t Since = 0;
};
WaitStats stats;
PlatformOps inner;

bool MetLock(Status s) { return s == StatusLockViolation || s == StatusAccessDenied; }

Status Observe(int entry, Status s) {
  if (MetLock(s)) {
    if (stats.WaitingOn < 0) {
      stats.WaitingOn = entry;
      stats.Since = inner.MonotonicMs();
      ++stats.Waits;
      if (Base.HeaderFile.LockDepth > 0) ++stats.HolderWaits;
    }
  } else if (s == StatusOk && stats.WaitingOn == entry) {
    stats.WaitedMs += inner.MonotonicMs() - stats.Since;
    stats.WaitingOn = -1;
  }
  return s;
}

Status CountingLock(int handle, bool lock, uint32_t offset, uint32_t length) {
  return Observe(0, inner.LockRegion(handle, lock, offset, length));
}
Status CountingLockWithin(int handle, uint32_t offset, uint32_t length, int64_t micros) {
  return Observe(0, inner.LockRegionWithin(handle, offset, length, micros));
}
Status CountingRead(int handle, int64_t offset, void* buffer, uint32_t count) {
  return Observe(1, inner.ReadFile(handle, offset, buffer, count));
}
Status CountingWrite(int handle, int64_t offset, const void* buffer, uint32_t count) {
  return Observe(2, inner.WriteFile(handle, offset, buffer, count));
}

// The list is released by its owner's FreeLineList, also when a READ or
// WRITE report ends the posting half-way.
struct LineListRelease {
  void operator()(LineList* list) const { FreeLineList(list); }
};

bool TextOption(const ParsedArguments& args, const char* name, std::size_t limit, bool required,
                std::string* value) {
  if (!FindOption(args, name, value)) {
    if (required) ErrLine(std::string("post: --") + name + " is required (see zunkmb post --help)");
    return !required;
  }
  if (value->size() > limit) {
    ErrLine(std::string("post: --") + name + " takes at most " + std::to_string(limit) +
            " characters");
    return false;
  }
  return true;
}

bool ParseReplyTo(const std::string& text, int32_t* value) {
  int64_t v = 0;
  if (!ParseLong(text, INT32_MIN + 1, INT32_MAX, &v) || v == 0) return false;
  *value = static_cast<int32_t>(v);
  return true;
}

// A reply is posted only to a message the base has: the library would give
// it a thread of its own, and the sysop asked for a reply. Messages are
// never taken out of a base, so one found now is there when the posting
// links to it.
std::string RefuseMissingParent(int32_t replyTo) {
  if (replyTo == 0) return {};
  MessageHeader parent;
  if (replyTo > 0 && FindHeader(IdIndex, replyTo, parent) != 0) return {};
  if (replyTo < 0 && FindHeader(NumberIndex, static_cast<int32_t>(0u - static_cast<uint32_t>(replyTo)), parent) != 0)
    return {};
  const std::string which = replyTo > 0 ? "id " + std::to_string(replyTo)
                                        : "number " + std::to_string(-static_cast<int64_t>(replyTo));
  return "nothing posted: the message answered (" + which + ") is not in the base";
}

// One posting of the open base.
void PostOne(PostItem& item, LineList& lines) {
  ClearLineList(lines);
  for (const std::string& line : item.Lines) AddLine(lines, line);
  MessageHeader header;   // every byte zero, as the door hands it over
  header.From.Assign(item.From);
  header.To.Assign(item.To);
  header.Subject.Assign(item.Subject);
  if (item.KeepStamp) {
    header.Date = item.Date;
    header.Time = item.Time;
  } else {
    // One reading of the clock: a date and a time read apart could pair the
    // day before midnight with the minute after it.
    ClockDate date;
    ClockTime time;
    Platform().GetDateTime(&date, &time);
    if (!StorableYear(date.Year)) {
      item.Error = "nothing posted: the clock's year " + std::to_string(date.Year) +
                   " cannot be stored in a message header (" + std::to_string(FirstStorableYear) + " to " +
                   std::to_string(LastStorableYear) + ")";
      return;
    }
    PackStamp(date, time, header.Date, header.Time);
  }
  header.Id = item.KeepId;
  // No progress output while the header locks are held: a reader of standard
  // output that has gone away must never be able to cut a posting short.
  item.Record = PostMessage(lines, header, item.ReplyTo, false, item.KeepId == 0);
  if (item.Record == 0) {
    item.Error = item.Lines.empty()       ? "nothing posted: the message has no text"
                 : !PostRefusal().empty() ? "nothing posted: " + PostRefusal()
                                          : "nothing posted";
    return;
  }
  item.Number = header.Number;
  item.Id = header.Id;
}

std::string LowerCase(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// A header line of the batch format into the item; false with the item's
// Error set.
bool TakeHeader(const std::string& line, PostItem& item, std::vector<std::string>& seen) {
  const std::size_t colon = line.find(':');
  if (colon == std::string::npos || colon == 0) {
    item.Error = "\"" + line + "\" is not a header line (NAME: VALUE), and no empty line ends the headers";
    return false;
  }
  const std::string name = LowerCase(line.substr(0, colon));
  std::size_t at = colon + 1;
  while (at < line.size() && line[at] == ' ') ++at;
  const std::string value = line.substr(at);
  for (const std::string& s : seen)
    if (s == name) {
      item.Error = "the header " + line.substr(0, colon) + " is given twice";
      return false;
    }
  seen.push_back(name);
  if (name == "from") {
    item.From = value;
  } else if (name == "to") {
    item.To = value;
  } else if (name == "subject") {
    item.Subject = value;
  } else if (name == "reply-to") {
    if (!ParseReplyTo(value, &item.ReplyTo)) {
      item.Error = "Reply-To takes a message id, or -N for message number N";
      return false;
    }
  } else {
    item.Error = "unknown header " + line.substr(0, colon) + " (From, To, Subject, Reply-To)";
    return false;
  }
  return true;
}

}  // namespace

// A line must read back as it was typed, or the message is not posted.
std::string RefuseUnstorableLine(const PostItem& item, bool compressed) {
  for (std::size_t i = 0; i < item.Lines.size(); ++i) {
    const std::string& line = item.Lines[i];
    if (LineStoresExactly(line, compressed)) continue;
    std::string why = line.find('\r') != std::string::npos
                          ? "it holds a CR, which ends a stored line"
                      : line.find('\x01') != std::string::npos
                          ? "it holds the byte 01h, which the compressed text reads as a run"
                          : "its first byte would read as the flags byte of a compressed line";
    return "nothing posted: line " + std::to_string(i + 1) + " cannot be stored as it stands: " + why;
  }
  return {};
}

std::string RefusePostItem(const PostItem& item) {
  const struct {
    const char* Name;
    const std::string& Value;
    std::size_t Limit;
  } texts[] = {{"From", item.From, 25}, {"To", item.To, 25}, {"Subject", item.Subject, 40}};
  for (const auto& t : texts)
    if (t.Value.size() > t.Limit)
      return std::string(t.Name) + " takes at most " + std::to_string(t.Limit) + " characters";
  if (item.Lines.size() > static_cast<std::size_t>(MaxLines))
    return "a message holds at most " + std::to_string(MaxLines) + " lines, the input has " +
           std::to_string(item.Lines.size());
  for (std::size_t i = 0; i < item.Lines.size(); ++i)
    if (item.Lines[i].size() > TextLine::Capacity)
      return "line " + std::to_string(i + 1) + " is longer than 255 characters";
  return {};
}

bool PostItems(const std::string& base, const char* command, std::vector<PostItem>& items,
               bool progress, PostRun& run, std::string& error) {
  // As on a multinode installation: region locks on every change, and lock
  // retries that really wait (WaitMethod 0 times them with the clock ticks).
  MultiNode = true;
  WaitMethod = 0;
  stats = WaitStats{};
  inner = Platform();
  PlatformOps counting = inner;
  counting.LockRegion = CountingLock;
  counting.LockRegionWithin = CountingLockWithin;
  counting.ReadFile = CountingRead;
  counting.WriteFile = CountingWrite;
  ScopedPlatform guard(counting);
  run = PostRun{};
  const uint64_t started = inner.MonotonicMs();

  if (!OpenBaseFiles(base, error)) return false;
  std::unique_ptr<LineList, LineListRelease> lines(new LineList);
  Progress bar;
  if (progress)
    ProgressStart(bar, std::string(command) + " " + BaseLabel(base), "messages",
                  static_cast<int64_t>(items.size()));
  int64_t done = 0;
  for (PostItem& item : items) {
    if (item.Error.empty()) item.Error = RefusePostItem(item);
    if (item.Error.empty()) item.Error = RefuseUnstorableLine(item, Base.Info.Compressed != 0);
    if (item.Error.empty()) item.Error = RefuseMissingParent(item.ReplyTo);
    if (item.Error.empty()) {
      const uint64_t t = inner.MonotonicMs();
      PostOne(item, *lines);
      run.LongestMs = std::max(run.LongestMs, inner.MonotonicMs() - t);
    }
    if (item.Error.empty()) {
      ++run.Posted;
      ToolNotePosted(item.Number);
    } else {
      ++run.Failed;
      ProgressEnd(bar);   // the report gets a line of its own; the next step redraws
      ErrLine(std::string(command) + ": " + (item.Where.empty() ? "" : item.Where + ": ") + item.Error);
    }
    ProgressStep(bar, ++done);
  }
  ProgressEnd(bar);
  lines.reset();
  CloseBase();
  run.TookMs = inner.MonotonicMs() - started;
  run.LockWaits = stats.Waits;
  run.HolderWaits = stats.HolderWaits;
  run.WaitedMs = stats.WaitedMs;
  return true;
}

void ParseBatch(const std::vector<std::string>& input, const PostItem& defaults,
                const std::vector<std::string>& given, std::vector<PostItem>& items) {
  const std::size_t n = input.size();
  std::size_t i = 0;
  int serial = 0;
  while (i < n) {
    if (input[i].empty()) {   // between messages
      ++i;
      continue;
    }
    PostItem item = defaults;
    item.Lines.clear();
    item.Where = "message " + std::to_string(++serial) + " (line " + std::to_string(i + 1) + ")";
    std::vector<std::string> seen;
    bool ok = true;
    for (; i < n && !input[i].empty() && input[i] != "."; ++i)
      if (ok) ok = TakeHeader(input[i], item, seen);
    bool ended = false;
    if (i < n && input[i] == ".") {
      if (ok) item.Error = "no empty line between the headers and the text";
      ok = false;
      ended = true;
      ++i;
    } else if (i < n) {
      for (++i; i < n; ++i) {
        const std::string& line = input[i];
        if (line == ".") {
          ended = true;
          ++i;
          break;
        }
        item.Lines.push_back(line[0] == '.' ? line.substr(1) : line);
      }
    }
    if (ok && !ended) {
      item.Error = "the input ends before the message's closing \".\" line";
      ok = false;
    }
    const struct {
      const char* Header;
      const char* Option;
    } required[] = {{"From", "from"}, {"To", "to"}, {"Subject", "subject"}};
    for (const auto& r : required) {
      if (!ok) break;
      const std::string name = LowerCase(r.Header);
      if (std::find(seen.begin(), seen.end(), name) == seen.end() &&
          std::find(given.begin(), given.end(), r.Option) == given.end()) {
        item.Error = std::string("no ") + r.Header + " header (and no --" + r.Option + ")";
        ok = false;
      }
    }
    items.push_back(std::move(item));
  }
}

int CommandPost(const ParsedArguments& args) {
  if (args.Words.size() != 1) {
    ErrLine("post: expects the base as its one argument (see zunkmb post --help)");
    return ToolUsage;
  }
  const bool batch = HasOption(args, "batch");
  PostItem item;
  std::string reply;
  if (!TextOption(args, "from", 25, !batch, &item.From) ||
      !TextOption(args, "to", 25, !batch, &item.To) ||
      !TextOption(args, "subject", 40, !batch, &item.Subject))
    return ToolUsage;
  if (FindOption(args, "reply-to", &reply) && !ParseReplyTo(reply, &item.ReplyTo)) {
    ErrLine("post: --reply-to takes a message id, or -N for message number N");
    return ToolUsage;
  }
  const bool want_stats = HasOption(args, "stats");

  std::vector<std::string> input;
  if (!ReadInputLines(input)) {
    ErrLine("post: cannot read standard input");
    return ToolCannotRun;
  }
  std::vector<PostItem> items;
  if (batch) {
    std::vector<std::string> given;
    std::string ignored;
    for (const char* name : {"from", "to", "subject"})
      if (FindOption(args, name, &ignored)) given.push_back(name);
    ParseBatch(input, item, given, items);
  } else {
    item.Lines = std::move(input);
    // A message that cannot be posted is refused before the base is opened.
    std::string why = RefusePostItem(item);
    if (!why.empty()) {
      ErrLine("post: " + why);
      return ToolFailed;
    }
    items.push_back(std::move(item));
  }

  PostRun run;
  std::string error;
  if (!PostItems(args.Words[0], "post", items, batch, run, error)) {
    ErrLine(error);
    return ToolCannotRun;
  }
  if (want_stats)
    OutLine("stats: lock-waits " + std::to_string(run.LockWaits) + ", waited " +
            std::to_string(run.WaitedMs) + " ms, took " + std::to_string(run.TookMs) + " ms, holder-waits " +
            std::to_string(run.HolderWaits) +
            (batch ? ", longest posting " + std::to_string(run.LongestMs) + " ms" : ""));
  if (batch) {
    ToolLogField("posted", std::to_string(run.Posted));
    if (run.Failed > 0) ToolLogField("not-posted", std::to_string(run.Failed));
    OutLine("Posted " + std::to_string(run.Posted) + " of " + std::to_string(items.size()) +
            (items.size() == 1 ? " message" : " messages") +
            (run.Failed > 0 ? ", " + std::to_string(run.Failed) + " failed" : ""));
    return run.Failed == 0 ? ToolOk : ToolFailed;
  }
  const PostItem& one = items.front();
  if (one.Record == 0) return ToolFailed;
  ToolLogField("message", std::to_string(one.Number));
  OutLine("Posted message " + std::to_string(one.Number) + " (id " + std::to_string(one.Id) +
          ") in record " + std::to_string(one.Record));
  return ToolOk;
}

}  // namespace zunk
