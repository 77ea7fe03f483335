// Where the record files meet the system's file sharing: region locks with
// bounded retries on multinode installations, the stops for a system without
// usable file sharing, the one-line failure reports, and the flush to disk.
#include "recfile/locking.h"

#include <string>

#include "platform/console/console.h"
#include "platform/platform.h"
#include "platform/program.h"
#include "platform/sysoplog.h"
#include "recfile/recfile.h"
#include "recfile/stage.h"
#include "recfile/netmode.h"
#include "timing/timing.h"

namespace zunk {

bool MultiNode = false;
DosVersionInfo DosVersion;

namespace {

// 46 attempts in all, 9 ticks apart: each wait starts on a change of its
// clock, so with the tick clocks it lasts about 10 ticks, and a lock never
// given up is reported after about 25 seconds (measured 25.2 s); with the DOS
// clock's hundredths (49 a wait) after about 23 seconds.
constexpr int kLockRetries = 45;
constexpr int16_t kRetryTicks = 9;

bool DosAtLeast330() {
  return DosVersion.Major > 3 || (DosVersion.Major == 3 && DosVersion.Minor >= 30);
}

const char* KindWord(ReportKind kind) {
  switch (kind) {
    case ReportKind::Lock:
      return "LOCK";
    case ReportKind::Unlock:
      return "UNLOCK";
    case ReportKind::Read:
      return "READ";
    case ReportKind::Write:
      return "WRITE";
  }
  return "";
}

}  // namespace

void InitRecordFiles() {
  DosVersion.Major = Platform().DosMajor;
  DosVersion.Minor = Platform().DosMinor;
  MultiNode = false;
  InitNetworkMode();
}

Status LockRegion(LockOperation operation, int handle, int32_t offset, int32_t length) {
  if (!MultiNode) return StatusOk;
  if (!DosAtLeast330()) {
    NoteReport("DOS 3.3 or higher is required for running multinode systems.");
    ConWriteLn("DOS 3.3 or higher is required for running multinode systems.");
    EndProgram(2);
  }
  const bool lock = operation == LockOperation::Lock;
  const auto at = static_cast<uint32_t>(offset);
  const auto bytes = static_cast<uint32_t>(length);
  int tries = 0;
  Status status;
  do {
    status = Platform().LockRegion(handle, lock, at, bytes);
    if (status != StatusOk) {
      CheckShareStatus(status);
      // The wait before the next attempt ends the moment the other node lets
      // go: it is spent blocked on the region, and a region locked during it
      // counts as the next attempt's success. A region that is never freed
      // still costs 46 attempts and 46 full waits. An unlock has nothing to
      // wait on and waits plainly.
      if (lock) {
        if (WaitTicksForRegion(kRetryTicks, handle, at, bytes)) status = StatusOk;
      } else {
        WaitTicks(kRetryTicks);
      }
      ++tries;
    }
  } while (status != StatusOk && tries <= kLockRetries);
  return status;
}

void CheckShareStatus(Status status) {
  const char* message = nullptr;
  switch (status) {
    case StatusInvalidFunction:
      message = "Share not detected.  Load SHARE.EXE or equivalent.";
      break;
    case StatusInvalidHandle:
      message = "Invalid file handle";
      break;
    case StatusShareBufferOverflow:
      message = "SHARE buffer overflow";
      break;
    default:
      return;
  }
  // Waiting cannot mend any of these, so there is no point in retrying.
  NoteReport(message);
  ConWriteLn();
  ConWriteLn(message);
  EndProgram(2);
}

void ReportFileError(SharedFile& shared, ReportKind kind, Status status) {
  const std::string line =
      std::string(KindWord(kind)) + " Error " + std::to_string(status) + " on file " + FileNameOf(shared);
  const std::string cause = FailureCause(status, shared.Name);
  NoteReport(line + " (" + cause + ")");
  ConWriteReport(line, cause);
  if (kind == ReportKind::Read || kind == ReportKind::Write) EndProgram(2);
}

std::string FileNameOf(const SharedFile& shared) { return shared.Name.substr(0, 255); }

void CommitFile(SharedFile& shared) {
  // A file whose changes are held back is flushed when they are written.
  if (shared.Stage != nullptr) {
    StagedCommit(shared);
    return;
  }
  // Nothing here is checked: a flush that fails leaves the data where a
  // later flush or the close will still write it.
  if (DosAtLeast330()) {
    Platform().CommitFile(shared.Handle);
    return;
  }
  // Closing a duplicate flushes the file without closing the handle in use.
  int duplicate = -1;
  if (Platform().DuplicateHandle(shared.Handle, &duplicate) == StatusOk) {
    Platform().CloseFile(duplicate);
  }
}

}  // namespace zunk
