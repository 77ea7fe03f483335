// Nodes are processes: real child processes hold and test the header lock of
// a real record file while this process waits for it on the real clock.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "recfile/locking.h"
#include "recfile/recfile.h"
#include "rig.h"

namespace zunk {
namespace {

using rig::machine;

// Another node's attempt at the header lock, through a handle of its own.
Status LockFromAnotherNode(const std::string& path) {
  pid_t pid = fork();
  if (pid == 0) {
    int handle = -1;
    Status s = DefaultPlatform().OpenFile(path.c_str(), &handle);
    if (s == StatusOk) s = DefaultPlatform().LockRegion(handle, true, 0, 12);
    _exit(s);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? static_cast<Status>(WEXITSTATUS(status)) : 255;
}

TEST(Nodes, LockHeaderWaitsForAnotherNodeToLetGo) {
  rig::TempFolder dir;
  std::string path = dir / "MAIL.HDR";
  rig::MakeRecordFile(path, 20, 24, 0, 2);
  rig::Rig r(/*realClock=*/true);
  MultiNode = true;
  RecordFile file = rig::OpenForTest(path);

  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  if (holder == 0) {
    int handle = -1;
    char ok = DefaultPlatform().OpenFile(path.c_str(), &handle) == StatusOk &&
                      DefaultPlatform().LockRegion(handle, true, 0, 12) == StatusOk
                  ? 'y'
                  : 'n';
    if (write(ready[1], &ok, 1) != 1) _exit(1);
    // A little under one wait of 9 ticks, so the second attempt finds it free.
    usleep(300000);
    DefaultPlatform().CloseFile(handle);
    _exit(0);
  }
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  close(ready[0]);
  close(ready[1]);

  machine.Lock.Calls = 0;
  uint64_t start = DefaultPlatform().MonotonicMs();
  EXPECT_TRUE(LockHeader(file));
  uint64_t waited = DefaultPlatform().MonotonicMs() - start;
  int status = 0;
  waitpid(holder, &status, 0);

  EXPECT_GE(machine.Lock.Calls, 2u);
  // At least one 9-tick wait (494 ms) went by, started on a tick's change.
  EXPECT_GE(waited, 450u);
  EXPECT_EQ(machine.Output, "");
  EXPECT_EQ(file.LockDepth, 1);
  // Ours now: another node is kept out until it is released.
  EXPECT_EQ(LockFromAnotherNode(path), StatusLockViolation);
  UnlockHeader(file);
  EXPECT_EQ(LockFromAnotherNode(path), StatusOk);
  CloseRecordFile(file);
}

TEST(Nodes, SecondHandleOfACatchUpKeepsTheLockOfTheFirst) {
  rig::TempFolder dir;
  std::string path = dir / "MAIL.MSG";
  rig::MakeRecordFile(path, 20, 24, 0, 2);
  rig::Rig r(/*realClock=*/true);
  MultiNode = true;
  RecordFile file = rig::OpenForTest(path);
  ASSERT_TRUE(LockHeader(file));

  machine.Log.clear();
  ResyncFileSize(file.File);
  int32_t n = 0;
  AllocateRecord(file, n);   // grows, catching up on the way
  EXPECT_EQ(n, 3);
  EXPECT_EQ(std::count(machine.Log.begin(), machine.Log.end(), "open"), 2);
  EXPECT_EQ(std::count(machine.Log.begin(), machine.Log.end(), "close"), 2);

  EXPECT_EQ(LockFromAnotherNode(path), StatusLockViolation);
  UnlockHeader(file);
  EXPECT_EQ(LockFromAnotherNode(path), StatusOk);
  CloseRecordFile(file);
}

}  // namespace
}  // namespace zunk
