// The steps of the door that its files share: command line and help pages,
// screens and prompts, the line editor, the main flow and the temporary file.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "door/door.h"
#include "platform/types.h"

namespace zunk {

// --- Command line and the first screens (params.cpp).
// The words of the command line after the program's name, as given.
void SetCommandLine(int argc, char** argv);
// The n-th parameter counted from 1; empty when it was not given.
std::string ParameterText(int n);
int ParameterCount();
void ParseParameters();
int16_t ReadInteger(std::string_view text);
void ShowQuickHelp();
void ShowParameterError();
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
// with a runtime error, as for any text file of the door.
inline constexpr const char* TempFileName = "Feedback.Msg";
// Creates the file empty under TempFileName, or under a name of its own when
// another running door holds that one, and locks it for this door.
void CreateTempFile();
void TempFileWrite(std::string_view text);
void TempFileWriteLine(std::string_view text);
// Ends the writing; the file and its lock stay until CloseAndDelete.
void CloseTempFile();

}  // namespace zunk
