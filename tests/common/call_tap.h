// A tap on the file calls of the platform table: every one counted by kind,
// shown to the test before it is made (which may fail it with a status of
// its choosing, or end the process there) and after it, with its status.
// The benches count and trace a posting's calls through it; the fault tests
// fail each call in turn.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/platform.h"

namespace zunk::test {

// One kind per file entry of the table.
enum class FileCall : uint8_t {
  Open,          // OpenFile
  Create,        // CreateFile
  CreateNew,     // CreateNewFile
  Read,          // ReadFile
  ReadPart,      // ReadFilePart
  Write,         // WriteFile
  Size,          // FileSize
  Truncate,      // TruncateFile
  Close,         // CloseFile
  Find,          // FindFile
  Delete,        // DeleteFile
  MakeFolder,    // MakeFolder
  FullPath,      // FullPath
  Lock,          // LockRegion, locking or unlocking
  LockWithin,    // LockRegionWithin
  LockWhole,     // LockWholeFile
  QueryLock,     // QueryRegionLock
  Commit,        // CommitFile
  Duplicate,     // DuplicateHandle
  FileSystem,    // FileSystemOf
  Refresh,       // RefreshFile
  ListFolder,    // ListFolder
  Append,        // AppendFile
  ReadWhole,     // ReadWholeFile
  OpenReading,   // OpenForReading
  Claim,         // ClaimFile, claiming or releasing
  Rename,        // RenameFile
  LinkTarget,    // LinkTarget
  SyncFolder,    // SyncFolderOf
  CommitMany,    // CommitFiles: Handle is the first of them, Count how many
  OpenOwn,       // OpenOwnFile
  FileSystemOfHandle,  // FileSystemOfHandle
  QueryHeld,     // QueryRegionHeld
  AppendExisting,  // AppendExistingFile
  QueryMany,     // QueryRegionLocks: Handle is the first of them, Count how many
};
inline constexpr int FileCallKinds = static_cast<int>(FileCall::QueryMany) + 1;

// What a call was asked to do.
struct TappedCall {
  FileCall Kind = FileCall::Open;
  // The handle called on, -1 for a call by name; after an opening that
  // succeeded, the handle it gave.
  int Handle = -1;
  int64_t Offset = 0;         // transfers and regions
  uint32_t Count = 0;         // bytes transferred, or the region's length
  bool Locking = false;       // Lock, LockWhole: taking rather than releasing
  const char* Name = nullptr; // calls by name
  const int* Handles = nullptr;   // CommitMany, QueryMany: all Count of them
};

struct CallTap {
  // Asked before each call. StatusOk lets it be made; any other status is
  // what the caller gets instead, and the call is not made, except a close,
  // which is made all the same so that a failed close leaks no handle.
  std::function<Status(const TappedCall&)> Before = nullptr;
  // Told of each call once it is over, with the status its caller gets.
  std::function<void(const TappedCall&, Status)> After = nullptr;
};

// Installs the tap over the table in force for the life of the guard. Taps
// nest (a fixture's beneath a test's), a few deep.
class ScopedCallTap {
 public:
  explicit ScopedCallTap(CallTap tap = {});
  ~ScopedCallTap();
  ScopedCallTap(const ScopedCallTap&) = delete;
  ScopedCallTap& operator=(const ScopedCallTap&) = delete;

  // The calls of a kind, and of every kind, since the guard was made or the
  // counts were last cleared.
  int Count(FileCall kind) const;
  int Total() const;
  void ClearCounts();
  // The table beneath the tap, for a test's own calls that it should not see.
  const PlatformOps& Beneath() const;

 private:
  int level_;
  ScopedPlatform guard_;
};

}  // namespace zunk::test
