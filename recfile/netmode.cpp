// The network mode: the choice between it and the local mode, and the
// refresh and sync around each header lock. See netmode.h.
#include "recfile/netmode.h"

#include <cctype>

#include "platform/platform.h"
#include "recfile/locking.h"

namespace zunk {

NetworkSetting NetworkChoice = NetworkSetting::Auto;

namespace {

bool network_used = false;

std::string Lowered(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

bool ParseNetworkSetting(const std::string& text, NetworkSetting* setting) {
  const std::string word = Lowered(text);
  *setting = NetworkSetting::Auto;
  if (word == "on") {
    *setting = NetworkSetting::On;
  } else if (word == "off") {
    *setting = NetworkSetting::Off;
  } else if (!word.empty() && word != "auto") {
    return false;
  }
  return true;
}

const char* NetworkSettingName(NetworkSetting setting) {
  switch (setting) {
    case NetworkSetting::On:
      return "on";
    case NetworkSetting::Off:
      return "off";
    case NetworkSetting::Auto:
      break;
  }
  return "auto";
}

void InitNetworkMode() {
  std::string value;
  NetworkChoice = NetworkSetting::Auto;
  if (Platform().GetEnv("ZUNK_NETWORK", &value)) ParseNetworkSetting(value, &NetworkChoice);
  network_used = false;
}

FileMode FileModeFor(int handle) {
  FileMode mode;
  if (NetworkChoice == NetworkSetting::On) {
    network_used = true;
    mode.Network = true;
    return mode;
  }
  FileSystemInfo info;
  info.MountDetails = false;
  const bool asked = Platform().FileSystemOfHandle(handle, &info) == StatusOk;
  // A file system that cannot be asked is taken for a network one: the
  // network mode is safe everywhere, the local mode only on a local disk.
  mode.Network = NetworkChoice == NetworkSetting::Auto && (!asked || info.Network);
  // Chosen off on a file system whose locks are not this kernel's own (an
  // NFS mount with ZUNK_NETWORK=off), the lock is still asked about.
  mode.LockStays = !mode.Network && asked && info.OwnLockTable;
  if (mode.Network) network_used = true;
  return mode;
}

const char* FileSystemModeName() { return network_used ? "network" : "local"; }

void RefreshAfterLock(SharedFile& shared) {
  if (!shared.Network) return;
  Status status = Platform().RefreshFile(shared.Handle);
  if (status != StatusOk) ReportFileError(shared, ReportKind::Read, status);
  shared.Fresh = true;
}

Status SyncWrites(SharedFile& shared) {
  // The region is given up next: what the refresh brought may go stale.
  shared.Fresh = false;
  if (!shared.Network || !shared.Unsynced) return StatusOk;
  shared.Unsynced = false;
  return Platform().CommitFile(shared.Handle);
}

}  // namespace zunk
