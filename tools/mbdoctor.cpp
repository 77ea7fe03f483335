// zunkmb doctor: what a node can see of the files it shares with others.
// For every message base under a folder: the file system that holds it, the
// mode the door will use there, whether region locks keep two handles apart
// there (a live test on a scratch file beside the base, removed afterwards),
// whether the refresh and sync of the network mode work, and the settings
// of that file system that docs/network.md asks for.
#include <string>
#include <vector>

#include "platform/platform.h"
#include "recfile/netmode.h"
#include "tools/zunkmb.h"

namespace zunk {
namespace {

constexpr int kDepth = 4;   // DIR/BBS/MAIL/MAIL.HDR and a level more

bool EndsWithIgnoringCase(const std::string& name, const std::string& end) {
  if (name.size() < end.size()) return false;
  for (std::size_t i = 0; i < end.size(); ++i) {
    char a = name[name.size() - end.size() + i];
    char b = end[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    if (a != b) return false;
  }
  return true;
}

// Every BASE under the folder whose .HDR, .MSG and .MBR are all there.
void FindBases(const std::string& folder, int depth, std::vector<std::string>& bases) {
  std::vector<std::string> entries;
  if (Platform().ListFolder(folder.c_str(), &entries) != StatusOk) return;
  for (const std::string& e : entries) {
    if (!e.empty() && e.back() == '/') {
      if (depth > 0) FindBases(folder + "/" + e.substr(0, e.size() - 1), depth - 1, bases);
      continue;
    }
    if (!EndsWithIgnoringCase(e, ".HDR")) continue;
    const std::string stem = folder + "/" + e.substr(0, e.size() - 4);
    int64_t size = 0;
    if (Platform().FindFile((stem + ".MSG").c_str(), &size) == StatusOk &&
        Platform().FindFile((stem + ".MBR").c_str(), &size) == StatusOk) {
      bases.push_back(stem);
    }
  }
}

// A lock taken through one description must keep a second one out, and be
// had through the second at once after its release; the refresh and the
// sync of the network mode must work on the file. Empty when all did.
std::string TryLocks(const std::string& scratch) {
  int first = -1, second = -1;
  Status s = Platform().CreateNewFile(scratch.c_str(), &first);
  if (s != StatusOk) return "the scratch file " + scratch + " cannot be made (status " + std::to_string(s) + ")";
  std::string trouble;
  const uint8_t bytes[12] = {};
  if ((s = Platform().WriteFile(first, 0, bytes, sizeof bytes)) != StatusOk) {
    trouble = "writing the scratch file fails (status " + std::to_string(s) + ")";
  } else if ((s = Platform().OpenFile(scratch.c_str(), &second)) != StatusOk) {
    trouble = "the scratch file cannot be opened twice (status " + std::to_string(s) + ")";
  } else if ((s = Platform().LockRegion(first, true, 0, 12)) != StatusOk) {
    trouble = "a region lock cannot be taken (status " + std::to_string(s) + ")";
  } else if ((s = Platform().LockRegion(second, true, 0, 12)) != StatusLockViolation) {
    trouble = s == StatusOk ? "a locked region was had through a second handle: locks do not keep nodes apart here"
                            : "a second handle's lock attempt gave status " + std::to_string(s);
  } else if ((s = Platform().LockRegion(first, false, 0, 12)) != StatusOk) {
    trouble = "a region lock cannot be released (status " + std::to_string(s) + ")";
  } else if ((s = Platform().LockRegion(second, true, 0, 12)) != StatusOk) {
    trouble = "a released region could not be had through a second handle (status " + std::to_string(s) + ")";
  } else if ((s = Platform().RefreshFile(second)) != StatusOk) {
    trouble = "the network mode's refresh fails here (status " + std::to_string(s) + ")";
  } else if ((s = Platform().CommitFile(second)) != StatusOk) {
    trouble = "the network mode's sync fails here (status " + std::to_string(s) + ")";
  } else {
    Platform().LockRegion(second, false, 0, 12);
  }
  if (second >= 0) Platform().CloseFile(second);
  Platform().CloseFile(first);
  Platform().DeleteFile(scratch.c_str());
  return trouble;
}

bool HasMountOption(const std::string& options, const std::string& option) {
  std::size_t at = 0;
  while (at <= options.size()) {
    std::size_t end = options.find(',', at);
    if (end == std::string::npos) end = options.size();
    std::string o = options.substr(at, end - at);
    if (o == option || o.rfind(option + "=", 0) == 0) return true;
    at = end + 1;
  }
  return false;
}

// The settings docs/network.md asks for, as far as this node can see them;
// each line a warning.
std::vector<std::string> SettingWarnings(const FileSystemInfo& fs, bool network) {
  std::vector<std::string> w;
  const std::string& t = fs.Type;
  if (fs.Network && !network) {
    w.push_back("ZUNK_NETWORK=off on a file system that other machines may share: their writes can be missed");
  }
  if (t.rfind("nfs", 0) == 0) {
    if (HasMountOption(fs.Options, "nolock") || HasMountOption(fs.Options, "local_lock")) {
      w.push_back("mounted with nolock or local_lock: locks stay on this machine; mount without them");
    }
  }
  if (t == "cifs" || t == "smb3") {
    if (HasMountOption(fs.Options, "nobrl")) {
      w.push_back("mounted with nobrl: locks are not sent to the server; mount without it");
    }
  }
  return w;
}

std::string Advice(const FileSystemInfo& fs) {
  if (fs.Type == "fuse.glusterfs") {
    return "GlusterFS: set client.strict-locks on for the volume and keep performance.io-cache "
           "and performance.read-ahead off (docs/network.md)";
  }
  if (fs.Type.rfind("nfs", 0) == 0 || fs.Type == "cifs" || fs.Type == "smb3") {
    return "expected to work through the network mode, but not tested (docs/network.md)";
  }
  return "";
}

}  // namespace

int CommandDoctor(const ParsedArguments& args) {
  if (args.Words.size() != 1) {
    ErrLine("doctor: expects the folder of the installation as its one argument (see zunkmb doctor --help)");
    return ToolUsage;
  }
  std::string folder = args.Words[0];
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  std::vector<std::string> bases;
  // A base, as the other commands take it, or a folder to look under.
  int64_t size = 0;
  if (Platform().FindFile((folder + ".HDR").c_str(), &size) == StatusOk &&
      Platform().FindFile((folder + ".MSG").c_str(), &size) == StatusOk &&
      Platform().FindFile((folder + ".MBR").c_str(), &size) == StatusOk) {
    bases.push_back(folder);
  } else {
    FindBases(folder, kDepth, bases);
  }
  if (bases.empty()) {
    ErrLine("doctor: no message base (.HDR, .MSG and .MBR) at or under " + folder);
    return ToolCannotRun;
  }
  std::string setting;
  bool known = true;
  NetworkSetting choice = NetworkSetting::Auto;
  if (Platform().GetEnv("ZUNK_NETWORK", &setting)) known = ParseNetworkSetting(setting, &choice);
  OutLine(std::string("ZUNK_NETWORK: ") + NetworkSettingName(choice) +
          (known ? "" : " (the value \"" + setting + "\" is not one of auto, on, off)"));
  int problems = known ? 0 : 1;
  for (const std::string& base : bases) {
    OutLine("base " + base);
    FileSystemInfo fs;
    Status s = Platform().FileSystemOf((base + ".HDR").c_str(), &fs);
    if (s != StatusOk) {
      OutLine("  file system: cannot be asked (status " + std::to_string(s) + ")");
      ++problems;
      continue;
    }
    const bool network = choice == NetworkSetting::On || (choice == NetworkSetting::Auto && fs.Network);
    if (fs.Source.empty() && fs.Options.empty()) {
      // A root whose mount this process cannot see (a chroot, a container
      // without its own mount table): the type number alone is known.
      OutLine("  file system: cannot be seen from here (no mount of it in this process's mount table); "
              "its type number is " + std::to_string(fs.Magic) +
              (fs.Network ? ", one of a file system shared with other machines" : ""));
      OutLine("  mount options: cannot be seen from here");
      ++problems;
    } else {
      OutLine("  file system: " + fs.Type + " from " + fs.Source +
              (fs.Network ? " (shared with other machines)" : " (local)"));
      OutLine("  mount options: " + fs.Options);
    }
    OutLine(std::string("  mode of the door and the tool: ") + (network ? "network" : "local"));
    std::string slash = base.substr(0, base.find_last_of('/') + 1);
    std::string trouble = TryLocks(slash + "ZUNKDOC.TMP");
    if (trouble.empty()) {
      OutLine("  locks: work (one handle's lock keeps a second out and is had at once after its release)");
    } else {
      OutLine("  locks: FAIL: " + trouble);
      ++problems;
    }
    for (const std::string& w : SettingWarnings(fs, network)) {
      OutLine("  warning: " + w);
      ++problems;
    }
    std::string advice = Advice(fs);
    if (!advice.empty()) OutLine("  settings: " + advice);
  }
  OutLine(problems == 0 ? "no problems found" : std::to_string(problems) + " problems found");
  return problems == 0 ? ToolOk : ToolFailed;
}

}  // namespace zunk
