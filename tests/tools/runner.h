// Running the real binaries from the tools tests: a child with pipes and a
// time limit, and a child in a pseudo-terminal driven by expected output.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/programs.h"
#include "common/temp_folder.h"

namespace zunk::testing {

using test::BinaryPath;

using test::TempFolder;
using test::ReadWholeFile;
using test::WriteWholeFile;

struct RunResult {
  int Status = -1;          // exit code; 128 + signal when killed by one
  bool TimedOut = false;
  std::string Out;
  std::string Err;
};

struct RunOptions {
  std::string Input;                                     // standard input
  std::vector<std::pair<std::string, std::string>> Env;  // added to the environment
  std::string Dir;                                       // working folder, "" = inherit
  int TimeoutMs = 60000;
};

RunResult Run(const std::vector<std::string>& argv, const RunOptions& options = {});

// One step of a terminal session: wait until the screen output (escape
// sequences removed) holds Expect since the previous step, then type Keys.
struct PtyStep {
  std::string Expect;
  std::string Keys;
};

struct PtyResult {
  int Status = -1;
  bool TimedOut = false;
  std::string Failed;   // the Expect that never came, if any
  std::string Text;     // everything shown, escape sequences removed
  std::string Raw;      // everything shown, as sent
};

PtyResult RunInPty(const std::vector<std::string>& argv, const RunOptions& options,
                   const std::vector<PtyStep>& steps);

// Output with ANSI escape sequences removed.
std::string StripEscapes(const std::string& raw);


}  // namespace zunk::testing
