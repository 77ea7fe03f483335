// Ending the program. Every stop deep inside (a READ report, a version
// mismatch, a runtime error, a hang-up) unwinds to RunProgram, which runs the
// end-of-program handlers in reverse order of registration, restores the
// terminal and returns the exit code. Nothing below main calls exit().
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/types.h"

namespace zunk {

using ExitHandler = void (*)();

// Handlers run once each, last registered first, on every end of the program.
void RegisterExitHandler(ExitHandler handler);

// Ends the program with the exit code (an orderly end: handlers run).
[[noreturn]] void EndProgram(int code);

// The fatal I/O stop: writes "Runtime error <status>..." as a line and ends
// with the status as exit code. file, when the stop is a file's, names it in
// the cause that the log and the tool's standard error add.
[[noreturn]] void RuntimeError(Status status, std::string_view file = {});

// The caller is gone (end of input, hang-up signal, idle time-out): ends the
// run as an abort with exit code 0.
[[noreturn]] void HangUp();

// The same when the caller has typed nothing for the idle time-out.
[[noreturn]] void IdleTimeOut();

// True while the stop in progress is a hang-up (handlers may skip output).
bool HangingUp();
// True while that hang-up is the idle time-out's.
bool IdledOut();
// The exit code of the end in progress, for the end-of-program handlers.
int EndingCode();
// Changes it, for a handler whose own step failed after the body had
// decided (the sysop's tool when its log line cannot be written after a
// posting).
void SetEndingCode(int code);

// A setting of the environment that is a number of at most maxDigits
// decimal digits and nothing else: true with it in value; false, value
// untouched, when it is unset, empty, too long or not a number.
bool ReadNumberSetting(const char* name, std::size_t maxDigits, int* value);

// Runs body(argc, argv) and every exit handler registered meanwhile, catching
// the stops above and memory exhaustion (exit code 203); returns the exit
// code. Handlers are cleared afterwards, so runs can follow each other in one
// test process.
int RunProgram(int (*body)(int argc, char** argv), int argc, char** argv);

}  // namespace zunk
