// The door's one pass through a caller's visit: start-up, the access gate,
// the question, the header, the loop that collects the caller's lines into
// the temporary file, its three endings and the closing steps.
#include <string>
#include <string_view>

#include "door/door_internal.h"
#include "msgbase/startup.h"
#include "platform/console/console.h"
#include "platform/program.h"

namespace zunk {

EditorStateRecord EditorState;
std::deque<int> PendingKeys;

namespace {

EditorStateRecord& S = EditorState;

void FullScreen() { ConWindow(1, 1, ScreenColumns, ScreenRows); }

void ShowAborted() {
  ClearMessageRow();
  ConGotoXY(28, 10);
  ConWrite("Message Has Been Aborted!");
}

// The text window below the ruler, in which each line takes one row.
void OpenTextWindow() {
  ConWindow(1, 14, ScreenColumns, ScreenRows);
  ResetScreen();
}

void AskToSaveAtLimit() {
  TempFileWriteLine(S.Line.View());
  FullScreen();
  ConGotoXY(12, 10);
  ConClrEol();
  ConWrite("You Have Reached The MAXIMUM Line Limit -- Save Message? ");
  std::string reply = ConReadLine();
  if (IsYes(reply)) {
    RunLog.SaveAsked = true;
    CloseTempFile();
    PostFeedback();
  } else {
    SetRunOutcome("line-limit");
    ShowAborted();
  }
}

// Whatever way the run ends, a hang-up or a fatal stop included, the
// temporary file goes, once the text it holds is kept where it is wanted.
void DeleteTempFileAtEnd() { CloseAndDelete(); }

// Hosts that redraw their menu the moment a door ends would wipe the
// refusal before anyone reads it: ZUNK_REFUSAL_SECONDS keeps it up that
// long, cut short by a key or a hang-up. 0 (the default) ends at once.
constexpr int kMaxRefusalSeconds = 60;

void HoldRefusal() {
  int seconds = 0;
  if (!ReadNumberSetting("ZUNK_REFUSAL_SECONDS", 3, &seconds)) return;
  if (seconds > kMaxRefusalSeconds) seconds = kMaxRefusalSeconds;
  ConWaitForKey(seconds * 1000);
}

void Refuse() {
  ShowParameterError();
  HoldRefusal();
}

}  // namespace

int ReadKey() {
  if (PendingKeys.empty()) return ConReadKey();
  int key = PendingKeys.front();
  PendingKeys.pop_front();
  return key;
}

bool IsYes(std::string_view text) { return text == "Y" || text == "y"; }

void UnderscoresToSpaces(CountedString<255>& name) {
  for (std::size_t i = 0; i < name.Length; ++i) {
    if (name[i] == '_') name[i] = ' ';
  }
}

void WriteBragLine() {
  TempFileWrite("\r\n\r\n\r\n");
  for (const char* line : BragLines) TempFileWriteLine(line);
}

void ResetDoorState() {
  // Output already goes through the console service alone, and the terminal
  // in raw mode turns Ctrl-Break and its kin into plain keys.
  ResetScreen();
  S.Going = true;
  S.Line.Clear();
  S.Remainder.Clear();
  S.Column = 0;
  S.ErrorCount = 0;
  S.LineNumber = 1;
  S.PageLimit = 10;
}

void RunDoor() {
  // The texts of callers whose runs were killed before their end go to the
  // spool first, whatever this caller answers.
  MoveLeftoversHere();
  ResetDoorState();
  AskForFeedback();
  ConTextBackground(0);
  ConWriteChar(0);
  ConWriteLn();
  if (S.Answer != 'Y') {
    SetRunOutcome("no");
    return;
  }
  UnderscoresToSpaces(DoorParameters.SysopName);
  UnderscoresToSpaces(DoorParameters.UserName);
  S.LineNumber = 1;
  DrawHeader();
  OpenTextWindow();
  RegisterExitHandler(DeleteTempFileAtEnd);
  CreateTempFile();

  ConWriteChar(' ');
  ShowLinePrompt();
  EditLine();
  while (S.Line.View() != "*" && S.Line.View() != "!" && S.Going &&
         S.LineNumber < DoorParameters.MaxLines) {
    if (S.Column >= 69) WrapLine();
    TempFileWriteLine(S.Line.View());
    ConWriteLn();
    S.Line = CountedString<70>{};
    S.Line.Assign(S.Remainder.View());
    S.Column = static_cast<int16_t>(S.Remainder.Length);
    S.LineNumber = static_cast<int16_t>(S.LineNumber + 1);
    if (S.LineNumber > S.PageLimit) {
      ConClrScr();
      S.PageLimit = static_cast<int16_t>(S.PageLimit + 10);
    }
    ConTextColor(14);
    if (S.LineNumber < 10) ConWriteChar(' ');
    ShowLinePrompt();
    ConWrite(S.Remainder.View());
    S.Remainder.Clear();
    EditLine();
  }

  if (!S.Going) {
    // the ESC menu has saved or aborted already
  } else if (S.Line.View() == "*") {
    RunLog.SaveAsked = true;
    if (IsYes(DoorParameters.BragLine.View())) WriteBragLine();
    CloseTempFile();
    PostFeedback();
  } else if (S.Line.View() == "!") {
    SetRunOutcome("aborted");
    FullScreen();
    ShowAborted();
  } else {
    AskToSaveAtLimit();
  }

  ConTextColor(15);
  ConTextBackground(0);
  ConDelay(1500);
  ShowClosingCredit();
  CloseAndDelete();
}

int DoorMain(int argc, char** argv) {
  // The sysop's flags come before everything: no screen, no log line.
  if (argc >= 2 && std::string_view(argv[1]) == "--help") {
    ShowDoorUsage();
    return 0;
  }
  if (argc >= 2 && std::string_view(argv[1]) == "--version") {
    ShowDoorVersion();
    return 0;
  }
  StartRunLog();
  ConStartScreen();
  StartLibrary();
  SetCommandLine(argc, argv);
  std::string dropError;
  const bool dropped = ApplyDropFile(dropError);
  ParseParameters();
  const DoorParametersRecord& p = DoorParameters;
  if (!dropped) {
    SetRunOutcome("parameter-error", {{"reason", dropError}});
    Refuse();
  } else if (p.Complete && p.AccessGranted) {
    RunDoor();
  } else if (p.HelpWanted && !p.Complete) {
    ShowQuickHelp();
    SetRunOutcome("help");
  } else {
    if (p.Complete) {
      SetRunOutcome("refused", {{"level", std::to_string(p.UserLevel)},
                                {"required", std::to_string(p.RequiredLevel)}});
    } else {
      SetRunOutcome("parameter-error",
                    {{"reason", std::to_string(ParameterCount()) + " of 6 parameters given"}});
    }
    Refuse();
  }
  return 0;
}

}  // namespace zunk
