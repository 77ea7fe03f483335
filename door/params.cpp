// The command line: seven positional parameters from the host's
// metacharacters and the sysop's set-up, and the screens shown when they do
// not let the door run.
#include <cstdint>
#include <string>
#include <vector>

#include "door/door_internal.h"
#include "hostcfg/textutil.h"
#include "platform/console/console.h"

namespace zunk {

DoorParametersRecord DoorParameters;

namespace {

std::vector<std::string> words;

}  // namespace

void SetCommandLine(int argc, char** argv) {
  words.clear();
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
}

int ParameterCount() { return static_cast<int>(words.size()); }

void SetParameterText(int n, std::string_view text) {
  if (n >= 1 && n <= ParameterCount()) words[static_cast<std::size_t>(n - 1)] = std::string(text);
}

std::string ParameterText(int n) {
  if (n < 1 || n > ParameterCount()) return {};
  return words[static_cast<std::size_t>(n - 1)];
}

int16_t ReadInteger(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  uint64_t limit = 0x7FFFFFFFull;   // decimal: below 2^31
  if (i < text.size() && text[i] == '$') {
    base = 16;
    limit = 0xFFFFFFFFull;          // hexadecimal: any 32 bits
    ++i;
  }
  if (i == text.size()) return 0;
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    int d = HexDigitValue(text[i]);
    if (d < 0 || d >= base) return 0;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    if (value > limit) return 0;
  }
  uint32_t v = static_cast<uint32_t>(value);
  if (negative) v = 0u - v;
  return static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFFu));
}

void ParseParameters() {
  DoorParametersRecord& p = DoorParameters;
  p = DoorParametersRecord{};
  p.Complete = true;
  if (ParameterCount() == 0) {
    p.HelpWanted = false;
    p.Complete = false;
  }
  if (ParameterCount() < 6) p.Complete = false;
  if (ParameterText(1) == "?") {
    p.HelpWanted = true;
  } else {
    p.UserName.Assign(ParameterText(1));
  }
  p.SysopName.Assign(ParameterText(6));
  p.BragLine.Assign(ParameterText(5));
  p.Graphics.Assign(ParameterText(2));
  p.RequiredLevel = ReadInteger(ParameterText(4));
  p.UserLevel = ReadInteger(ParameterText(3));
  p.AccessGranted = p.UserLevel >= p.RequiredLevel;
  std::string lines = ParameterText(7);
  p.MaxLines = lines.empty() ? int16_t{99} : ReadInteger(lines);
  if (p.MaxLines > 400) p.MaxLines = 400;
}

void ResetScreen() {
  ConTextColor(15);
  ConTextBackground(0);
  ConWriteChar(0);
  ConWriteLn();
  ConClrScr();
}

void ShowQuickHelp() {
  static const char* const page1[] = {
      "ZUNK Quick Help",
      "---------------",
      "",
      "ZUNK requires 6 parameters to operate: (The 7th is OPTIONAL)",
      "",
      "FORMAT: ZUNK P1 P2 P3 P4 P5 P6 P7 <-- (Optional, defaults to 99 lines)",
      "",
      "Parameter #1: Current Users Name (Use %U Metacharater)",
      "Parameter #2: Current Users Graphics Mode (Use %G Metacharacter)",
      "Parameter #3: Current Users Access Level (Use %A Metacharacter)",
      "Parameter #4: Access Level REQUIRED to use ZUNK (0-255)",
      "Parameter #5: Use ZUNK BragLine in Sysop Message (Y or N)",
      "Parameter #6: Name of SYSOP Account to send msg. (usually SYSOP)",
      "Parameter #7: Max. Number Of Lines To ALLOW For A Message (1-400)",
      "              (Optional, defaults to 99 lines)",
      "",
  };
  static const char* const page2[] = {
      "EXAMPLE:",
      "",
      "ZUNK %U %G %A 30 Y SYSOP 30",
      "",
      "This command line would run ZUNK using the current users",
      "NAME (%U), GRAPHICS MODE (%G), ACCESS LEVEL (%A) and",
      "would only run for users with LEVEL 30 access.  ZUNK",
      "WOULD use a Bragline, and the message would go to the",
      "SYSOP account.  As well, ZUNK would allow a MAXIMUM",
      "of 30 message lines.",
      "",
      "Please refer to ZUNK.DOC for more information on the",
      "Set-up and operation of ZUNK!",
  };
  ResetScreen();
  for (const char* line : page1) ConWriteLn(line);
  ConWrite("Press [RETURN]:");
  ConReadLine();
  ConClrScr();
  for (const char* line : page2) ConWriteLn(line);
}

