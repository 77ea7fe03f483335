// The temporary file that holds the caller's lines until they are posted.
//
// Every node of a host starts its doors in the same folder, and the file's
// name carries no node number. So the door holds an exclusive lock on the
// file for as long as it needs it, and a door that finds "Feedback.Msg" held
// by another running door writes to a name of its own in the same folder.
// A file of the name that nobody holds is a leftover of an earlier run and is
// reused. The lock is taken on a duplicate handle that stays open after the
// writing has ended, and the name is deleted before that handle is closed,
// so that no other door can take a name over while its file is still needed.
#include <string>

#include "door/door_internal.h"
#include "platform/platform.h"
#include "platform/program.h"

namespace zunk {

TempFileRecord TempFile;

namespace {

// Names of its own for a door that finds "Feedback.Msg" held: FEEDBK1.MSG
// to FEEDBK99.MSG, short enough for any host's file names.
constexpr int OwnNameCount = 99;
// Each name is tried a few times when it vanishes between the looks at it.
constexpr int ClaimAttempts = 8;

enum class Claim : uint8_t { Claimed, Held, Gone };

void Check(Status status) {
  if (status != StatusOk) RuntimeError(status);
}

// After a lock was had on an opened file: true when the name still leads to
// that file. Another door may have deleted the name (and a third created it
// anew) between the open and the lock; a second open of the name can lock
// only a file other than the locked one.
bool StillNamed(const char* name) {
  int probe = -1;
  if (Platform().OpenFile(name, &probe) != StatusOk) return false;
  Status locked = Platform().LockWholeFile(probe, true);
  if (locked == StatusOk) Platform().LockWholeFile(probe, false);
  Platform().CloseFile(probe);
  return locked == StatusLockViolation;
}

// Opens or creates the file under the name and takes its lock.
Claim TryClaim(const char* name, int* handle) {
  int h = -1;
  Status status = Platform().CreateNewFile(name, &h);
  bool fresh = status == StatusOk;
  if (status == StatusFileExists) {
    status = Platform().OpenFile(name, &h);
    if (status == StatusFileNotFound) return Claim::Gone;
  }
  Check(status);
  Status locked = Platform().LockWholeFile(h, true);
  if (locked != StatusOk) {
    Platform().CloseFile(h);
    if (locked == StatusLockViolation) return Claim::Held;
    RuntimeError(locked);
  }
  if (!StillNamed(name)) {
    Platform().CloseFile(h);
    return Claim::Gone;
  }
  if (!fresh) {
    // A leftover: its old text must not reach this caller's message.
    status = Platform().TruncateFile(h, 0);
    if (status != StatusOk) {
      Platform().CloseFile(h);
      RuntimeError(status);
    }
  }
  *handle = h;
  return Claim::Claimed;
}

bool ClaimName(const std::string& name, int* handle) {
  for (int attempt = 0; attempt < ClaimAttempts; ++attempt) {
    Claim claim = TryClaim(name.c_str(), handle);
    if (claim == Claim::Claimed) return true;
    if (claim == Claim::Held) return false;
  }
  return false;
}

}  // namespace

void CreateTempFile() {
  CloseAndDelete();
  int handle = -1;
  std::string name = TempFileName;
  bool claimed = ClaimName(name, &handle);
  for (int n = 1; !claimed && n <= OwnNameCount; ++n) {
    name = "FEEDBK" + std::to_string(n) + ".MSG";
    claimed = ClaimName(name, &handle);
  }
  if (!claimed) RuntimeError(StatusFileExists);
  int writer = -1;
  Status status = Platform().DuplicateHandle(handle, &writer);
  if (status != StatusOk) {
    Platform().DeleteFile(name.c_str());
    Platform().CloseFile(handle);
    RuntimeError(status);
  }
  TempFile.Name = name;
  TempFile.LockHandle = handle;
  TempFile.Handle = writer;
  TempFile.Size = 0;
}

void TempFileWrite(std::string_view text) {
  if (TempFile.Handle < 0) RuntimeError(StatusInvalidHandle);
  if (text.empty()) return;
  Check(Platform().WriteFile(TempFile.Handle, TempFile.Size, text.data(),
                             static_cast<uint32_t>(text.size())));
  TempFile.Size += static_cast<int64_t>(text.size());
}

void TempFileWriteLine(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  TempFileWrite(line);
}

void CloseTempFile() {
  if (TempFile.Handle < 0) return;
  int handle = TempFile.Handle;
  TempFile.Handle = -1;
  Check(Platform().CloseFile(handle));
}

void CloseAndDelete() {
  CloseTempFile();
  if (TempFile.LockHandle < 0) return;
  // A save that did not end saved keeps the caller's text before it goes.
  KeepUnsavedFeedback();
  int lock = TempFile.LockHandle;
  TempFile.LockHandle = -1;
  Status deleted = Platform().DeleteFile(TempFile.Name.c_str());
  Status closed = Platform().CloseFile(lock);
  Check(deleted);
  Check(closed);
}

}  // namespace zunk
