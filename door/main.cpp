// The door's entry: every way out of the program unwinds to RunProgram.
#include "platform/program.h"

namespace {
int Door(int, char**) { return 0; }
}  // namespace

int main(int argc, char** argv) { return zunk::RunProgram(Door, argc, argv); }