void ShowDoorUsage() {
  static const char* const lines[] = {
      "Usage: zunk NAME MODE LEVEL REQUIRED BRAG SYSOP [LINES]",
      "       zunk ?            the quick help screens, for the caller's terminal",
      "       zunk --help       this text",
      "       zunk --version    the version",
      "",
      "zunk asks the caller whether to leave feedback for the sysop, lets them",
      "type it in a full-screen editor and posts it into the host's MAIL base",
      "(CONFIG.SL2 in the current folder, else in the folder SLBBS names).",
      "",
      "  NAME      the caller's name, underscores for blanks; - takes it from the",
      "            drop file ZUNK_DROPFILE names",
      "  MODE      C colour, M mono, N plain (anything else: plain, no header)",
      "  LEVEL     the caller's access level; - takes it from the drop file",
      "  REQUIRED  the level the door asks for (a caller below it is refused)",
      "  BRAG      Y adds the three-line brag line to the message",
      "  SYSOP     the account that receives the feedback, underscores for blanks",
      "  LINES     the line limit, 1-400 (default 99)",
      "",
      "What each host fills in (none of them has a placeholder for the access",
      "level: give - and the drop file):",
      "  Synchronet  %a the alias, %f the drop file, %# the node number;",
      "              cmd=/usr/lib/zunk/synchronet-zunk.sh %f",
      "  ENiGMA      {userNameRaw} the name as typed, {dropFilePath} the drop",
      "              file, {node} the node number; args: [ \"{dropFilePath}\" ]",
      "              for /usr/lib/zunk/enigma-zunk.sh",
      "  Mystic      the node's folder, as its menu command's codes give it,",
      "              for /usr/lib/zunk/mystic-zunk.sh",
      "  Envy        the node number, for /usr/lib/zunk/envy-zunk.sh, which finds",
      "              the drop file in Envy's temporary folder of that node",
      "",
      "Settings (environment): ZUNK_DROPFILE, ZUNK_DROPFILE_NAME (real or",
      "handle), ZUNK_NOTIFY, ZUNK_NOTIFY_SECONDS, ZUNK_NOTIFY_FROM, ZUNK_NOTIFY_TO,",
      "ZUNK_REFUSAL_SECONDS, ZUNK_LOG,",
      "ZUNK_SPOOL, ZUNK_CHARSET, ZUNK_IDLE_SECONDS, ZUNK_ESC_MS, ZUNK_SYNC,",
      "ZUNK_NETWORK, ZUNK_DRIVE_C (and other letters), SLBBS.",
      "The sysop's guide: /usr/share/doc/zunk/ZUNK.DOC; the manual: man zunk.",
  };
  for (const char* line : lines) {
    ConWrite(line);
    ConWrite("\n");
  }
}

void ShowDoorVersion() { ConWrite("zunk (ZUNK) v.4.95 Beta\n"); }

void ShowParameterError() {
  ConClrScr();
  ConWriteLn("<ERROR> -- Hmm..Seems we have a problem!");
  ConWriteLn();
  ConWriteLn("Not enough COMMAND-LINE Parameters Specified, Please refer to");
  ConWriteLn("ZUNK.DOC for more information/specific set-up instructions.");
  ConWriteLn("Type ZUNK ? for a quick help display.");
}

}  // namespace zunk
