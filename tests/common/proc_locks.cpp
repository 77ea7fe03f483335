// What the kernel's lock table shows of another process's lock requests.
#include "common/proc_locks.h"

#include <fstream>
#include <sstream>
#include <string>

namespace zunk::test {

bool WaiterBlockedOn(ino_t inode) {
  std::ifstream locks("/proc/locks");
  std::string line;
  const std::string tail = ":" + std::to_string(inode);
  while (std::getline(locks, line)) {
    if (line.find("->") == std::string::npos) continue;
    std::istringstream fields(line);
    std::string field;
    while (fields >> field)
      if (field.size() > tail.size() && field.compare(field.size() - tail.size(), tail.size(), tail) == 0)
        return true;
  }
  return false;
}

}  // namespace zunk::test
