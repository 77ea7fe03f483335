// zunkmb post: standard input posted as one message through the door's own
// PostMessage, always with region locks on, since another node may post into
// the same base at the same moment. With --stats it tells whether the
// posting had to wait for another node's lock, and for how long.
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
#include "tools/zunkmb.h"

namespace zunk {
namespace {

// The lock-wait count: a call that meets another node's lock (status 33, or 5
// as DOS gives for a locked range) starts a wait; the next success of the
// same entry ends it. Waits are timed with the platform's monotonic clock.
struct WaitStats {
  int Waits = 0;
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

}  // namespace

int CommandPost(const ParsedArguments& args) {
  if (args.Words.size() != 1) {
    ErrLine("post: expects the base as its one argument (see zunkmb post --help)");
    return ToolUsage;
  }
  std::string from, to, subject, reply;
  if (!TextOption(args, "from", 25, true, &from) || !TextOption(args, "to", 25, true, &to) ||
      !TextOption(args, "subject", 40, true, &subject))
    return ToolUsage;
  int64_t reply_to = 0;
  if (FindOption(args, "reply-to", &reply) &&
      (!ParseLong(reply, INT32_MIN + 1, INT32_MAX, &reply_to) || reply_to == 0)) {
    ErrLine("post: --reply-to takes a message id, or -N for message number N");
    return ToolUsage;
  }
  bool want_stats = HasOption(args, "stats");

  std::vector<std::string> input;
  if (!ReadInputLines(input)) {
    ErrLine("post: cannot read standard input");
    return ToolCannotRun;
  }
  if (input.size() > static_cast<std::size_t>(MaxLines)) {
    ErrLine("post: a message holds at most " + std::to_string(MaxLines) + " lines, the input has " +
            std::to_string(input.size()));
    return ToolFailed;
  }
  for (std::size_t i = 0; i < input.size(); ++i)
    if (input[i].size() > TextLine::Capacity) {
      ErrLine("post: line " + std::to_string(i + 1) + " is longer than 255 characters");
      return ToolFailed;
    }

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
  uint64_t started = inner.MonotonicMs();

  std::string error;
  if (!OpenBaseFiles(args.Words[0], error)) {
    ErrLine(error);
    return ToolCannotRun;
  }
  // A line must read back as it was typed, or the message is not posted.
  const bool compressed = Base.Info.Compressed != 0;
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (LineStoresExactly(input[i], compressed)) continue;
    std::string why = input[i].find('\r') != std::string::npos
                          ? "it holds a CR, which ends a stored line"
                      : input[i].find('\x01') != std::string::npos
                          ? "it holds the byte 01h, which the compressed text reads as a run"
                          : "its first byte would read as the flags byte of a compressed line";
    CloseBase();
    ErrLine("post: nothing posted: line " + std::to_string(i + 1) + " cannot be stored as it stands: " + why);
    return ToolFailed;
  }
  std::unique_ptr<LineList, LineListRelease> lines(new LineList);
  ClearLineList(*lines);
  for (const std::string& line : input) AddLine(*lines, line);

  MessageHeader header;   // every byte zero, as the door hands it over
  header.From.Assign(from);
  header.To.Assign(to);
  header.Subject.Assign(subject);
  TodayPacked(header.Date);
  NowPacked(header.Time);
  // No progress output while the header locks are held: a reader of standard
  // output that has gone away must never be able to cut a posting short.
  int32_t record = PostMessage(*lines, header, static_cast<int32_t>(reply_to), false, true);
  lines.reset();
  CloseBase();
  uint64_t took = inner.MonotonicMs() - started;

  if (want_stats)
    OutLine("stats: lock-waits " + std::to_string(stats.Waits) + ", waited " +
            std::to_string(stats.WaitedMs) + " ms, took " + std::to_string(took) + " ms");
  if (record == 0) {
    ErrLine(input.empty() ? "post: nothing posted: the message has no text"
                          : "post: nothing posted");
    return ToolFailed;
  }
  OutLine("Posted message " + std::to_string(header.Number) + " (id " + std::to_string(header.Id) +
          ") in record " + std::to_string(record));
  return ToolOk;
}

}  // namespace zunk
