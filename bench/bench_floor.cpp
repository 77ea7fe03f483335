// The floor model's posting as a process of its own: the files of the base
// named by its stem opened, one posting of the model (the three header locks
// the rules require, or with --one-lock the .HDR lock alone), and the exit.
// It is linked as zunkmb is, so that beside a zunkmb post process it shows
// what a process that posts cannot do without.
// Usage: bench_floor [--one-lock] STEM
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "floor_model.h"

int main(int argc, char** argv) {
  int locks = floor_model::kAllLocks;
  if (argc == 3 && std::strcmp(argv[1], "--one-lock") == 0) {
    locks = 1;
    --argc;
    ++argv;
  }
  if (argc != 2) {
    std::fputs("usage: bench_floor [--one-lock] STEM\n", stderr);
    return 64;
  }
  int fds[floor_model::FileCount];
  char path[4096];
  for (int f = 0; f < floor_model::FileCount; ++f) {
    if (std::snprintf(path, sizeof path, "%s%s", argv[1], floor_model::kExtensions[f]) >= static_cast<int>(sizeof path))
      return 2;
    fds[f] = open(path, O_RDWR | O_CLOEXEC);
    if (fds[f] < 0) {
      std::perror(path);
      return 2;
    }
  }
  static uint8_t buffer[8332];
  if (!floor_model::Post(fds, buffer, locks)) {
    std::perror("floor posting");
    return 2;
  }
  for (int fd : fds) close(fd);
  return 0;
}
