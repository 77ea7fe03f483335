// The temporary file that holds the caller's lines until they are posted.
//
// Every node of a host starts its doors in the same folder, and the file's
// name carries no node number. So the door holds an exclusive lock on the
// file for as long as it needs it, and a door that finds "Feedback.Msg"
// taken writes to a name of its own in the same folder. A name is only ever
// created new: an existing file or link of it is never opened, since in a
// folder that others can write to it may lead to a file of the BBS's user.
// A file of the name that nobody holds is a leftover of a run killed before
// its end, and holds a caller's text: the next run moves it into the spool
// before it looks for a name. The lock is taken on a duplicate handle that
// stays open after the writing has ended, and the name is deleted before
// that handle is closed, so that no other door can take a name over while
// its file is still needed.
#include <new>
#include <string>

#include "door/door_internal.h"
#include "platform/platform.h"
#include "platform/program.h"

namespace zunk {

TempFileRecord TempFile;

namespace {

// Each name is tried a few times when it vanishes between the looks at it.
constexpr int ClaimAttempts = 8;

enum class Claim : uint8_t { Claimed, Taken, Gone };

void Check(Status status) {
  if (status != StatusOk) RuntimeError(status);
}

// After a lock was had on a created file: true when the name still leads to
// that file. A mover of leftovers may have deleted a file that it met
// between its creation and its lock (and a third door created it anew); a
// second open of the name can lock only a file other than the locked one.
bool StillNamed(const char* name) {
  int probe = -1;
  if (Platform().OpenFile(name, &probe) != StatusOk) return false;
  Status locked = Platform().LockWholeFile(probe, true);
  if (locked == StatusOk) Platform().LockWholeFile(probe, false);
  Platform().CloseFile(probe);
  return locked == StatusLockViolation;
}

// Creates the file and its caller file new under the name and takes the lock.
Claim TryClaim(const std::string& name, int* handle, int* caller) {
  int h = -1;
  Status status = Platform().CreateNewFile(name.c_str(), &h);
  if (status == StatusFileExists) return Claim::Taken;
  Check(status);
  Status locked = Platform().LockWholeFile(h, true);
  if (locked != StatusOk) {
    Platform().CloseFile(h);
    if (locked == StatusLockViolation) return Claim::Taken;
    RuntimeError(locked);
  }
  if (!StillNamed(name.c_str())) {
    Platform().CloseFile(h);
    return Claim::Gone;
  }
  // Made only once the lock is held: a mover that sees a caller file and no
  // lock knows that the door of the file is gone.
  const std::string who = CallerFileOf(name);
  int w = -1;
  status = Platform().CreateNewFile(who.c_str(), &w);
  if (status != StatusOk) {
    Platform().DeleteFile(name.c_str());
    Platform().CloseFile(h);
    if (status == StatusFileExists) return Claim::Taken;
    RuntimeError(status);
  }
  *handle = h;
  *caller = w;
  return Claim::Claimed;
}

bool ClaimName(const std::string& name, int* handle, int* caller) {
  for (int attempt = 0; attempt < ClaimAttempts; ++attempt) {
    Claim claim = TryClaim(name, handle, caller);
    if (claim == Claim::Claimed) return true;
    if (claim == Claim::Taken) return false;
  }
  return false;
}

// A trouble with the temporary file once the posting is in the base: the
// message is saved, so it is only named in the log.
void AfterPosting(const char* step, Status status) {
  if (status == StatusOk) return;
  if (RunLog.MessageNumber == 0) RuntimeError(status);
  RunLog.Cleanup.push_back(std::string(step) + " " + TempFile.Name + " (status " +
                           std::to_string(status) + ")");
}

}  // namespace

void MoveLeftoversHere() {
  try {
    MoveLeftovers(".", SpoolFolder(), RunLog.Leftovers);
  } catch (const std::bad_alloc&) {
  }
}

void CreateTempFile() {
  CloseAndDelete();
  int handle = -1, caller = -1;
  std::string name;
  bool claimed = false;
  for (int n = 0; !claimed && n < TempNameCount; ++n) {
    name = TempNameOf(n);
    claimed = ClaimName(name, &handle, &caller);
  }
  if (!claimed) RuntimeError(StatusFileExists);
  int writer = -1;
  Status status = Platform().DuplicateHandle(handle, &writer);
  if (status != StatusOk) {
    Platform().DeleteFile(CallerFileOf(name).c_str());
    Platform().CloseFile(caller);
    Platform().DeleteFile(name.c_str());
    Platform().CloseFile(handle);
    RuntimeError(status);
  }
  TempFile.Name = name;
  TempFile.LockHandle = handle;
  TempFile.Handle = writer;
  TempFile.Size = 0;
  TempFile.CallerName = CallerFileOf(name);
  TempFile.CallerHandle = caller;
  Platform().GetDateTime(&RunLog.SaveDate, &RunLog.SaveTime);
  UpdateCallerFile();
}

void UpdateCallerFile() {
  if (TempFile.CallerHandle < 0) return;
  try {
    KeptFeedback header = RunKeptHeader();
    header.Reports.clear();
    const std::string lines = KeptHeaderLines(header);
    Status status = Platform().WriteFile(TempFile.CallerHandle, 0, lines.data(),
                                         static_cast<uint32_t>(lines.size()));
    if (status == StatusOk) status = Platform().TruncateFile(TempFile.CallerHandle,
                                                             static_cast<int64_t>(lines.size()));
    // The text is safe without it: the next run keeps a leftover all the
    // same, only without its caller's name.
    if (status != StatusOk)
      RunLog.CallerFileError = "cannot write " + TempFile.CallerName + " (status " + std::to_string(status) + ")";
  } catch (const std::bad_alloc&) {
  }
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
  AfterPosting("cannot close", Platform().CloseFile(handle));
}

void CloseAndDelete() {
  CloseTempFile();
  if (TempFile.LockHandle < 0) return;
  // A save that did not end saved keeps the caller's text before it goes;
  // when it cannot be kept, the file stays for the next run to move.
  const bool safe = KeepUnsavedFeedback();
  const int lock = TempFile.LockHandle;
  const int caller = TempFile.CallerHandle;
  TempFile.LockHandle = -1;
  TempFile.CallerHandle = -1;
  if (!safe) {
    RunLog.LeftFor = TempFile.Name;
    if (caller >= 0) Platform().CloseFile(caller);
    Platform().CloseFile(lock);
    return;
  }
  const Status deleted = Platform().DeleteFile(TempFile.Name.c_str());
  // The caller file goes after the text, and only once the text has gone:
  // a run killed between the two leaves a caller file alone, which the next
  // run clears away, and a text that stays keeps the caller file that tells
  // the next run whose it is and whether it was posted.
  if (caller >= 0) {
    if (deleted == StatusOk) Platform().DeleteFile(TempFile.CallerName.c_str());
    Platform().CloseFile(caller);
  }
  const Status closed = Platform().CloseFile(lock);
  AfterPosting("cannot delete", deleted);
  AfterPosting("cannot close", closed);
}

}  // namespace zunk
