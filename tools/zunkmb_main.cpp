// zunkmb, the sysop's tool for a host's message bases.
#include "platform/program.h"
#include "tools/zunkmb.h"

int main(int argc, char** argv) { return zunk::RunProgram(zunk::ZunkmbMain, argc, argv); }
