// The steps of the door that its files share: command line and help pages,
// screens and prompts, the line editor, the main flow and the temporary file.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "door/door.h"
#include "msgbase/kept.h"
#include "platform/platform.h"
#include "platform/sysoplog.h"
#include "platform/types.h"

namespace zunk {

// --- Command line and the first screens (params.cpp).
// The words of the command line after the program's name, as given.
void SetCommandLine(int argc, char** argv);
// The n-th parameter counted from 1; empty when it was not given.
std::string ParameterText(int n);
// Replaces the n-th parameter (one that was given) before it is parsed.
void SetParameterText(int n, std::string_view text);
int ParameterCount();
void ParseParameters();
int16_t ReadInteger(std::string_view text);
void ShowQuickHelp();
void ShowParameterError();
// The answers to --help and --version: plain text on standard output, for
// the sysop at a shell rather than the caller.
void ShowDoorUsage();
void ShowDoorVersion();
void ResetScreen();

// --- Keys (flow.cpp). Keys put here are read before the terminal's, as the
// PC's keyboard buffer hands out keys stuffed into it ahead of typed ones:
// the only way to the scan codes that no terminal sequence stands for.
extern std::deque<int> PendingKeys;
int ReadKey();

// --- Screens and prompts (screens.cpp).
enum class GraphicsMode : uint8_t { Colour, Mono, Plain, Other };
GraphicsMode CurrentGraphicsMode();
void AskForFeedback();
void DrawHeader();
void DrawColourHeader();
void DrawMonoHeader();
void DrawPlainHeader();
void DrawRuler();
void ShowLinePrompt();
void ShowClosingCredit();
// The three lines of the brag line, without their line ends.
extern const char* const BragLines[3];
// The credits on the header, the plain header and the closing screen.
extern const char* const HeaderCredit;
extern const char* const ClosingCredit;

// --- Line editor (editor.cpp).
void EditLine();
void WrapLine();
void EscapeMenu();
// Clears row 10 of the screen; the full-screen window must be in force.
void ClearMessageRow();

// --- Main flow (flow.cpp).
void ResetDoorState();
void RunDoor();
void CloseAndDelete();
void WriteBragLine();
void UnderscoresToSpaces(CountedString<255>& name);
// True for exactly "Y" or "y".
bool IsYes(std::string_view text);

// --- The temporary file (tempfile.cpp). Every failure stops the program
// with a runtime error, as for any text file of the door, except once the
// posting is in the base: then a failure goes to the log alone.
inline constexpr const char* TempFileName = "Feedback.Msg";
// Creates the file new under TempFileName, or under a name of its own when
// that one is taken, with its caller file, and locks it for this door. An
// existing file or link of a name is never opened.
void CreateTempFile();
// Moves the leftovers of killed runs in the current folder into the spool.
void MoveLeftoversHere();
// Rewrites the caller file with the caller, the time of the save and, once
// stored, the message's number. Its troubles go to the log only.
void UpdateCallerFile();
void TempFileWrite(std::string_view text);
void TempFileWriteLine(std::string_view text);
// Ends the writing; the file and its lock stay until CloseAndDelete.
void CloseTempFile();

// --- The sysop's side: the run's line in the sysop's log (runlog.cpp), the
// caller's text kept when a save does not end saved (spool.cpp), and the
// host's drop file (dropfile.cpp).
struct RunLogRecord {
  std::string Outcome;            // empty until a path of the run ends
  std::vector<LogField> Details;  // what goes with the outcome: reason, levels
  int32_t MessageNumber = 0;      // of the saved message
  int Node = 0;                   // 0 while not known
  bool PostingStarted = false;    // PostFeedback has begun
  bool Saved = false;             // "Message Has Been Saved." was shown
  ClockDate SaveDate;             // when the caller saved
  ClockTime SaveTime;
  bool SaveAsked = false;         // the caller chose to save
  std::string Reason;             // why a save did not end saved, beyond the reports
  std::string Spool;              // the file that keeps the caller's text
  std::string SpoolError;         // why it could not be kept
  std::string LeftFor;            // the temporary file left for the next run
  std::vector<std::string> Cleanup;   // troubles after the posting, for the log alone
  std::string CallerFileError;    // the caller file could not be written
  std::vector<LeftoverFound> Leftovers;   // killed runs' texts moved at the start
};
extern RunLogRecord RunLog;

// Resets the record and registers the end-of-program handler that writes
// the run's line; the first thing the door does.
void StartRunLog();
void SetRunOutcome(std::string_view outcome, std::vector<LogField> details = {});

// Copies the caller's text from the temporary file (still open through its
// lock handle) into a new file of ZUNK_SPOOL, with the sender, the
// recipient and the time of the save, when the run did not end saved and
// the text is wanted: the caller saved, or a fatal stop cut the typing
// short. Never stops the program. False when the text was wanted and could
// not be kept (the temporary file must then stay).
bool KeepUnsavedFeedback();
// The run's caller, recipient, node and time of the save as a kept file's header.
KeptFeedback RunKeptHeader();
// The folder of kept feedback: ZUNK_SPOOL, else "spool" in the current folder.
std::string SpoolFolder();

// The drop file named by ZUNK_DROPFILE: the caller's name, access level and
// node, as a DOOR32.SYS or a DOOR.SYS gives them.
struct DropFileInfo {
  std::string Kind;    // "DOOR32.SYS" or "DOOR.SYS"
  std::string Name;    // the real name, or the handle when asked for or no real name is given
  int NameLine = 0;    // the line it came from
  std::string Level;   // as the file spells it
  int Node = 0;
};
// Reads and checks the file; on failure, reason says what is wrong.
// With handle true the handle (alias) is the name, else the real name.
bool ReadDropFile(const std::string& path, DropFileInfo& info, std::string& reason,
                  bool handle = false);
// Fills a parameter 1 or 3 given as "-" from the drop file when ZUNK_DROPFILE
// is set; false with reason when the file is needed and cannot be used.
bool ApplyDropFile(std::string& reason);

// --- Forwarding a saved feedback to the command ZUNK_NOTIFY names (notify.cpp).
struct NotifyMessageInfo {
  std::string From;          // the names as posted, in code page 437
  std::string To;
  std::string FromAddress;   // ZUNK_NOTIFY_FROM, ZUNK_NOTIFY_TO
  std::string ToAddress;
  std::string Subject;
  ClockDate Date;            // of the save, local time
  ClockTime Time;
  int UtcOffsetMinutes = 0;
  int Node = 0;
  int32_t MessageNumber = 0;
  std::vector<std::string> Lines;   // the posted text, in code page 437
};
// The Internet message: headers, an empty line, the text in UTF-8, LF line ends.
std::string NotifyMessage(const NotifyMessageInfo& message);
std::string Utf8FromCp437(std::string_view text);
// Splits a command line into words as a shell would split plain words,
// quotes and backslashes, and nothing more: no variables, no globs, no
// redirections. False with error for an open quote or no word at all.
bool SplitCommand(std::string_view text, std::vector<std::string>& words, std::string& error);
// Whether a command is set (the posting keeps a copy of its text only then).
bool NotifyWanted();
// The posted message, kept for StartNotify.
void NoteForNotify(std::string_view from, std::string_view to, int32_t messageNumber,
                   std::vector<std::string> lines);
// Hands the noted message to the command; returns at once.
void StartNotify();
// Collects how the command ended (waiting no longer than its time limit
// from its start) as fields of the run's log line.
void FinishNotify(std::vector<LogField>& fields);

}  // namespace zunk
