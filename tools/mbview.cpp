// zunkmb list, read and mailbox: a base's messages in posting order, one
// message's text, and one member's mail, each along bounded walks.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "msgbase/base.h"
#include "msgbase/post.h"
#include "recfile/recfile.h"
#include "tools/mbfiles.h"
#include "tools/zunkmb.h"

namespace zunk {
namespace {

// The listing's columns are as wide as the longest name and subject of the
// messages listed, so that a base of short names fits an 80-column screen.
struct Widths {
  std::size_t From = 4, To = 2, Subject = 7;
};

std::string Padded(std::string text, std::size_t width) {
  if (text.size() < width) text.resize(width, ' ');
  return text;
}

std::string ListTitle(const Widths& w) {
  return "Number         Id Date     Time  " + Padded("From", w.From) + " " + Padded("To", w.To) + " " +
         Padded("Subject", w.Subject) + " Lines";
}

std::string ListLine(const MessageHeader& h, std::size_t lines, const Widths& w) {
  char number[32], count[16];
  std::snprintf(number, sizeof number, "%6d %10d ", h.Number, h.Id);
  std::snprintf(count, sizeof count, " %5zu", lines);
  return std::string(number) + FormatDate(h.Date) + " " + FormatTime(h.Time) + " " +
         Padded(h.From.Str(), w.From) + " " + Padded(h.To.Str(), w.To) + " " +
         Padded(h.Subject.Str(), w.Subject) + count;
}

bool NeedWords(const ParsedArguments& args, std::size_t count, const char* command) {
  if (args.Words.size() == count) return true;
  ErrLine(std::string(command) + ": expects " + std::to_string(count) + " argument" +
          (count == 1 ? "" : "s") + " (see zunkmb " + command + " --help)");
  return false;
}

// Visits the headers from record `first` along the link that `next` picks,
// at most as many as the file holds. False on a broken link or when visit
// says so; the reason is on standard error by then.
template <typename Visit>
bool WalkChain(int32_t first, int32_t (*next)(const MessageHeader&), Visit visit) {
  int32_t count = RecordCount(Base.HeaderFile);
  int32_t steps = 0;
  for (int32_t r = first; r != 0;) {
    if (steps++ >= count) {
      ErrLine("the chain runs in a cycle (more messages than the file holds)");
      return false;
    }
    MessageHeader h;
    std::string error;
    if (!ReadHeaderChecked(r, h, error)) {
      ErrLine(error);
      return false;
    }
    if (!visit(h)) return false;
    r = next(h);
  }
  return true;
}

// Lists the chain in two walks: the column widths, then the lines.
bool ListChain(int32_t first, int32_t (*next)(const MessageHeader&), std::size_t* shown) {
  Widths w;
  *shown = 0;
  bool ok = WalkChain(first, next, [&](const MessageHeader& h) {
    w.From = std::max(w.From, static_cast<std::size_t>(h.From.Length));
    w.To = std::max(w.To, static_cast<std::size_t>(h.To.Length));
    w.Subject = std::max(w.Subject, static_cast<std::size_t>(h.Subject.Length));
    return true;
  });
  OutLine(ListTitle(w));
  if (!ok) return false;
  return WalkChain(first, next, [&](const MessageHeader& h) {
    std::vector<std::string> lines;
    std::string error;
    if (!ReadMessageText(h.FirstBlock, Base.Info.Compressed != 0, lines, error)) {
      ErrLine("message " + std::to_string(h.Number) + ": " + error);
      return false;
    }
    OutLine(ListLine(h, lines.size(), w));
    ++*shown;
    return true;
  });
}

std::string Count(std::size_t n) { return std::to_string(n) + (n == 1 ? " message" : " messages"); }

}  // namespace

int CommandList(const ParsedArguments& args) {
  if (!NeedWords(args, 1, "list")) return ToolUsage;
  std::string error;
  if (!OpenBaseFiles(args.Words[0], error)) {
    ErrLine(error);
    return ToolFailed;
  }
  std::size_t shown = 0;
  int32_t first = 0;
  if (Base.Info.FirstNumber != 0) {
    MessageHeader h;
    first = FindHeader(NumberIndex, Base.Info.FirstNumber, h);
    if (first == 0) {
      ErrLine("the first message, number " + std::to_string(Base.Info.FirstNumber) +
              ", is not in the number index");
      return ToolFailed;
    }
  }
  bool ok = ListChain(first, [](const MessageHeader& h) { return h.NextRecord; }, &shown);
  OutLine(Count(shown));
  CloseBase();
  return ok ? ToolOk : ToolFailed;
}

int CommandRead(const ParsedArguments& args) {
  if (!NeedWords(args, 2, "read")) return ToolUsage;
  int64_t number = 0;
  if (!ParseLong(args.Words[1], 1, INT32_MAX, &number)) {
    ErrLine("read: \"" + args.Words[1] + "\" is not a message number");
    return ToolUsage;
  }
  std::string error;
  if (!OpenBaseFiles(args.Words[0], error)) {
    ErrLine(error);
    return ToolFailed;
  }
  MessageHeader h;
  if (FindHeader(NumberIndex, static_cast<int32_t>(number), h) == 0) {
    ErrLine("no message number " + std::to_string(number) + " in " + BaseLabel(args.Words[0]));
    return ToolFailed;
  }
  std::vector<std::string> lines;
  if (!ReadMessageText(h.FirstBlock, Base.Info.Compressed != 0, lines, error)) {
    ErrLine("message " + std::to_string(number) + ": " + error);
    return ToolFailed;
  }
  if (HasOption(args, "header")) {
    OutLine("Number:  " + std::to_string(h.Number) + " (id " + std::to_string(h.Id) + ")");
    OutLine("From:    " + h.From.Str());
    OutLine("To:      " + h.To.Str());
    OutLine("Subject: " + h.Subject.Str());
    OutLine("Date:    " + FormatDate(h.Date) + " " + FormatTime(h.Time));
    if (h.ReplyTo != 0) OutLine("Answers: id " + std::to_string(h.ReplyTo));
    OutLine();
  }
  for (const std::string& line : lines) OutLine(line);
  CloseBase();
  return ToolOk;
}

int CommandMailbox(const ParsedArguments& args) {
  if (!NeedWords(args, 2, "mailbox")) return ToolUsage;
  std::string error;
  if (!OpenBaseFiles(args.Words[0], error)) {
    ErrLine(error);
    return ToolFailed;
  }
  MemberRecord member;
  if (FindMember(args.Words[1], member) == 0) {
    ErrLine("no member named \"" + args.Words[1] + "\" in " + BaseLabel(args.Words[0]));
    return ToolFailed;
  }
  int32_t first = 0;
  if (member.FirstMail != 0) {
    MessageHeader h;
    first = FindHeader(NumberIndex, member.FirstMail, h);
    if (first == 0) {
      ErrLine("the first mail, number " + std::to_string(member.FirstMail) +
              ", is not in the number index");
      return ToolFailed;
    }
  }
  std::size_t shown = 0;
  bool ok = ListChain(first, [](const MessageHeader& h) { return h.NextMailRecord; }, &shown);
  OutLine(Count(shown));
  CloseBase();
  return ok ? ToolOk : ToolFailed;
}

}  // namespace zunk
