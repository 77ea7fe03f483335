// The door's entry: every way out of the program unwinds to RunProgram.
#include "door/door.h"
#include "platform/program.h"

int main(int argc, char** argv) { return zunk::RunProgram(zunk::DoorMain, argc, argv); }
