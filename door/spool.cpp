// Kept feedback: when a save ends in anything but "Message Has Been Saved.",
// or a fatal stop cuts the typing short, the caller's text goes into a kept
// file of the spool folder (its format in msgbase/kept.h), which
// "zunkmb post-spool" posts later under the original sender, recipient and
// time. Nothing here may stop the program or show anything: a spool that
// cannot be written is named in the sysop's log with its status.
#include <new>
#include <string>

#include "door/door_internal.h"
#include "platform/platform.h"
#include "platform/program.h"
#include "platform/sysoplog.h"

namespace zunk {
namespace {

// The text as written so far, read through the lock handle, which stays
// open until the file is deleted.
Status ReadTempText(std::string& text) {
  int64_t size = 0;
  Status status = Platform().FileSize(TempFile.LockHandle, &size);
  if (status != StatusOk) return status;
  text.resize(static_cast<std::size_t>(size));
  if (size == 0) return StatusOk;
  return Platform().ReadFile(TempFile.LockHandle, 0, text.data(), static_cast<uint32_t>(size));
}

// Whether the run's text must be kept: the caller asked to save and it did
// not end saved, or a fatal stop (not a hang-up, which is the caller's own
// abort) ended the typing.
bool TextWanted() {
  if (RunLog.Saved) return false;
  if (RunLog.SaveAsked) return true;
  return EndingCode() != 0 && !HangingUp() && TempFile.Size > 0;
}

}  // namespace

std::string SpoolFolder() {
  std::string folder;
  if (Platform().GetEnv("ZUNK_SPOOL", &folder) && !folder.empty()) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
  }
  return "spool";
}

KeptFeedback RunKeptHeader() {
  KeptFeedback kept;
  kept.From = std::string(DoorParameters.UserName.View());
  kept.To = std::string(DoorParameters.SysopName.View());
  kept.Date = RunLog.SaveDate;
  kept.Time = RunLog.SaveTime;
  kept.Node = RunLog.Node;
  // Stored all the same, though a trouble on the way made it not count as saved.
  kept.Message = RunLog.MessageNumber;
  kept.Reports = NotedReports();
  return kept;
}

bool KeepUnsavedFeedback() {
  if (!TextWanted() || !RunLog.Spool.empty()) return true;
  if (TempFile.LockHandle < 0) return true;
  try {
    KeptFeedback kept = RunKeptHeader();
    if (!RunLog.Reason.empty()) kept.Reports.push_back(RunLog.Reason);
    const Status status = ReadTempText(kept.Text);
    if (status != StatusOk) {
      RunLog.SpoolError = "cannot read the temporary file (status " + std::to_string(status) + ")";
      return false;
    }
    return WriteKeptFile(SpoolFolder(), kept, RunLog.Spool, RunLog.SpoolError);
  } catch (const std::bad_alloc&) {
    RunLog.SpoolError = "out of memory";
  }
  return false;
}

}  // namespace zunk
