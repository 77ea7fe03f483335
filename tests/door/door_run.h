// Runs of the door in this test process: the door's whole program through
// RunProgram, in a fresh temporary folder, its terminal played from a script
// of byte chunks, its pauses taking no time, and what it left behind (screen,
// temporary file, folder) kept for the checks.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "common/temp_folder.h"
#include "platform/console/console.h"
#include "platform/platform.h"

namespace zunk::test {

// The caller's bytes, chunk by chunk; each chunk is handed out by one read.
struct Script {
  std::vector<std::string> Chunks;   // an empty chunk: the read times out

  Script& Keys(const std::string& bytes);
  Script& Enter() { return Keys("\r"); }
  Script& Line(const std::string& text) { return Keys(text + "\r"); }
  // A lone ESC: the byte, then a pause that tells it from a sequence.
  Script& Escape();
  Script& Right() { return Keys("\x1b[C"); }
  Script& Left() { return Keys("\x1b[D"); }
  Script& Delete() { return Keys("\x1b[3~"); }
};

struct Screen {
  std::array<ScreenCell, ScreenColumns * ScreenRows> Cells{};
  int CursorColumn = 0;
  int CursorRow = 0;

  static Screen Now();
  const ScreenCell& Cell(int column, int row) const;
  std::string Row(int row) const;
  // The characters of a row from a column on.
  std::string Text(int column, int row, std::size_t length) const;
};

struct Pause {
  uint32_t Ms = 0;     // consecutive sleeps without a change of the screen
  Screen Shown;
};

struct RunResult {
  int ExitCode = -1;
  std::vector<Screen> BeforeChunk;   // the screen when chunk i was asked for
  std::vector<Pause> Pauses;
  std::size_t ChunksRead = 0;
  std::string TempName;              // the temporary file's name, when made
  std::string TempBytes;             // its bytes at the last pause before its end
  std::vector<std::string> FilesAfter;   // what the folder holds afterwards
  std::vector<std::string> Kept;         // the kept feedback of a save not saved
  std::string Sent;                  // bytes sent to the terminal

  const Screen& Final() const { return Shown; }
  Screen Shown;
};

struct RunOptions {
  std::map<std::string, std::string> Environment;
  std::deque<int> StuffedKeys;       // read before the script's keys
  bool KeepScreens = true;
  // Files put into the folder before the run, by name.
  std::map<std::string, std::string> Files;
  // Called in the folder before the run starts (after Files are written).
  void (*Prepare)(const std::string& folder) = nullptr;
  // Called at every read with the door's state, for invariants.
  void (*AtRead)() = nullptr;
  // Changes entries of the run's platform table last (faults put in).
  void (*Faults)(PlatformOps& ops) = nullptr;
};

// Runs the door with the words after the program's name.
RunResult RunDoorProgram(const std::vector<std::string>& words, const Script& script,
                         const RunOptions& options = {});

// The standard parameters of a caller allowed in: name, mode, levels 10 and
// 0, brag line, sysop account, and the line limit when not empty.
std::vector<std::string> DoorWords(const std::string& mode, const std::string& brag = "N",
                                   const std::string& maxLines = "");


}  // namespace zunk::test
