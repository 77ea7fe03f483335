// Nodes are processes: real child processes hold and test the header lock of
// a real record file while this process waits for it, blocked on the region.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "common/proc_locks.h"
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

using test::WaiterBlockedOn;

// Another node holds the header lock from the start. With letGo it lets go
// the moment it sees a request blocked on the file (exit 0), or after 5 s
// when none comes (exit 1); without, it holds on until it is killed.
pid_t StartHolder(const std::string& path, bool letGo) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    int handle = -1;
    char ok = DefaultPlatform().OpenFile(path.c_str(), &handle) == StatusOk &&
                      DefaultPlatform().LockRegion(handle, true, 0, 12) == StatusOk
                  ? 'y'
                  : 'n';
    if (write(ready[1], &ok, 1) != 1) _exit(2);
    struct stat st;
    fstat(handle, &st);
    if (!letGo) {
      for (;;) pause();
    }
    bool seen = false;
    for (int i = 0; i < 5000 && !seen; ++i) {
      seen = WaiterBlockedOn(st.st_ino);
      if (!seen) usleep(1000);
    }
    DefaultPlatform().CloseFile(handle);
    _exit(seen ? 0 : 1);
  }
  char ok = 0;
  bool started = read(ready[0], &ok, 1) == 1 && ok == 'y';
  close(ready[0]);
  close(ready[1]);
  return started ? pid : -1;
}

TEST(Nodes, LockHeaderTakesTheLockTheMomentAnotherNodeLetsGo) {
  rig::TempFolder dir;
  std::string path = dir / "MAIL.HDR";
  rig::MakeRecordFile(path, 20, 24, 0, 2);
  rig::Rig r(/*realClock=*/true);
  MultiNode = true;
  RecordFile file = rig::OpenForTest(path);
  pid_t holder = StartHolder(path, /*letGo=*/true);
  ASSERT_GT(holder, 0);

  machine.Lock.Calls = 0;
  EXPECT_TRUE(LockHeader(file));
  int status = 0;
  waitpid(holder, &status, 0);

  // The holder saw this node blocked on the region and let go; the one
  // failed attempt was followed by no other: the wait itself took the lock.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "no request blocked on the lock";
  EXPECT_EQ(machine.Lock.Calls, 1u);
  EXPECT_GE(machine.LockWait.Calls, 1u);
  EXPECT_EQ(machine.Output, "");
  EXPECT_EQ(file.LockDepth, 1);
  // Ours now: another node is kept out until it is released.
  EXPECT_EQ(LockFromAnotherNode(path), StatusLockViolation);
  UnlockHeader(file);
  EXPECT_EQ(LockFromAnotherNode(path), StatusOk);
  CloseRecordFile(file);
}

TEST(Nodes, ALockNeverLetGoEndsInTheLockReportAfter46Attempts) {
  rig::TempFolder dir;
  std::string path = dir / "MAIL.HDR";
  rig::MakeRecordFile(path, 20, 24, 0, 2);
  rig::Rig r;   // the rig's clock: each sleep of a wait is 2 ms blocked on the region
  machine.LockWait = rig::Answers({});
  MultiNode = true;
  RecordFile file = rig::OpenForTest(path);
  pid_t holder = StartHolder(path, /*letGo=*/false);
  ASSERT_GT(holder, 0);

  machine.Lock.Calls = 0;
  bool held = LockHeader(file);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);

  EXPECT_FALSE(held);
  EXPECT_EQ(machine.Lock.Calls, 46u);
  EXPECT_EQ(rig::Waits(), 46);
  EXPECT_EQ(machine.LockWait.Calls, 46u * 10u);
  EXPECT_EQ(machine.Output, "LOCK Error 33 on file " + path + "\r\n");
  EXPECT_EQ(file.LockDepth, 0);
  // The holder is gone, and so is its lock: the next attempt takes it at once.
  machine.Lock.Calls = 0;
  EXPECT_TRUE(LockHeader(file));
  EXPECT_EQ(machine.Lock.Calls, 1u);
  UnlockHeader(file);
  CloseRecordFile(file);
}

TEST(Nodes, SecondHandleOfACatchUpKeepsTheLockOfTheFirst) {
  rig::TempFolder dir;
  std::string path = dir / "MAIL.MSG";
  rig::MakeRecordFile(path, 20, 24, 0, 2);
  rig::Rig r(/*realClock=*/true);
  MultiNode = true;
  machine.NetworkFs = true;   // where the catch-up opens its second handle
  RecordFile file = rig::OpenForTest(path);
  ASSERT_TRUE(LockHeader(file));

  // Under the lock the refresh after it vouches for the size: the growth
  // makes no catch-up.
  machine.Log.clear();
  int32_t n = 0;
  AllocateRecord(file, n);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(std::count(machine.Log.begin(), machine.Log.end(), "open"), 0);
  EXPECT_EQ(LockFromAnotherNode(path), StatusLockViolation);
  // A handle the refresh has not vouched for catches up through a second
  // handle, whose close leaves the first one's lock in place.
  file.File.Fresh = false;
  machine.Log.clear();
  ResyncFileSize(file.File);
  AllocateRecord(file, n);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(std::count(machine.Log.begin(), machine.Log.end(), "open"), 1);
  EXPECT_EQ(std::count(machine.Log.begin(), machine.Log.end(), "close"), 1);

  EXPECT_EQ(LockFromAnotherNode(path), StatusLockViolation);
  UnlockHeader(file);
  EXPECT_EQ(LockFromAnotherNode(path), StatusOk);
  CloseRecordFile(file);
}

}  // namespace
}  // namespace zunk
