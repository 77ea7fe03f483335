// End-of-program handlers and the stops that unwind to RunProgram.
#include "platform/program.h"

#include <charconv>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console/console.h"
#include "platform/platform.h"
#include "platform/sysoplog.h"

namespace zunk {
namespace {

// Thrown by every stop; caught only by RunProgram.
struct ProgramStop {
  int Code;
};

std::vector<ExitHandler> handlers;
bool hanging_up = false;
bool idle = false;
int ending_code = 0;

void RunHandlers() {
  // A handler may itself stop the program (a report while closing); the
  // remaining handlers still run, each once.
  while (!handlers.empty()) {
    ExitHandler h = handlers.back();
    handlers.pop_back();
    try {
      h();
    } catch (const ProgramStop&) {
    } catch (const std::bad_alloc&) {
    }
  }
}

// The line of a fatal error. Built without the heap, since running out of it
// is one of the errors that write it.
// The cause, when the stop is a file's, is what the file services noted of
// the failure (the log and the tool's standard error carry it; the screen
// shows the line alone).
void WriteRuntimeErrorLine(unsigned number, bool fileCause, std::string_view file = {}) {
  if (hanging_up) return;
  char line[32] = "Runtime error ";
  constexpr std::size_t prefix = sizeof("Runtime error ") - 1;
  char* end = std::to_chars(line + prefix, line + sizeof line, number).ptr;
  const std::string_view text(line, static_cast<std::size_t>(end - line));
  try {
    std::string cause;
    if (fileCause && LastFileFailure().Code == number) cause = FailureCause(static_cast<Status>(number), file);
    NoteReport(cause.empty() ? std::string(text) : std::string(text) + " (" + cause + ")");
    ConWriteReport(text, cause);
  } catch (const ProgramStop&) {
  } catch (const std::bad_alloc&) {
    NoteReport(text);
  }
}

}  // namespace

void RegisterExitHandler(ExitHandler handler) { handlers.push_back(handler); }

void EndProgram(int code) { throw ProgramStop{code}; }

void RuntimeError(Status status, std::string_view file) {
  WriteRuntimeErrorLine(status, true, file);
  throw ProgramStop{status};
}

void HangUp() {
  hanging_up = true;
  throw ProgramStop{0};
}

void IdleTimeOut() {
  idle = true;
  HangUp();
}

bool HangingUp() { return hanging_up; }
bool IdledOut() { return idle; }
int EndingCode() { return ending_code; }
void SetEndingCode(int code) { ending_code = code; }

bool ReadNumberSetting(const char* name, std::size_t maxDigits, int* value) {
  std::string text;
  if (!Platform().GetEnv(name, &text) || text.empty() || text.size() > maxDigits) return false;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *value = v;
  return true;
}

int RunProgram(int (*body)(int argc, char** argv), int argc, char** argv) {
  ClaimStandardStreams();
  KeepRunMemory();
  int code = 0;
  hanging_up = false;
  idle = false;
  try {
    code = body(argc, argv);
  } catch (const ProgramStop& stop) {
    code = stop.Code;
  } catch (const std::bad_alloc&) {
    code = 203;
    WriteRuntimeErrorLine(203, false);
  }
  ending_code = code;
  RunHandlers();
  try {
    ConEndScreen();
  } catch (const ProgramStop&) {
  } catch (const std::bad_alloc&) {
  }
  hanging_up = false;
  idle = false;
  return ending_code;
}

}  // namespace zunk
