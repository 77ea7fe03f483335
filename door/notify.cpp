// Forwarding a saved feedback to where the sysop reads mail: a copy of the
// posted message, as an Internet message, on the standard input of the
// command that ZUNK_NOTIFY names. The command is run without a shell and
// away from the caller's terminal by the platform, ended after
// ZUNK_NOTIFY_SECONDS (default 5), and how it ended goes into the run's log
// line. It never touches the posting or the screen: it starts after
// "Message Has Been Saved." and its end is collected when the run ends, so
// the caller waits for it only if it outlasts the closing screens.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "door/door_internal.h"
#include "msgbase/colourcodes.h"
#include "platform/console/keyboard.h"
#include "platform/platform.h"
#include "platform/program.h"

namespace zunk {
namespace {

constexpr int kDefaultNotifySeconds = 5;
constexpr int kMaxNotifySeconds = 60;
// What the watcher may take beyond the limit to report.
constexpr int64_t kReportSlackMs = 1000;
constexpr const char* kDefaultFrom = "zunk@localhost";
constexpr const char* kDefaultTo = "sysop@localhost";

struct NotifyRecord {
  bool Noted = false;           // a posting was made and a command is set
  std::string From;             // as posted (code page 437)
  std::string To;
  int32_t MessageNumber = 0;
  std::vector<std::string> Lines;
  int Run = -1;                 // the platform's handle of the started command
  uint64_t StartedMs = 0;
  int64_t LimitMs = 0;
  std::string Error;            // why it did not start
};
NotifyRecord notify;

std::string Setting(const char* name) {
  std::string value;
  if (!Platform().GetEnv(name, &value)) return {};
  return value;
}

int NotifySeconds() {
  int seconds = 0;
  if (!ReadNumberSetting("ZUNK_NOTIFY_SECONDS", 3, &seconds)) return kDefaultNotifySeconds;
  if (seconds < 1) return 1;
  return seconds > kMaxNotifySeconds ? kMaxNotifySeconds : seconds;
}

bool PlainAscii(std::string_view text) {
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 32 || b > 126) return false;
  }
  return true;
}

std::string Base64(std::string_view bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8) |
                       static_cast<uint8_t>(bytes[i + 2]);
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
    out += kDigits[v & 63];
  }
  if (i < bytes.size()) {
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// A display name and address: a quoted string for plain ASCII, else an
// encoded word of the name's UTF-8, so that no 8-bit byte stands in a header.
std::string Mailbox(std::string_view cp437Name, std::string_view address) {
  std::string name;
  if (PlainAscii(cp437Name)) {
    name = "\"";
    for (char c : cp437Name) {
      if (c == '"' || c == '\\') name += '\\';
      name += c;
    }
    name += "\"";
  } else {
    name = "=?UTF-8?B?" + Base64(Utf8FromCp437(cp437Name)) + "?=";
  }
  if (cp437Name.empty()) return "<" + std::string(address) + ">";
  return name + " <" + std::string(address) + ">";
}

std::string TwoDigits(int v) {
  return std::string(1, static_cast<char>('0' + v / 10 % 10)) + static_cast<char>('0' + v % 10);
}

// 0 Sunday .. 6 Saturday (Sakamoto's method).
int WeekDay(int year, int month, int day) {
  static const int kOffsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  if (month < 3) year -= 1;
  return (year + year / 4 - year / 100 + year / 400 + kOffsets[(month - 1) % 12] + day) % 7;
}

std::string DateHeader(const NotifyMessageInfo& m) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const int month = m.Date.Month >= 1 && m.Date.Month <= 12 ? m.Date.Month : 1;
  std::string out = kDays[WeekDay(m.Date.Year, month, m.Date.Day)];
  out += ", " + std::to_string(m.Date.Day) + " " + kMonths[month - 1] + " " + std::to_string(m.Date.Year) + " " +
         TwoDigits(m.Time.Hour) + ":" + TwoDigits(m.Time.Minute) + ":" + TwoDigits(m.Time.Second) + " ";
  const int offset = m.UtcOffsetMinutes < 0 ? -m.UtcOffsetMinutes : m.UtcOffsetMinutes;
  out += m.UtcOffsetMinutes < 0 ? '-' : '+';
  out += TwoDigits(offset / 60 % 100) + TwoDigits(offset % 60);
  return out;
}

std::string Domain(std::string_view address) {
  const std::size_t at = address.rfind('@');
  if (at == std::string_view::npos || at + 1 >= address.size()) return "localhost";
  return std::string(address.substr(at + 1));
}

}  // namespace

std::string Utf8FromCp437(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto b = static_cast<uint8_t>(c);
    // Printable ASCII as it is; the rest as the host's screen shows it.
    AppendUtf8(out, b >= 32 && b < 127 ? b : UnicodeFromCp437(b) == 0 ? ' ' : UnicodeFromCp437(b));
  }
  return out;
}

bool SplitCommand(std::string_view text, std::vector<std::string>& words, std::string& error) {
  words.clear();
  std::string word;
  bool inWord = false;
  char quote = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else if (c == '\\' && quote == '"' && i + 1 < text.size() &&
                 (text[i + 1] == '"' || text[i + 1] == '\\')) {
        word += text[++i];
      } else {
        word += c;
      }
    } else if (c == ' ' || c == '\t') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else if (c == '"' || c == '\'') {
      quote = c;
      inWord = true;
    } else if (c == '\\' && i + 1 < text.size()) {
      word += text[++i];
      inWord = true;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (quote != 0) {
    error = std::string("a ") + (quote == '"' ? "double" : "single") + " quote is not closed";
    words.clear();
    return false;
  }
  if (inWord) words.push_back(word);
  if (words.empty()) {
    error = "names no program";
    return false;
  }
  return true;
}

