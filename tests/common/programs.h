// Where the build put the programs under test.
#pragma once

#include <string>

namespace zunk::test {

// The build folder's program of that name, e.g. BinaryPath("zunkmb").
std::string BinaryPath(const std::string& name);

}  // namespace zunk::test
