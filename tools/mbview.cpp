// zunkmb list, read and mailbox: a base's messages in posting order (all,
// or those a filter picks), one message's text, and one member's mail, each
// along bounded walks, as a table or as JSON.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "hostcfg/textutil.h"
#include "msgbase/base.h"
#include "msgbase/post.h"
#include "recfile/recfile.h"
#include "tools/colours.h"
#include "tools/json.h"
#include "tools/mbfiles.h"
#include "tools/mbjson.h"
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
  return "Number         Id Date       Time  " + Padded("From", w.From) + " " + Padded("To", w.To) +
         " " + Padded("Subject", w.Subject) + " Lines";
}

// The names and subject padded as stored, then shown as a terminal takes
// them (each character keeps one column).
std::string ListLine(const MessageHeader& h, std::size_t lines, const Widths& w, ColourMode mode) {
  char number[32], count[16];
  std::snprintf(number, sizeof number, "%6d %10d ", h.Number, h.Id);
  std::snprintf(count, sizeof count, " %5zu", lines);
  return std::string(number) + FormatDate(h.Date) + " " + FormatTime(h.Time) + " " +
         ShowPlain(Padded(h.From.Str(), w.From), mode) + " " + ShowPlain(Padded(h.To.Str(), w.To), mode) +
         " " + ShowPlain(Padded(h.Subject.Str(), w.Subject), mode) + count;
}

bool NeedWords(const ParsedArguments& args, std::size_t count, const char* command) {
  if (args.Words.size() == count) return true;
  ErrLine(std::string(command) + ": expects " + std::to_string(count) + " argument" +
          (count == 1 ? "" : "s") + " (see zunkmb " + command + " --help)");
  return false;
}

// A name as the base compares it: cut to 25 characters, in upper case.
std::string NameKey(std::string_view name) {
  CountedString<25> key;
  key.Assign(name);
  UpperCaseInPlace(key);
  return key.Str();
}

// What list shows of the posting order: every filter given must hold, and
// of the messages left only the last Last when Last > 0.
struct Filter {
  bool ByFrom = false, ByTo = false, BySince = false;
  std::string From, To;   // as NameKey gives them
  int32_t Since = 0;      // a DateKey
  int64_t Last = 0;
};

bool Picks(const Filter& f, const MessageHeader& h) {
  if (f.ByFrom && NameKey(h.From.View()) != f.From) return false;
  if (f.ByTo && NameKey(h.To.View()) != f.To) return false;
  if (f.BySince && DateKey(h.Date) < f.Since) return false;
  return true;
}

// Visits the headers from record `first` along the link that `next` picks,
// at most as many as the file holds. False on a broken link; the reason is
// on standard error by then.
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
    visit(r, h);
    r = next(h);
  }
  return true;
}

struct Listed {
  int32_t Record = 0;
  std::size_t Lines = 0;
};

// The messages of a chain that the filter picks, with their line counts,
// all read before anything is shown, so that a broken link or text leaves
// no half listing behind.
bool CollectChain(int32_t first, int32_t (*next)(const MessageHeader&), const Filter& filter,
                  std::vector<Listed>& listed, Widths& w) {
  std::deque<int32_t> records;
  bool ok = WalkChain(first, next, [&](int32_t r, const MessageHeader& h) {
    if (!Picks(filter, h)) return;
    records.push_back(r);
    if (filter.Last > 0 && static_cast<int64_t>(records.size()) > filter.Last) records.pop_front();
  });
  if (!ok) return false;
  listed.clear();
  for (int32_t r : records) {
    MessageHeader h;
    std::string error;
    std::vector<std::string> lines;
    if (!ReadHeaderChecked(r, h, error) ||
        !ReadMessageText(h.FirstBlock, Base.Info.Compressed != 0, lines, error)) {
      ErrLine("message " + std::to_string(h.Number) + ": " + error);
      return false;
    }
    w.From = std::max(w.From, static_cast<std::size_t>(h.From.Length));
    w.To = std::max(w.To, static_cast<std::size_t>(h.To.Length));
    w.Subject = std::max(w.Subject, static_cast<std::size_t>(h.Subject.Length));
    listed.push_back({r, lines.size()});
  }
  return true;
}

std::string Count(std::size_t n) { return std::to_string(n) + (n == 1 ? " message" : " messages"); }

// Shows the collected messages as the table or, with json, as the members
// "messages" and "count" of the object already begun in w.
void ShowListing(const std::vector<Listed>& listed, const Widths& w, JsonWriter* json) {
  const ColourMode mode = json == nullptr ? ChooseColourMode(false) : ColourMode::Keep;
  if (json == nullptr) OutLine(ListTitle(w));
  else {
    JsonKey(*json, "messages");
    JsonBeginArray(*json);
  }
  for (const Listed& l : listed) {
    MessageHeader h;
    std::string error;
    ReadHeaderChecked(l.Record, h, error);   // read once already
    if (json == nullptr) {
      OutLine(ListLine(h, l.Lines, w, mode));
    } else {
      JsonMessage(*json, h, l.Lines, nullptr);
      if (json->Text.size() > 65536) JsonFlush(*json);
    }
  }
  if (json == nullptr) {
    OutLine(Count(listed.size()));
    return;
  }
  JsonEndArray(*json);
  JsonKey(*json, "count");
  JsonNumber(*json, static_cast<int64_t>(listed.size()));
}

int OpenFailed(const std::string& error) {
  ErrLine(error);
  return ToolCannotRun;
}