std::string NotifyMessage(const NotifyMessageInfo& m) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04u%02u%02u%02u%02u%02u", static_cast<unsigned>(m.Date.Year),
                static_cast<unsigned>(m.Date.Month), static_cast<unsigned>(m.Date.Day),
                static_cast<unsigned>(m.Time.Hour), static_cast<unsigned>(m.Time.Minute),
                static_cast<unsigned>(m.Time.Second));
  std::string out;
  out += "From: " + Mailbox(m.From, m.FromAddress) + "\n";
  out += "To: " + Mailbox(m.To, m.ToAddress) + "\n";
  out += "Subject: " + m.Subject + "\n";
  out += "Date: " + DateHeader(m) + "\n";
  out += "Message-ID: <zunk." + std::string(stamp) + ".n" + std::to_string(m.Node) + ".m" +
         std::to_string(m.MessageNumber) + "@" + Domain(m.FromAddress) + ">\n";
  out += "X-Zunk-Node: " + std::to_string(m.Node) + "\n";
  out += "X-Zunk-Message: " + std::to_string(m.MessageNumber) + "\n";
  out += "MIME-Version: 1.0\n";
  out += "Content-Type: text/plain; charset=UTF-8\n";
  out += "Content-Transfer-Encoding: 8bit\n";
  out += "\n";
  // The host's colour codes mean nothing to a mail reader: the mail carries
  // the text as zunkmb read shows it in a pipe, with them taken out.
  for (const std::string& line : m.Lines) out += Utf8FromCp437(WithoutColourCodes(line)) + "\n";
  return out;
}

void NoteForNotify(std::string_view from, std::string_view to, int32_t messageNumber,
                   std::vector<std::string> lines) {
  notify = NotifyRecord{};
  notify.Noted = true;
  notify.From = std::string(from);
  notify.To = std::string(to);
  notify.MessageNumber = messageNumber;
  notify.Lines = std::move(lines);
}

bool NotifyWanted() { return !Setting("ZUNK_NOTIFY").empty(); }

void StartNotify() {
  if (!notify.Noted) return;
  notify.Noted = false;
  const std::string command = Setting("ZUNK_NOTIFY");
  if (command.empty()) return;
  std::vector<std::string> words;
  std::string error;
  if (!SplitCommand(command, words, error)) {
    notify.Error = "ZUNK_NOTIFY " + error;
    return;
  }
  NotifyMessageInfo m;
  m.From = notify.From;
  m.To = notify.To;
  const std::string from = Setting("ZUNK_NOTIFY_FROM");
  const std::string to = Setting("ZUNK_NOTIFY_TO");
  m.FromAddress = from.empty() ? kDefaultFrom : from;
  m.ToAddress = to.empty() ? kDefaultTo : to;
  m.Subject = "User Feedback";
  m.Date = RunLog.SaveDate;
  m.Time = RunLog.SaveTime;
  m.UtcOffsetMinutes = Platform().UtcOffsetMinutes();
  m.Node = RunLog.Node;
  m.MessageNumber = notify.MessageNumber;
  m.Lines = std::move(notify.Lines);
  notify.LimitMs = static_cast<int64_t>(NotifySeconds()) * 1000;
  notify.StartedMs = Platform().MonotonicMs();
  const Status started = Platform().StartProgram(words, NotifyMessage(m), notify.LimitMs, &notify.Run);
  if (started != StatusOk) {
    notify.Run = -1;
    notify.Error = words[0] + (started == StatusFileNotFound   ? ": no such program"
                               : started == StatusAccessDenied ? ": not a program this user may run"
                                                               : ": cannot be started (status " +
                                                                     std::to_string(started) + ")");
  }
}

void FinishNotify(std::vector<LogField>& fields) {
  if (!notify.Error.empty()) {
    fields.push_back({"notify", "not-started"});
    fields.push_back({"notify-error", notify.Error});
    notify.Error.clear();
    return;
  }
  if (notify.Run < 0) return;
  const uint64_t now = Platform().MonotonicMs();
  const int64_t spent = now > notify.StartedMs ? static_cast<int64_t>(now - notify.StartedMs) : 0;
  int64_t wait = notify.LimitMs + kReportSlackMs - spent;
  if (wait < 0) wait = 0;
  ProgramEnd end;
  const Status status = Platform().FinishProgram(notify.Run, wait, &end);
  notify.Run = -1;
  if (status != StatusOk) return;
  switch (end.Kind) {
    case ProgramEndKind::Exited:
      fields.push_back({"notify", "exit-" + std::to_string(end.Value)});
      break;
    case ProgramEndKind::Signalled:
      fields.push_back({"notify", "signal-" + std::to_string(end.Value)});
      break;
    case ProgramEndKind::TimedOut:
      fields.push_back({"notify", "killed-after-" + std::to_string(end.Value / 1000) + "s"});
      break;
    case ProgramEndKind::NotStarted:
      fields.push_back({"notify", "not-started"});
      fields.push_back({"notify-error", "errno " + std::to_string(end.Value)});
      break;
    case ProgramEndKind::NoReport:
      fields.push_back({"notify", "no-report"});
      break;
  }
  // Its first line on standard error says why a mail did not go.
  std::string said = end.Said.substr(0, end.Said.find('\n'));
  while (!said.empty() && (said.back() == '\r' || said.back() == ' ')) said.pop_back();
  if (!said.empty()) fields.push_back({"notify-said", said});
}

}  // namespace zunk
