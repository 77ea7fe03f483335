// Kept feedback: when a save ends in anything but "Message Has Been Saved.",
// the caller's text goes into a file of its own in the spool folder, with a
// few header lines that "zunkmb post-spool" reads to post it later under the
// original sender, recipient and time:
//
//   ZUNK-SPOOL 1
//   From: <the caller, underscores made blanks>
//   To: <the sysop account>
//   Date: YYYY-MM-DD
//   Time: HH:MM:SS
//   Node: <number>                 (when known)
//   Message: <number>              (when it was stored all the same)
//   Report: <a report line shown>  (one for each)
//   <an empty line>
//   <the temporary file's bytes, unchanged>
//
// Nothing here may stop the program or show anything: a spool that cannot
// be written is named in the sysop's log with its status.
#include <cstdio>
#include <new>
#include <string>

#include "door/door_internal.h"
#include "platform/platform.h"
#include "platform/sysoplog.h"

namespace zunk {
namespace {

constexpr int kNameAttempts = 100;
// The temporary file holds at most 400 lines of 255 characters and a brag
// line; anything longer is not the caller's text.
constexpr int64_t kMaxText = 1 << 20;

// A header value stays on its line.
std::string OneLine(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

std::string Header() {
  const RunLogRecord& r = RunLog;
  char date[16], time[16];
  std::snprintf(date, sizeof date, "%04u-%02u-%02u", unsigned{r.SaveDate.Year},
                unsigned{r.SaveDate.Month}, unsigned{r.SaveDate.Day});
  std::snprintf(time, sizeof time, "%02u:%02u:%02u", unsigned{r.SaveTime.Hour},
                unsigned{r.SaveTime.Minute}, unsigned{r.SaveTime.Second});
  std::string h = "ZUNK-SPOOL 1\n";
  h += "From: " + OneLine(DoorParameters.UserName.View()) + "\n";
  h += "To: " + OneLine(DoorParameters.SysopName.View()) + "\n";
  h += std::string("Date: ") + date + "\n";
  h += std::string("Time: ") + time + "\n";
  if (r.Node > 0) h += "Node: " + std::to_string(r.Node) + "\n";
  // Stored all the same, though a trouble on the way made it not count as saved.
  if (r.MessageNumber > 0) h += "Message: " + std::to_string(r.MessageNumber) + "\n";
  for (const std::string& report : NotedReports()) h += "Report: " + OneLine(report) + "\n";
  h += "\n";
  return h;
}

// The text as written so far, read through the lock handle, which stays
// open until the file is deleted.
Status ReadTempText(std::string& text) {
  int64_t size = 0;
  Status status = Platform().FileSize(TempFile.LockHandle, &size);
  if (status != StatusOk) return status;
  if (size > kMaxText) size = kMaxText;
  text.resize(static_cast<std::size_t>(size));
  if (size == 0) return StatusOk;
  return Platform().ReadFile(TempFile.LockHandle, 0, text.data(), static_cast<uint32_t>(size));
}

std::string BaseName(int attempt) {
  const RunLogRecord& r = RunLog;
  char node[16] = "", serial[16] = "", name[96];
  if (r.Node > 0) std::snprintf(node, sizeof node, "-n%d", r.Node);
  if (attempt > 0) std::snprintf(serial, sizeof serial, "-%d", attempt);
  std::snprintf(name, sizeof name, "feedback-%04u%02u%02u-%02u%02u%02u%s%s.txt",
                unsigned{r.SaveDate.Year}, unsigned{r.SaveDate.Month}, unsigned{r.SaveDate.Day},
                unsigned{r.SaveTime.Hour}, unsigned{r.SaveTime.Minute}, unsigned{r.SaveTime.Second},
                node, serial);
  return name;
}

// What went wrong, for the log: the step, the file or folder, the status.
std::string SpoolTrouble(const char* step, const std::string& name, Status status) {
  return std::string(step) + " " + name + " (status " + std::to_string(status) + ")";
}

// Writes content into a file of a name no other door has taken; false with
// the trouble named when it cannot.
bool WriteSpoolFile(const std::string& folder, const std::string& content, std::string& made,
                    std::string& trouble) {
  Status status = Platform().MakeFolder(folder.c_str());
  if (status != StatusOk) {
    trouble = SpoolTrouble("cannot make the folder", folder, status);
    return false;
  }
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string name = folder + "/" + BaseName(attempt);
    int handle = -1;
    status = Platform().CreateNewFile(name.c_str(), &handle);
    if (status == StatusFileExists) continue;
    if (status != StatusOk) {
      trouble = SpoolTrouble("cannot create", name, status);
      return false;
    }
    status = Platform().WriteFile(handle, 0, content.data(), static_cast<uint32_t>(content.size()));
    if (status == StatusOk) status = Platform().CommitFile(handle);
    Status closed = Platform().CloseFile(handle);
    if (status == StatusOk) status = closed;
    if (status != StatusOk) {
      Platform().DeleteFile(name.c_str());
      trouble = SpoolTrouble("cannot write", name, status);
      return false;
    }
    std::string full;
    made = Platform().FullPath(name.c_str(), &full) == StatusOk ? full : name;
    return true;
  }
  trouble = SpoolTrouble("no free name in", folder, StatusFileExists);
  return false;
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

void KeepUnsavedFeedback() {
  if (!RunLog.PostingStarted || RunLog.Saved || !RunLog.Spool.empty()) return;
  if (TempFile.LockHandle < 0) return;
  try {
    std::string text;
    const Status status = ReadTempText(text);
    if (status != StatusOk)
      RunLog.SpoolError = SpoolTrouble("cannot read", "the temporary file", status);
    else
      WriteSpoolFile(SpoolFolder(), Header() + text, RunLog.Spool, RunLog.SpoolError);
  } catch (const std::bad_alloc&) {
    RunLog.SpoolError = "out of memory";
  }
}

}  // namespace zunk
