// The floor model's posting as a process of its own: the files of the base
// named by its stem opened, one posting of the model, and the exit. It is
// linked as zunkmb is, so that beside a zunkmb post process it shows what a
// process that posts cannot do without. Usage: bench_floor STEM
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "floor_model.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: bench_floor STEM\n", stderr);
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
  if (!floor_model::Post(fds, buffer)) {
    std::perror("floor posting");
    return 2;
  }
  for (int fd : fds) close(fd);
  return 0;
}