// The record of the message numbered `number`, reported when missing.
bool FirstOfChain(int32_t number, const char* what, int32_t& record) {
  record = 0;
  if (number == 0) return true;
  MessageHeader h;
  record = FindHeader(NumberIndex, number, h);
  if (record != 0) return true;
  ErrLine(std::string("the first ") + what + ", number " + std::to_string(number) +
          ", is not in the number index");
  return false;
}

// Lists a chain whole: the table, or the JSON object with its extra members.
int ListWhole(const ParsedArguments& args, int32_t first, int32_t (*next)(const MessageHeader&),
              const Filter& filter, const std::string& member) {
  std::vector<Listed> listed;
  Widths w;
  if (!CollectChain(first, next, filter, listed, w)) {
    CloseBase();
    return ToolFailed;
  }
  if (HasOption(args, "json")) {
    JsonWriter json;
    JsonBeginObject(json);
    JsonKey(json, "base");
    JsonUtf8Text(json, BaseLabel(args.Words[0]));
    if (!member.empty()) {
      JsonKey(json, "member");
      JsonHostText(json, member);
    }
    ShowListing(listed, w, &json);
    JsonEndObject(json);
    json.Text += '\n';
    JsonFlush(json);
  } else {
    ShowListing(listed, w, nullptr);
  }
  CloseBase();
  return ToolOk;
}

}  // namespace

int CommandList(const ParsedArguments& args) {
  if (!NeedWords(args, 1, "list")) return ToolUsage;
  Filter filter;
  std::string value;
  if (FindOption(args, "from", &value)) {
    filter.ByFrom = true;
    filter.From = NameKey(value);
  }
  if (FindOption(args, "to", &value)) {
    filter.ByTo = true;
    filter.To = NameKey(value);
  }
  if (FindOption(args, "since", &value)) {
    PackedDate since;
    if (!ParseDate(value, since)) {
      ErrLine("list: --since takes a date as YYYY-MM-DD, from 1980-01-01 to 2079-12-31");
      return ToolUsage;
    }
    filter.BySince = true;
    filter.Since = DateKey(since);
  }
  if (FindOption(args, "last", &value) && !ParseLong(value, 1, INT32_MAX, &filter.Last)) {
    ErrLine("list: --last takes a number of messages, 1 or more");
    return ToolUsage;
  }
  std::string error;
  if (!OpenBaseFiles(args.Words[0], error)) return OpenFailed(error);
  int32_t first = 0;
  if (!FirstOfChain(Base.Info.FirstNumber, "message", first)) {
    CloseBase();
    return ToolFailed;
  }
  return ListWhole(args, first, [](const MessageHeader& h) { return h.NextRecord; }, filter, {});
}

int CommandRead(const ParsedArguments& args) {
  if (!NeedWords(args, 2, "read")) return ToolUsage;
  int64_t number = 0;
  if (!ParseLong(args.Words[1], 1, INT32_MAX, &number)) {
    ErrLine("read: \"" + args.Words[1] + "\" is not a message number");
    return ToolUsage;
  }
  std::string error;
  if (!OpenBaseFiles(args.Words[0], error)) return OpenFailed(error);
  MessageHeader h;
  if (FindHeader(NumberIndex, static_cast<int32_t>(number), h) == 0) {
    ErrLine("no message number " + std::to_string(number) + " in " + BaseLabel(args.Words[0]));
    CloseBase();
    return ToolFailed;
  }
  std::vector<std::string> lines;
  if (!ReadMessageText(h.FirstBlock, Base.Info.Compressed != 0, lines, error)) {
    ErrLine("message " + std::to_string(number) + ": " + error);
    CloseBase();
    return ToolFailed;
  }
  CloseBase();
  if (HasOption(args, "json")) {
    JsonWriter json;
    JsonMessage(json, h, lines.size(), &lines);
    json.Text += '\n';
    JsonFlush(json);
    return ToolOk;
  }
  const ColourMode mode = ChooseColourMode(HasOption(args, "raw"));
  ColourState colour;
  std::string out;
  if (HasOption(args, "header")) {
    auto field = [&](const char* label, std::string_view text) {
      ColourState own;   // a code in a header field holds for that field only
      out += label + ShowColours(text, mode, own) + "\n";
    };
    out += "Number:  " + std::to_string(h.Number) + " (id " + std::to_string(h.Id) + ")\n";
    field("From:    ", h.From.View());
    field("To:      ", h.To.View());
    field("Subject: ", h.Subject.View());
    out += "Date:    " + FormatDate(h.Date) + " " + FormatTime(h.Time) + "\n";
    if (h.ReplyTo != 0) out += "Answers: id " + std::to_string(h.ReplyTo) + "\n";
    out += "\n";
  }
  for (const std::string& line : lines) {
    out += ShowColours(line, mode, colour);
    out += '\n';
    if (out.size() > 65536) {
      Out(out);
      out.clear();
    }
  }
  Out(out);
  return ToolOk;
}

int CommandMailbox(const ParsedArguments& args) {
  if (!NeedWords(args, 2, "mailbox")) return ToolUsage;
  std::string error;
  if (!OpenBaseFiles(args.Words[0], error)) return OpenFailed(error);
  MemberRecord member;
  if (FindMember(args.Words[1], member) == 0) {
    ErrLine("no member named \"" + args.Words[1] + "\" in " + BaseLabel(args.Words[0]));
    CloseBase();
    return ToolFailed;
  }
  int32_t first = 0;
  if (!FirstOfChain(member.FirstMail, "mail", first)) {
    CloseBase();
    return ToolFailed;
  }
  return ListWhole(args, first, [](const MessageHeader& h) { return h.NextMailRecord; }, Filter{},
                   member.Name.Str());
}

}  // namespace zunk
