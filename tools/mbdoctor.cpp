// zunkmb doctor: what a node can see of the files it shares with others.
// For every message base under a folder: the file system that holds it, the
// mode the door will use there, whether region locks keep two handles apart
// there (a live test on a scratch file beside the base, removed afterwards),
// whether the refresh and sync of the network mode work, and the settings
// of that file system that docs/network.md asks for.
#include <set>
#include <string>
#include <vector>

#include "hostcfg/textutil.h"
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

// The system's own file systems (/proc, /sys and their kin), by statfs type
// number: they hold no bases, and /proc leads into every process's folders.
bool SystemFileSystem(uint64_t magic) {
  switch (magic) {
    case 0x9fa0:        // proc
    case 0x62656572:    // sysfs
    case 0x1cd1:        // devpts
    case 0x27e0eb:      // cgroup
    case 0x63677270:    // cgroup2
    case 0x64626720:    // debugfs
    case 0x73636673:    // securityfs
    case 0x74726163:    // tracefs
    case 0x6e736673:    // nsfs
    case 0xcafe4a11:    // bpf
    case 0x42494e4d:    // binfmt_misc
    case 0x67596969:    // rpc_pipefs
      return true;
    default:
      return false;
  }
}

struct Walk {
  std::set<std::string> Seen;            // the folders walked, by their real paths
  std::vector<std::string> Bases;
  std::vector<std::string> Problems;     // what the walk could not look at
  std::vector<std::string> Notes;        // what it left out on purpose
};

// Every BASE under the folder with a .HDR, a .MSG and a .MBR, each folder
// once however many links lead to it, none of the system's own file systems.
void FindBases(const std::string& folder, const std::string& real, int depth, Walk& walk) {
  if (!walk.Seen.insert(real).second) {
    walk.Notes.push_back(folder + ": walked already (a link leads back to it)");
    return;
  }
  FileSystemInfo fs;
  fs.MountDetails = false;
  if (Platform().FileSystemOf(folder.c_str(), &fs) == StatusOk && SystemFileSystem(fs.Magic)) {
    walk.Notes.push_back(folder + ": not walked (one of the system's own file systems)");
    return;
  }
  std::vector<std::string> entries;
  const Status listed = Platform().ListFolder(folder.c_str(), &entries);
  if (listed != StatusOk) {
    walk.Problems.push_back("the folder " + folder + " cannot be listed (status " + std::to_string(listed) + ")");
    return;
  }
  std::set<std::string> files;
  for (const std::string& e : entries)
    if (!e.empty() && e.back() != '/') files.insert(UpperAscii(e));
  for (const std::string& e : entries) {
    if (!e.empty() && e.back() == '/') {
      if (depth == 0) continue;
      const std::string name = e.substr(0, e.size() - 1);
      const std::string sub = folder + "/" + name;
      bool link = false;
      std::string target;
      if (Platform().LinkTarget(sub.c_str(), &link, &target) != StatusOk) continue;
      FindBases(sub, link ? target : real + "/" + name, depth - 1, walk);
      continue;
    }
    if (!EndsWithIgnoringCase(e, ".HDR")) continue;
    const std::string stem = e.substr(0, e.size() - 4);
    if (files.count(UpperAscii(stem + ".MSG")) > 0 && files.count(UpperAscii(stem + ".MBR")) > 0)
      walk.Bases.push_back(folder + "/" + stem);
  }
}

// Why a base's file cannot be used: not a regular file (or a link to one),
// or not readable; empty when it can be.
std::string FileTrouble(const std::string& name) {
  bool link = false;
  std::string target;
  Status s = Platform().LinkTarget(name.c_str(), &link, &target);
  if (s == StatusOk && link && target.empty()) return name + " is a link that leads nowhere";
  const std::string file = link ? target : name;
  int handle = -1;
  s = Platform().OpenForReading(file.c_str(), &handle);
  if (s == StatusOk) {
    Platform().CloseFile(handle);
    return {};
  }
  int64_t size = 0;
  if (s == StatusAccessDenied && Platform().FindFile(file.c_str(), &size) != StatusOk)
    return name + " is not a regular file (a FIFO, a device or a folder)";
  return name + " cannot be read (status " + std::to_string(s) + ")";
}

// A lock taken through one description must keep a second one out, be seen
// by the second and not be taken for another's by its own (the two questions
// a posting asks before its first write to learn that its locks still hold),
// and be had through the second at once after its release; the refresh and
// the sync of the network mode must work on the file. Empty when all did.
std::string TryLocks(const std::string& scratch) {
  int first = -1, second = -1;
  bool seen = false;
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
  } else if ((s = Platform().QueryRegionLock(first, 0, 12, &seen)) != StatusOk || seen) {
    trouble = s != StatusOk ? "asking whether a region is locked fails (status " + std::to_string(s) + ")"
                            : "asked through the handle that holds it, its own lock is taken for another's: "
                              "every posting would be refused as one whose lock another node took";
  } else if ((s = Platform().QueryRegionLock(second, 0, 12, &seen)) != StatusOk || !seen) {
    trouble = s != StatusOk ? "asking whether a region is locked fails (status " + std::to_string(s) + ")"
                            : "a second handle does not see the lock: every posting would be refused as one "
                              "that lost its lock";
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
  Walk walk;
  // A base, as the other commands take it, or a folder to look under.
  int64_t size = 0;
  if (Platform().FindFile((folder + ".HDR").c_str(), &size) == StatusOk &&
      Platform().FindFile((folder + ".MSG").c_str(), &size) == StatusOk &&
      Platform().FindFile((folder + ".MBR").c_str(), &size) == StatusOk) {
    walk.Bases.push_back(folder);
  } else {
    bool link = false;
    std::string real;
    if (Platform().LinkTarget(folder.c_str(), &link, &real) != StatusOk || !link) {
      if (Platform().FullPath(folder.c_str(), &real) != StatusOk) real = folder;
    }
    FindBases(folder, real, kDepth, walk);
  }
  for (const std::string& note : walk.Notes) OutLine("note: " + note);
  for (const std::string& problem : walk.Problems) ErrLine("doctor: " + problem);
  const std::vector<std::string>& bases = walk.Bases;
  if (bases.empty()) {
    ErrLine("doctor: no message base (.HDR, .MSG and .MBR) at or under " + folder +
            (walk.Problems.empty() ? "" : " that could be looked at"));
    return ToolCannotRun;
  }
  std::string setting;
  bool known = true;
  NetworkSetting choice = NetworkSetting::Auto;
  if (Platform().GetEnv("ZUNK_NETWORK", &setting)) known = ParseNetworkSetting(setting, &choice);
  OutLine(std::string("ZUNK_NETWORK: ") + NetworkSettingName(choice) +
          (known ? "" : " (the value \"" + setting + "\" is not one of auto, on, off)"));
  int problems = (known ? 0 : 1) + static_cast<int>(walk.Problems.size());
  for (const std::string& base : bases) {
    OutLine("base " + base);
    bool usable = true;
    for (const char* extension : {".HDR", ".MSG", ".MBR"}) {
      const std::string trouble = FileTrouble(base + extension);
      if (trouble.empty()) continue;
      OutLine("  FAIL: " + trouble);
      ++problems;
      usable = false;
    }
    if (!usable) continue;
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
      OutLine("  locks: work (one handle's lock keeps a second out, is seen from it and not taken for "
              "another's by its own, and is had at once after its release)");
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
