// The sysop's log: formatting of its lines and the one append per line.
#include "platform/sysoplog.h"

#include <cstdio>
#include <new>

#include "platform/platform.h"

namespace zunk {
namespace {

// A run that meets a lock for minutes can show many reports; the log keeps
// the first ones and counts the rest, so that a line stays one short write.
constexpr std::size_t kMaxReports = 32;
constexpr std::size_t kMaxLine = 8000;

std::vector<std::string> reports;
std::size_t reports_dropped = 0;

bool PlainWord(std::string_view value) {
  if (value.empty()) return false;
  for (char c : value) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= ' ' || u == '"' || u == '\\' || u == 0x7F || u == '=') return false;
  }
  return true;
}

// The line as one write: the time, the program and the fields, cut where
// they would make it too long.
std::string LogLine(std::string_view program, const std::vector<LogField>& fields) {
  std::string line = LogTimeStamp();
  line += ' ';
  line += program;
  for (const LogField& field : fields) {
    std::string part = " " + field.Key + "=" + LogValue(field.Value);
    if (line.size() + part.size() > kMaxLine) {
      line += " cut=yes";
      break;
    }
    line += part;
  }
  line += '\n';
  return line;
}

}  // namespace

std::string LogValue(std::string_view value) {
  if (PlainWord(value)) return std::string(value);
  std::string out = "\"";
  for (char c : value) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < ' ' || u == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", u);
      out += hex;
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

std::string LogTimeStamp() {
  ClockDate date;
  ClockTime time;
  Platform().GetDateTime(&date, &time);
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u", unsigned{date.Year},
                unsigned{date.Month}, unsigned{date.Day}, unsigned{time.Hour},
                unsigned{time.Minute}, unsigned{time.Second});
  return text;
}

std::string SysopLogPath(std::string_view fallback) {
  std::string value;
  if (Platform().GetEnv("ZUNK_LOG", &value) && !value.empty()) {
    if (value == "off" || value == "OFF") return {};
    return value;
  }
  return std::string(fallback);
}

bool SysopLogWrite(std::string_view path, std::string_view program,
                   const std::vector<LogField>& fields, std::string* trouble) {
  if (path.empty()) return true;
  try {
    const std::string line = LogLine(program, fields);
    const std::string name(path);
    const Status status = Platform().AppendFile(name.c_str(), line.data(), static_cast<uint32_t>(line.size()));
    if (status != StatusOk && trouble != nullptr)
      *trouble = "the log " + name + " cannot be written: " + FailureCause(status, name);
    return status == StatusOk;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool SysopLogEvent(std::string_view program, const std::vector<LogField>& fields, std::string* trouble) {
  std::string value;
  if (Platform().GetEnv("ZUNK_LOG", &value) && !value.empty())
    return SysopLogWrite(SysopLogPath({}), program, fields, trouble);
  // The door's own log in the current folder, by the name the door makes it
  // with: the append is what finds it, so a folder without one costs that
  // one look, and the line is made only for a log that is there.
  struct Request {
    std::string_view Program;
    const std::vector<LogField>* Fields;
    bool OutOfMemory;
  } request{program, &fields, false};
  const auto make = [](void* context) {
    auto* r = static_cast<Request*>(context);
    try {
      return LogLine(r->Program, *r->Fields);
    } catch (const std::bad_alloc&) {
      r->OutOfMemory = true;
      return std::string();
    }
  };
  const char* name = "zunk.log";
  const Status status = Platform().AppendExistingFile(name, make, &request);
  if (status == StatusFileNotFound) return true;
  try {
    if (status != StatusOk && trouble != nullptr)
      *trouble = std::string("the log ") + name + " cannot be written: " + FailureCause(status, name);
  } catch (const std::bad_alloc&) {
  }
  return status == StatusOk && !request.OutOfMemory;
}

std::string StatusInWords(Status status) {
  const char* words = "error";
  switch (status) {
    case StatusInvalidFunction: words = "invalid function"; break;
    case StatusFileNotFound: words = "file not found"; break;
    case StatusPathNotFound: words = "path not found"; break;
    case StatusTooManyOpenFiles: words = "too many open files"; break;
    case StatusAccessDenied: words = "access denied"; break;
    case StatusInvalidHandle: words = "invalid handle"; break;
    case StatusInsufficientMemory: words = "insufficient memory"; break;
    case StatusInvalidData: words = "invalid data"; break;
    case StatusGeneralFailure: words = "general failure"; break;
    case StatusLockViolation: words = "locked by another node"; break;
    case StatusShareBufferOverflow: words = "lock table full"; break;
    case StatusFileExists: words = "file exists"; break;
    case StatusShortRead: words = "read past the end of the file"; break;
    case StatusShortWrite: words = "disk full"; break;
    default: break;
  }
  return std::string(words) + " (status " + std::to_string(status) + ")";
}

std::string FailureCause(Status status, std::string_view name) {
  const FileFailure& f = LastFileFailure();
  const std::string file = name.empty() ? f.Name : std::string(name);
  if (status != StatusOk && f.Code == status && (name.empty() || f.Name.empty() || f.Name == name))
    return f.Operation + (file.empty() ? "" : " " + file) + ": " + f.Text;
  return name.empty() ? StatusInWords(status) : std::string(name) + ": " + StatusInWords(status);
}

void NoteReport(std::string_view line) {
  try {
    if (reports.size() < kMaxReports) {
      reports.emplace_back(line);
    } else {
      ++reports_dropped;
    }
  } catch (const std::bad_alloc&) {
  }
}

const std::vector<std::string>& NotedReports() { return reports; }
std::size_t ReportsLeftOut() { return reports_dropped; }

void ClearNotedReports() {
  reports.clear();
  reports_dropped = 0;
}

}  // namespace zunk
