// What the kernel's lock table shows of another process's lock requests.
#pragma once

#include <sys/types.h>

namespace zunk::test {

// True when the kernel lists a lock request blocked on the file: a line of
// /proc/locks marked "->" whose device:inode field ends in the inode.
bool WaiterBlockedOn(ino_t inode);

}  // namespace zunk::test
