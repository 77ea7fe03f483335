// zunkmb init: a small host installation through MakeHost, and what the
// sysop must set to run the door on it.
#include <cctype>
#include <string>

#include "platform/platform.h"
#include "msgbase/install.h"
#include "tools/toollog.h"
#include "tools/zunkmb.h"

namespace zunk {
namespace {

bool NumberOption(const ParsedArguments& args, const char* name, int64_t low, int64_t high,
                  int64_t* value) {
  std::string text;
  if (!FindOption(args, name, &text)) return true;
  if (ParseLong(text, low, high, value)) return true;
  ErrLine(std::string("init: --") + name + " takes a number from " + std::to_string(low) + " to " +
          std::to_string(high));
  return false;
}

// A path as a shell reads it back.
std::string ShellWord(const std::string& text) {
  bool plain = !text.empty();
  for (char c : text)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '.' || c == '_' || c == '-'))
      plain = false;
  if (plain) return text;
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

int CommandInit(const ParsedArguments& args) {
  if (args.Words.size() != 1) {
    ErrLine("init: expects the folder as its one argument (see zunkmb init --help)");
    return ToolUsage;
  }
  HostOptions options;
  int64_t nodes = options.NodeCount, node = options.NodeNumber, wait = options.WaitMethod;
  if (!NumberOption(args, "nodes", 1, 255, &nodes) ||
      !NumberOption(args, "node-number", 0, nodes, &node) ||
      !NumberOption(args, "wait-method", 0, 255, &wait))
    return ToolUsage;
  options.NodeCount = static_cast<int16_t>(nodes);
  options.NodeNumber = static_cast<int16_t>(node);
  options.WaitMethod = static_cast<uint8_t>(wait);
  options.Compressed = HasOption(args, "compressed");

  // A folder that already holds a host is refused unless asked for: replacing
  // its files would lose every message posted there.
  int64_t size = 0;
  const std::string config = args.Words[0] + "/BBS/CONFIG.SL2";
  if (!HasOption(args, "force") && Platform().FindFile(config.c_str(), &size) == StatusOk) {
    ErrLine("init: " + args.Words[0] + " already holds a host installation (" + config +
            "); --force replaces it and every message in it");
    return ToolFailed;
  }
  HostInstall install;
  std::string error;
  if (!MakeHost(args.Words[0], options, install, error)) {
    ErrLine("init: " + error);
    return ToolFailed;
  }
  ToolNoteChange("a host installation was made in " + install.DriveC);
  OutLine("Made a host installation in " + install.DriveC + " (" + std::to_string(nodes) +
          (nodes == 1 ? " node" : " nodes") + ", MAIL base " +
          (options.Compressed ? "compressed" : "plain") + ").");
  OutLine("The MAIL base: " + install.MailBase);
  OutLine("Its files name their folders on drive C:, which this maps to the folder:");
  OutLine("  export ZUNK_DRIVE_C=" + ShellWord(install.DriveC));
  OutLine("Run the door in the folder of CONFIG.SL2:");
  OutLine("  cd " + ShellWord(install.HostDir));
  OutLine("or anywhere else with SLBBS naming that folder:");
  OutLine("  export SLBBS=" + ShellWord(install.HostDir));
  return ToolOk;
}

}  // namespace zunk
