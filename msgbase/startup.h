// The library's start-up, in the order its modules build on each other:
// timing, record files, the host configuration and user file, the subboard
// directory, the message base. None of it opens a host file.
#pragma once

namespace zunk {

void StartLibrary();

}  // namespace zunk
