// zunkmb, the sysop's tool for a host's message bases.
#include "platform/program.h"
#include "tools/zunkmb.h"

int main(int argc, char** argv) {
  int code = zunk::RunProgram(zunk::ZunkmbMain, argc, argv);
  // A stop of the library with a number of its own (a runtime error, 203 for
  // exhausted memory) has already said so on a line; to a script it is a
  // command that could not run.
  if (code != zunk::ToolOk && code != zunk::ToolFailed && code != zunk::ToolCannotRun &&
      code != zunk::ToolPostedUnreported && code != zunk::ToolUsage)
    return zunk::ToolCannotRun;
  return code;
}
