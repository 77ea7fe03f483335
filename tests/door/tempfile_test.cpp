// Two doors in one folder: the temporary file is held under a lock while in
// use, a door that finds it held writes to a name of its own, and a file of
// the name that nobody holds is a leftover to be reused.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "door/door.h"
#include "door/door_internal.h"
#include "door/door_run.h"
#include "platform/platform.h"

namespace zunk {
namespace {

using test::DoorWords;
using test::RunDoorProgram;
using test::RunOptions;
using test::RunResult;
using test::Script;

// A running door elsewhere: a child process that holds files of the folder
// under the same exclusive lock until it is told to end.
struct OtherDoor {
  pid_t Pid = -1;
  int Release = -1;   // write end: closing it ends the child
};

std::vector<std::string> heldNames;
std::vector<OtherDoor> others;

void StartOtherDoor(const std::string&) {
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(ready[0]);
    close(release[1]);
    char ok = 'y';
    for (const std::string& name : heldNames) {
      int fd = open(name.c_str(), O_RDWR | O_CREAT, 0600);
      std::string text = "the other caller's " + name + "\r\n";
      struct flock lock = {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
          fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        ok = 'n';
      }
    }
    if (write(ready[1], &ok, 1) != 1) _exit(1);
    char c;
    while (read(release[0], &c, 1) > 0) {
    }
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  close(ready[0]);
  ASSERT_EQ(ok, 'y');
  others.push_back({pid, release[1]});
}

void EndOtherDoors() {
  for (OtherDoor& o : others) {
    close(o.Release);
    int status = 0;
    waitpid(o.Pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  others.clear();
}

TEST(TempFile, DoorFindingTheNameHeldWritesToItsOwn) {
  struct Case {
    const char* Name;
    std::vector<std::string> Held;
    std::string Expected;
  };
  const std::vector<Case> cases = {
      {"Feedback.Msg held", {"Feedback.Msg"}, "FEEDBK1.MSG"},
      {"FEEDBACK.MSG held (names match without case)", {"FEEDBACK.MSG"}, "FEEDBK1.MSG"},
      {"the first own name held too", {"Feedback.Msg", "FEEDBK1.MSG"}, "FEEDBK2.MSG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    heldNames = c.Held;
    RunOptions options;
    options.Prepare = StartOtherDoor;
    static std::vector<std::string> otherBytes;
    otherBytes.clear();
    // At the save, the other door's files must still hold only its text.
    options.AtRead = [] {
      if (TempFile.LockHandle < 0) return;
      otherBytes.clear();
      for (const std::string& name : heldNames) otherBytes.push_back(test::ReadWholeFile(name));
    };
    RunResult r = RunDoorProgram(DoorWords("C", "Y"), Script{}.Keys("Y").Line("mine, not theirs").Line("*"), options);
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.TempName, c.Expected);
    EXPECT_EQ(r.TempBytes.substr(0, 18), "mine, not theirs\r\n");
    ASSERT_EQ(otherBytes.size(), c.Held.size());
    for (std::size_t i = 0; i < c.Held.size(); ++i) {
      EXPECT_EQ(otherBytes[i], "the other caller's " + c.Held[i] + "\r\n");
    }
    // The other door's files stay; this door's own is gone.
    std::vector<std::string> sorted = c.Held;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(r.FilesAfter, sorted);
    EndOtherDoors();
  }
}

TEST(TempFile, LeftoverOfTheNameIsReused) {
  for (const char* name : {"Feedback.Msg", "FEEDBACK.MSG", "feedback.msg"}) {
    SCOPED_TRACE(name);
    RunOptions options;
    options.Files[name] = std::string(500, 'x') + "\r\nold text\r\n";
    RunResult r = RunDoorProgram(DoorWords("C"), Script{}.Keys("Y").Line("new").Line("*"), options);
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.TempName, TempFileName);
    EXPECT_EQ(r.TempBytes, "new\r\n");
    EXPECT_TRUE(r.FilesAfter.empty());
  }
}

// While the door runs, no other handle can take its file's lock.
TEST(TempFile, HeldUnderLockWhileInUse) {
  static std::vector<Status> seen;
  seen.clear();
  RunOptions options;
  options.AtRead = [] {
    if (TempFile.LockHandle < 0) return;
    int other = -1;
    Status opened = Platform().OpenFile(TempFile.Name.c_str(), &other);
    if (opened != StatusOk) {
      seen.push_back(opened);
      return;
    }
    seen.push_back(Platform().LockWholeFile(other, true));
    Platform().CloseFile(other);
  };
  RunResult r = RunDoorProgram(DoorWords("C"), Script{}.Keys("Y").Line("one").Keys("two").Escape().Keys("S"), options);
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.TempBytes, "one\r\ntwo");
  // The reads of line 1, line 2, ESC, its pause and the menu's key.
  ASSERT_EQ(seen.size(), 5u);
  for (Status s : seen) EXPECT_EQ(s, StatusLockViolation);
  EXPECT_TRUE(r.FilesAfter.empty());
}

}  // namespace
}  // namespace zunk
