// Two doors in one folder: the temporary file is held under a lock while in
// use, a door that finds its name taken writes to a name of its own, a file
// of the name that nobody holds is a killed run's leftover to be kept, and a
// name planted by others is never opened.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "door/door.h"
#include "door/door_internal.h"
#include "door/door_run.h"
#include "msgbase/kept.h"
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

// What a killed run leaves (its temporary file and its caller file) is met
// by the next run: the text goes to the spool with its caller and time
// before any name is taken, and the name is free again.
TEST(TempFile, LeftoverOfAKilledRunIsKeptThenItsNameReused) {
  const std::string who =
      "ZUNK-SPOOL 1\nFrom: Old Caller\nTo: SYSOP\nDate: 2026-12-30\nTime: 23:10:05\nNode: 2\n";
  struct Case {
    const char* Name;
    std::map<std::string, std::string> Files;
    std::string KeptFrom;   // empty: nothing kept
    std::string KeptText;
    std::string TempName;
    std::vector<std::string> After;
  };
  const std::string old = std::string(500, 'x') + "\r\nold text\r\n";
  const Case cases[] = {
      {"Feedback.Msg and its caller file", {{"Feedback.Msg", old}, {"FEEDBACK.WHO", who}}, "Old Caller", old,
       "Feedback.Msg", {}},
      {"another spelling", {{"feedback.msg", old}, {"Feedback.Who", who}}, "Old Caller", old, "Feedback.Msg", {}},
      {"a name of its own", {{"FEEDBK7.MSG", "seven\r\n"}, {"FEEDBK7.WHO", who}}, "Old Caller", "seven\r\n",
       "Feedback.Msg", {}},
      // An older door made no caller file: the text is kept all the same.
      {"no caller file", {{"Feedback.Msg", old}}, "", old, "Feedback.Msg", {}},
      {"posted already", {{"Feedback.Msg", old}, {"FEEDBACK.WHO", who + "Message: 12\n"}}, "-", "",
       "Feedback.Msg", {}},
      {"nothing typed yet", {{"Feedback.Msg", ""}, {"FEEDBACK.WHO", who}}, "-", "", "Feedback.Msg", {}},
      {"a caller file alone", {{"FEEDBACK.WHO", who}}, "-", "", "Feedback.Msg", {}},
      // Empty and no caller file: a door between its first two steps. Left.
      {"empty, no caller file", {{"Feedback.Msg", ""}}, "-", "", "FEEDBK1.MSG", {"Feedback.Msg"}},
      // Far larger than any text the door writes: not the door's, not read.
      {"larger than any text", {{"Feedback.Msg", std::string((2u << 20) + 1, 'x')}, {"FEEDBACK.WHO", who}}, "-",
       "", "FEEDBK1.MSG", {"FEEDBACK.WHO", "Feedback.Msg"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    RunOptions options;
    options.Files = c.Files;
    RunResult r = RunDoorProgram(DoorWords("C"), Script{}.Keys("Y").Line("new").Line("*"), options);
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.TempName, c.TempName);
    EXPECT_EQ(r.TempBytes, "new\r\n");
    EXPECT_EQ(r.FilesAfter, c.After);
    // Without a host this run's own save is not saved, so its text is kept too.
    std::vector<KeptFeedback> kept;
    for (const std::string& file : r.Kept) {
      KeptFeedback k;
      std::string error;
      if (file.find("\nFrom: \n") != std::string::npos) {
        // A caller nobody knows: kept for the sysop to fill in, refused as it stands.
        EXPECT_FALSE(ParseKept(file, k, error)) << file;
        EXPECT_EQ(error, "its From line is empty");
        k.Text = file.substr(file.find("\n\n") + 2);
      } else {
        EXPECT_TRUE(ParseKept(file, k, error)) << error << "\n" << file;
      }
      if (k.From != "John Q Public") kept.push_back(k);
    }
    if (c.KeptFrom == "-") {
      EXPECT_TRUE(kept.empty());
      continue;
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].From, c.KeptFrom);
    EXPECT_EQ(kept[0].Text, c.KeptText);
    if (!c.KeptFrom.empty()) {
      EXPECT_EQ(kept[0].Date.Year, 2026);
      EXPECT_EQ(kept[0].Time.Hour, 23);
      EXPECT_EQ(kept[0].Node, 2);
    }
  }
}

// A name that is taken by anything but a file of a door (a planted link to
// a file of the BBS's user, a dangling link, a FIFO, a folder) is never
// opened: the door writes to a name of its own, and the link's target and
// the FIFO stay as they were.
TEST(TempFile, ANamePlantedByOthersIsNeverOpened) {
  static std::string target;
  struct Case {
    const char* Name;
    void (*Plant)(const std::string& folder);
    std::string TempName;
  };
  const Case cases[] = {
      {"link to a private file", [](const std::string&) {
         ASSERT_EQ(symlink(target.c_str(), "Feedback.Msg"), 0);
       }, "FEEDBK1.MSG"},
      {"dangling link", [](const std::string&) {
         ASSERT_EQ(symlink("/nonexistent/secret", "Feedback.Msg"), 0);
       }, "FEEDBK1.MSG"},
      {"FIFO", [](const std::string&) { ASSERT_EQ(mkfifo("Feedback.Msg", 0666), 0); }, "FEEDBK1.MSG"},
      {"folder", [](const std::string&) { ASSERT_EQ(mkdir("Feedback.Msg", 0700), 0); }, "FEEDBK1.MSG"},
      // A caller file without its temporary file is cleared away: the link
      // goes, never its target.
      {"link as the caller file", [](const std::string&) {
         ASSERT_EQ(symlink(target.c_str(), "FEEDBK1.WHO"), 0);
         ASSERT_EQ(mkdir("Feedback.Msg", 0700), 0);
       }, "FEEDBK1.MSG"},
  };
  test::TempFolder outside;
  target = outside.Path + "/secret";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    test::WriteWholeFile(target, "the BBS user's own\n");
    chmod(target.c_str(), 0600);
    RunOptions options;
    options.Prepare = c.Plant;
    RunResult r = RunDoorProgram(DoorWords("C"), Script{}.Keys("Y").Line("caller's text").Line("*"), options);
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.TempName, c.TempName);
    EXPECT_EQ(r.TempBytes, "caller's text\r\n");
    EXPECT_EQ(test::ReadWholeFile(target), "the BBS user's own\n");
    ASSERT_EQ(r.Kept.size(), 1u);   // no host: not saved, so kept
    EXPECT_NE(r.Kept[0].find("\n\ncaller's text\r\n"), std::string::npos);
    EXPECT_NE(std::find(r.FilesAfter.begin(), r.FilesAfter.end(), "Feedback.Msg"), r.FilesAfter.end());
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
