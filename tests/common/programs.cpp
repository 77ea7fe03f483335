/*
 * Joins ZUNK_BINARY_DIR and a program's name with a slash.
 */
#include "common/programs.h"

namespace zunk::test {

std::string BinaryPath(const std::string& name) { return std::string(ZUNK_BINARY_DIR) + "/" + name; }

}  // namespace zunk::test
