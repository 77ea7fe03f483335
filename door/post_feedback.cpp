// Posting the caller's text: the host's files opened, the subboard "mail"
// found and its base opened, the lines read back from the temporary file and
// posted into the sysop's mailbox, and the outcome shown on row 10.
#include <string>
#include <string_view>
#include <vector>

#include "door/door_internal.h"
#include "hostcfg/config.h"
#include "hostcfg/subboard.h"
#include "hostcfg/textutil.h"
#include "msgbase/base.h"
#include "msgbase/post.h"
#include "msgbase/text.h"
#include "platform/console/console.h"
#include "platform/platform.h"
#include "platform/sysoplog.h"
#include "platform/program.h"

namespace zunk {
namespace {

EditorStateRecord& S = EditorState;

// The posting window: columns 35 to 80 of row 10. "Saving" and its dots go here.
constexpr int kWindowLeft = 35;
constexpr int kMessageRow = 10;
// The temporary file is opened this many times before the posting is given up.
constexpr int kOpenAttempts = 5;
constexpr std::size_t kLineWidth = 76;
constexpr int kPauseMs = 1000;

void FullScreen() { ConWindow(1, 1, ScreenColumns, ScreenRows); }
void PostingWindow() { ConWindow(kWindowLeft, kMessageRow, ScreenColumns, kMessageRow); }

void CountError() {
  S.ErrorCount = static_cast<int16_t>(S.ErrorCount + 1);
  ConDelay(kPauseMs);
}

// An error text in the posting window, from its first column: a repeated
// text must not run on behind the one before and wrap into the next.
// The log's copy of an error text carries the cause of the file failure
// that led to it, when the step noted one (the screen shows the text alone).
void NoteWithCause(std::string_view text) {
  const FileFailure& failed = LastFileFailure();
  if (failed.Code == StatusOk) {
    NoteReport(text);
    return;
  }
  NoteReport(std::string(text) + " (" + FailureCause(failed.Code, failed.Name) + ")");
}

// A step begins with no failure noted, so that its error names its own.
void BeginStep() { NoteFileFailure("", {}, {}, StatusOk); }

void ShowWindowError(std::string_view text) {
  NoteWithCause(text);
  ConGotoXY(1, 1);
  ConClrEol();
  ConWrite(text);
  CountError();
}

void ShowRowError(int column, std::string_view text) {
  NoteWithCause(text);
  FullScreen();
  ClearMessageRow();
  ConGotoXY(column, kMessageRow);
  ConWrite(text);
  CountError();
}

// The name the temporary file is read back under: "Feedback.Msg" is opened
// as FEEDBACK.MSG, which the platform's name matching makes the same file; a
// name of its own as it was made.
std::string ReadBackName() {
  if (TempFile.Name.empty() || TempFile.Name == TempFileName) return "FEEDBACK.MSG";
  return TempFile.Name;
}

void Check(Status status) {
  if (status != StatusOk) RuntimeError(status);
}

// The temporary file opened for reading, read line by line in chunks. A line
// ends at CR LF, LF or CR; a last line without its end counts too.
struct TextReader {
  int Handle = -1;
  int64_t Size = 0;
  int64_t Offset = 0;
  std::vector<uint8_t> Chunk;
  std::size_t Pos = 0;

