// The host's drop file: hosts write the caller's details into a DOOR32.SYS
// or a DOOR.SYS in the node's folder, and some have no command-line
// placeholder for the access level. With ZUNK_DROPFILE naming such a file,
// a parameter 1 (the caller's name) or 3 (the access level) given as "-"
// is taken from it. The two kinds are told apart by their content:
//
//   DOOR32.SYS, 11 lines: 1 the comm type (a digit), 6 the caller's real
//     name, 7 the handle (alias), 8 the security level, 11 the node number.
//   DOOR.SYS, 52 lines (older ones 31): 1 the port ("COM1:", "COM0:" for a
//     local caller), 4 the node number, 10 the caller's full name,
//     15 the security level, 36 the handle (52-line files only).
//
// Both kinds give the real name by default, so that one caller is one
// sender whichever file the host writes; ZUNK_DROPFILE_NAME=handle takes the
// handle instead. A file whose real-name line is empty gives the other one.
#include <string>
#include <vector>

#include "door/door_internal.h"
#include "platform/platform.h"

namespace zunk {
namespace {

constexpr uint32_t kMaxDropFile = 64 * 1024;

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  for (std::string& l : lines) {
    std::size_t start = l.find_first_not_of(" \t");
    std::size_t end = l.find_last_not_of(" \t");
    l = start == std::string::npos ? std::string() : l.substr(start, end - start + 1);
  }
  return lines;
}

// A plain decimal number, as the hosts write levels and node numbers.
bool Decimal(const std::string& text, int* value) {
  if (text.empty() || text.size() > 5) return false;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *value = v;
  return true;
}

bool PortLine(const std::string& line) {
  if (line.size() < 4) return false;
  if ((line[0] != 'C' && line[0] != 'c') || (line[1] != 'O' && line[1] != 'o') ||
      (line[2] != 'M' && line[2] != 'm'))
    return false;
  std::size_t i = 3;
  std::size_t digits = 0;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i, ++digits;
  if (digits == 0) return false;
  if (i < line.size() && line[i] == ':') ++i;
  return i == line.size();
}

bool Field(const std::vector<std::string>& lines, const DropFileInfo& info, std::size_t number,
           const char* what, bool numeric, std::string* text, int* value, std::string& reason) {
  const std::string& line = lines[number - 1];
  if (line.empty() || (numeric && !Decimal(line, value))) {
    reason = info.Kind + " line " + std::to_string(number) + " (" + what + ") is " +
             (line.empty() ? "empty" : "not a number");
    return false;
  }
  if (text != nullptr) *text = line;
  return true;
}

// The name line asked for, else the other one of the file when it is empty.
bool NameField(const std::vector<std::string>& lines, DropFileInfo& info, std::size_t first,
               std::size_t second, std::string& reason) {
  for (std::size_t number : {first, second}) {
    if (number == 0 || number > lines.size() || lines[number - 1].empty()) continue;
    info.Name = lines[number - 1];
    info.NameLine = static_cast<int>(number);
    return true;
  }
  reason = info.Kind + " line " + std::to_string(first) + " (caller's name) is empty";
  return false;
}

// What the system said, when the failure it noted is this one (a FIFO, a
// device or a folder where the drop file should be is refused at once);
// otherwise the status in words.
std::string ReadFailure(Status status, const std::string& path) {
  const FileFailure& noted = LastFileFailure();
  if (noted.Code == status && noted.Name == path && status != StatusFileNotFound && status != StatusPathNotFound)
    return noted.Text;
  switch (status) {
    case StatusFileNotFound: return "no such file";
    case StatusPathNotFound: return "no such folder";
    case StatusAccessDenied: return "permission denied";
    case StatusInvalidData: return "larger than a drop file can be";
    default: return "cannot be read (status " + std::to_string(status) + ")";
  }
}

}  // namespace

bool ReadDropFile(const std::string& path, DropFileInfo& info, std::string& reason, bool handle) {
  info = DropFileInfo{};
  std::string text;
  Status status = Platform().ReadWholeFile(path.c_str(), &text, kMaxDropFile);
  if (status != StatusOk) {
    reason = "drop file " + path + ": " + ReadFailure(status, path);
    return false;
  }
  const std::vector<std::string> lines = SplitLines(text);
  int level = 0;
  bool ok = false;
  if (!lines.empty() && PortLine(lines[0])) {
    info.Kind = "DOOR.SYS";
    if (lines.size() < 15)
      reason = "DOOR.SYS has " + std::to_string(lines.size()) + " lines, at least 15 expected";
    else
    ok = Field(lines, info, 4, "node", true, nullptr, &info.Node, reason) &&
         (handle ? NameField(lines, info, 36, 10, reason) : NameField(lines, info, 10, 0, reason)) &&
         Field(lines, info, 15, "security level", true, &info.Level, &level, reason);
  } else if (lines.size() >= 11 && lines[0].size() == 1 && lines[0][0] >= '0' && lines[0][0] <= '9') {
    info.Kind = "DOOR32.SYS";
    ok = (handle ? NameField(lines, info, 7, 6, reason) : NameField(lines, info, 6, 7, reason)) &&
         Field(lines, info, 8, "security level", true, &info.Level, &level, reason) &&
         Field(lines, info, 11, "node", true, nullptr, &info.Node, reason);
  } else {
    reason = "is neither a DOOR32.SYS nor a DOOR.SYS";
  }
  if (!ok) reason = "drop file " + path + ": " + reason;
  return ok;
}

bool ApplyDropFile(std::string& reason) {
  std::string path;
  if (!Platform().GetEnv("ZUNK_DROPFILE", &path) || path.empty()) return true;
  const bool wantName = ParameterCount() >= 1 && ParameterText(1) == "-";
  const bool wantLevel = ParameterCount() >= 3 && ParameterText(3) == "-";
  std::string which;
  const bool handle = Platform().GetEnv("ZUNK_DROPFILE_NAME", &which) && which == "handle";
  DropFileInfo info;
  if (!ReadDropFile(path, info, reason, handle)) {
    // Only a command line that asks for the file depends on it.
    if (wantName || wantLevel) return false;
    reason.clear();
    return true;
  }
  RunLog.Node = info.Node;
  if (wantName) SetParameterText(1, info.Name);
  if (wantLevel) SetParameterText(3, info.Level);
  return true;
}

}  // namespace zunk
