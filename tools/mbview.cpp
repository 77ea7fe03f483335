// zunkmb list, read and mailbox: a base's messages in posting order, one
// message's text, and one member's mail, each along bounded walks.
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

const char kListTitle[] =
    "Number         Id Date     Time  From                      To                        "
    "Subject                                  Lines";

std::string ListLine(const MessageHeader& h, std::size_t lines) {
  char number[32];
  std::snprintf(number, sizeof number, "%6d %10d ", h.Number, h.Id);
  std::string from = h.From.Str(), to = h.To.Str(), subject = h.Subject.Str();
  from.resize(25, ' ');
  to.resize(25, ' ');
  subject.resize(40, ' ');
  std::string line = std::string(number) + FormatDate(h.Date) + " " + FormatTime(h.Time) + " " +
                     from + " " + to + " " + subject + " " + std::to_string(lines);
  return line;
}

bool NeedWords(const ParsedArguments& args, std::size_t count, const char* command) {
  if (args.Words.size() == count) return true;
  ErrLine(std::string(command) + ": expects " + std::to_string(count) + " argument" +
          (count == 1 ? "" : "s") + " (see zunkmb " + command + " --help)");
  return false;
}

// Prints the messages from the header at record `first` along the link that
// `next` picks, at most as many as the file holds. False on a broken link.
bool ListChain(int32_t first, int32_t (*next)(const MessageHeader&), std::size_t* shown) {
  int32_t count = RecordCount(Base.HeaderFile);
  *shown = 0;
  for (int32_t r = first; r != 0;) {
    if (static_cast<int64_t>(*shown) >= count) {
      ErrLine("the chain runs in a cycle (more messages than the file holds)");
      return false;
    }
    MessageHeader h;
    std::string error;
    if (!ReadHeaderChecked(r, h, error)) {
      ErrLine(error);
      return false;
    }
    std::vector<std::string> lines;
    if (!ReadMessageText(h.FirstBlock, Base.Info.Compressed != 0, lines, error)) {
      ErrLine("message " + std::to_string(h.Number) + ": " + error);
      return false;
    }
    OutLine(ListLine(h, lines.size()));
    ++*shown;
    r = next(h);
  }
  return true;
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
  OutLine(kListTitle);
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
  OutLine("Number:  " + std::to_string(h.Number) + " (id " + std::to_string(h.Id) + ")");
  OutLine("From:    " + h.From.Str());
  OutLine("To:      " + h.To.Str());
  OutLine("Subject: " + h.Subject.Str());
  OutLine("Date:    " + FormatDate(h.Date) + " " + FormatTime(h.Time));
  if (h.ReplyTo != 0) OutLine("Answers: id " + std::to_string(h.ReplyTo));
  OutLine();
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
  OutLine(kListTitle);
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