  TextReader() = default;
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;
  // Only an unwinding stop gets here with the file open.
  ~TextReader() {
    if (Handle >= 0) Platform().CloseFile(Handle);
  }
};

bool Refill(TextReader& reader) {
  if (reader.Pos < reader.Chunk.size()) return true;
  if (reader.Offset >= reader.Size) return false;
  const int64_t rest = reader.Size - reader.Offset;
  const uint32_t count = static_cast<uint32_t>(rest < 4096 ? rest : 4096);
  reader.Chunk.resize(count);
  Check(Platform().ReadFile(reader.Handle, reader.Offset, reader.Chunk.data(), count));
  reader.Offset += count;
  reader.Pos = 0;
  return true;
}

bool AtEnd(TextReader& reader) { return !Refill(reader); }

std::string ReadLine(TextReader& reader) {
  std::string line;
  while (Refill(reader)) {
    const uint8_t c = reader.Chunk[reader.Pos++];
    if (c == '\n') break;
    if (c == '\r') {
      if (Refill(reader) && reader.Chunk[reader.Pos] == '\n') ++reader.Pos;
      break;
    }
    line += static_cast<char>(c);
  }
  return line;
}

// Opens the editor's temporary file for reading, kOpenAttempts tries at most;
// each failed open shows "FILE ERROR -- CONTACT SYSOP!" and is counted.
bool OpenTempFileForReading(TextReader& reader) {
  const std::string name = ReadBackName();
  for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
    int handle = -1;
    BeginStep();
    if (Platform().OpenFile(name.c_str(), &handle) == StatusOk) {
      reader.Handle = handle;
      Check(Platform().FileSize(handle, &reader.Size));
      return true;
    }
    ShowWindowError("FILE ERROR -- CONTACT SYSOP!");
  }
  return false;
}

// Reads the temporary file's lines into the list, each cut to 76 characters,
// up to the line limit, and closes the file.
void ReadLines(TextReader& reader, LineList& list) {
  while (!AtEnd(reader) && list.Count < MaxLines) {
    std::string line = ReadLine(reader);
    if (line.size() > kLineWidth) line.resize(kLineWidth);
    AddLine(list, line);
  }
  const int handle = reader.Handle;
  reader.Handle = -1;
  Check(Platform().CloseFile(handle));
}

// The date and the time come from one reading of the clock, which is also
// the time of the save that the caller file and a kept file give. False for
// a year that the header's two digits would give as another.
bool FillHeader(MessageHeader& header) {
  header = MessageHeader{};
  header.From.Assign(DoorParameters.UserName.View());   // cut to 25
  header.To.Assign(DoorParameters.SysopName.View());
  header.Subject.Assign("User Feedback ");
  Platform().GetDateTime(&RunLog.SaveDate, &RunLog.SaveTime);
  PackStamp(RunLog.SaveDate, RunLog.SaveTime, header.Date, header.Time);
  UpdateCallerFile();
  if (StorableYear(RunLog.SaveDate.Year)) return true;
  RunLog.Reason = "the year " + std::to_string(RunLog.SaveDate.Year) +
                  " cannot be stored in a message header (" + std::to_string(FirstStorableYear) +
                  " to " + std::to_string(LastStorableYear) + ")";
  return false;
}

// With the MAIL base open: the temporary file's text read into a line list,
// the header filled in for the sysop, the message posted, the base closed.
void PostFromTempFile() {
  struct ListGuard {
    LineList* List = new LineList;
    ~ListGuard() { FreeLineList(List); }
  } lines;
  ClearLineList(*lines.List);
  ConWriteLn();
  TextReader reader;
  if (OpenTempFileForReading(reader)) {
    ReadLines(reader, *lines.List);
    MessageHeader header;
    if (!FillHeader(header)) {
      ShowWindowError("DATE ERROR -- CONTACT SYSOP!");
    } else {
      ConTextColor(15);
      // The posting encodes the lines in place: the forwarded copy is taken first.
      std::vector<std::string> copy;
      const bool forward = NotifyWanted();
      if (forward) {
        for (int16_t i = 0; i < lines.List->Count; ++i) copy.emplace_back(lines.List->Lines[i]->View());
      }
      // Nothing stored (no header lock, no text block) must not pass for saved.
      if (PostMessage(*lines.List, header, 0, true, true) == 0) {
        S.ErrorCount = static_cast<int16_t>(S.ErrorCount + 1);
      } else {
        RunLog.MessageNumber = header.Number;
        UpdateCallerFile();
        if (forward) NoteForNotify(header.From.View(), header.To.View(), header.Number, std::move(copy));
      }
    }
  }
  FreeLineList(lines.List);
  CloseBase();
}

void ShowOutcome() {
  FullScreen();
  ClearMessageRow();
  if (S.ErrorCount >= 1) {
    SetRunOutcome("not-saved");
    ConGotoXY(33, kMessageRow);
    ConWrite("Message Aborted!");
  } else {
    RunLog.Saved = true;
    SetRunOutcome("saved");
    ConGotoXY(29, kMessageRow);
    ConWrite("Message Has Been Saved.");
    StartNotify();
  }
}

}  // namespace

void PostFeedback() {
  RunLog.PostingStarted = true;
  RunLog.SaveAsked = true;
  Platform().GetDateTime(&RunLog.SaveDate, &RunLog.SaveTime);
  UpdateCallerFile();
  FullScreen();
  ClearMessageRow();
  PostingWindow();
  const HostFileSet files =
      static_cast<HostFileSet>(HostFileBit(HostFile::ConfigFile) | HostFileBit(HostFile::NodesFile));
  BeginStep();
  if (!OpenHostFiles(files) || !OpenUserFile()) {
    // What the host files' module left open stays open until the end.
    ShowRowError(23, "CONFIG FILE ERROR -- CONTACT SYSOP!");
    ShowOutcome();
    return;
  }
  if (RunLog.Node == 0) RunLog.Node = NodeNumber;
  LoadSubboardList(DirectoryKind::Subboards);
  CountedString<8> name;
  name.Assign("mail");
  UpperCaseInPlace(name);
  TrimSpaces(name);
  // A name that only begins with or contains MAIL is another subboard.
  const SubboardEntry* entry = FindSubboard(name.View());
  if (entry == nullptr || entry->Name.View() != name.View()) {
    NoteReport("SUBBOARD ERROR - CONTACT SYSOP!");
    ConClrEol();
    ConWrite("SUBBOARD ERROR - CONTACT SYSOP!");
    CountError();
  } else if (BeginStep(), !OpenBase(name.View(), AllBaseFiles)) {
    ShowRowError(16, "SUBBOARD ERROR -- CONTACT SYSOP!");
  } else {
    PostFromTempFile();
  }
  CloseUserFile();
  CloseHostFiles();
  ShowOutcome();
}

}  // namespace zunk
