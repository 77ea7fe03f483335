// A whole small host installation written from scratch: the host's own
// files (hostcfg/install.h) and the MAIL base beside them, for tests,
// benchmarks and "zunkmb init".
#pragma once

#include <cstdint>
#include <string>

#include "hostcfg/install.h"

namespace zunk {

// The .MSG file's records follow its FileHeader directly.
inline constexpr int32_t MadeTextDataOffset = 12;

// Makes the folders (dir too, when missing) and writes every file, replacing
// files of the same names. False with a message when a file cannot be written.
bool MakeHost(const std::string& dir, const HostOptions& options, HostInstall& install,
              std::string& error);

}  // namespace zunk
