// The network mode of the record files: on a file system that other
// machines share (NFS, SMB, GlusterFS and every other FUSE file system,
// Ceph, 9p ...) each header lock is followed by a refresh of the handle, so
// that the reads under the lock see what other machines wrote, and each
// unlock is preceded by a sync of what was written under it, so that the
// writes are on the server before another machine can take the lock.
// ZUNK_NETWORK=auto|on|off chooses: auto (the default) asks the file system.
#pragma once

#include <string>

#include "recfile/recfile.h"

namespace zunk {

enum class NetworkSetting : uint8_t { Auto = 0, On = 1, Off = 2 };

// The setting read from ZUNK_NETWORK at start-up.
extern NetworkSetting NetworkChoice;

// "auto", "on" or "off" in any case, and the empty text for auto; false for
// anything else, which leaves *setting at Auto.
bool ParseNetworkSetting(const std::string& text, NetworkSetting* setting);
const char* NetworkSettingName(NetworkSetting setting);

// Start-up (from InitRecordFiles): reads ZUNK_NETWORK.
void InitNetworkMode();

// How a file open through handle is used: in the network mode or not, and
// outside it whether its file system keeps the locks in this kernel's own
// table (SharedFile::LockStays). The file system is asked once, and not at
// all when the setting names the network mode.
struct FileMode {
  bool Network = false;
  bool LockStays = false;
};
FileMode FileModeFor(int handle);

// "network" once a record file of this run was opened in the network mode,
// "local" before and otherwise: the mode that the sysop's log names.
const char* FileSystemModeName();

// Called by the header lock once the region is taken: a file in the network
// mode is refreshed, and counts as Fresh until SyncWrites. A refresh that
// fails ends the program with the READ report, since nothing read under the
// lock could be trusted.
void RefreshAfterLock(SharedFile& shared);
// Called before the region is given up: what was written to a file in the
// network mode since its last sync goes to the server. The status of the
// sync; the caller reports a failure as a WRITE failure.
Status SyncWrites(SharedFile& shared);

}  // namespace zunk
