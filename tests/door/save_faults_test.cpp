// The caller's text against every fault of a save: the whole door, from the
// "*" that saves, with one file call of the save made to fail with EIO or a
// full disk, or the process killed at it (a real child process, SIGKILL),
// for every call in turn. For each row: what the caller saw, the exit code,
// the log line, the base, and where the text is (the base, the spool, or the
// spool once the next run has met the killed run's leftover); never nowhere.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "common/call_tap.h"
#include "door/door.h"
#include "door/door_host.h"
#include "door/door_internal.h"
#include "msgbase/kept.h"

namespace zunk::hosttest {
namespace {

namespace fs = std::filesystem;

struct KeyScript {
  std::string Bytes;
  std::size_t Pos = 0;
};
KeyScript Keys;

enum class Fault : uint8_t { None, Eio, DiskFull, Kill };
const char* FaultName(Fault f) {
  return f == Fault::Eio ? "EIO" : f == Fault::DiskFull ? "ENOSPC" : f == Fault::Kill ? "SIGKILL" : "none";
}

// Which call of the save fails, counted from the key that saves.
struct Plan {
  Fault Kind = Fault::None;
  int At = 0;
  bool Saving = false;
  int Calls = 0;
};
Plan plan;

int ScriptRead(uint8_t* buffer, std::size_t size, int) {
  if (Keys.Pos >= Keys.Bytes.size() || size == 0) return TermHangUp;
  buffer[0] = static_cast<uint8_t>(Keys.Bytes[Keys.Pos++]);
  if (Keys.Pos == Keys.Bytes.size()) plan.Saving = true;   // the Enter after "*"
  return 1;
}

// The calls of the save without a fault, named, for the rows' traces.
std::vector<std::string> saveCalls;

std::string CallName(const test::TappedCall& call) {
  static const char* const kNames[] = {
      "open", "create", "create new", "read", "read part", "write", "size", "truncate",
      "close", "find", "delete", "make folder", "full path", "lock", "lock within",
      "lock whole", "query lock", "commit", "duplicate", "file system", "refresh",
      "list folder", "append", "read whole", "open for reading", "claim", "rename", "link target",
      "sync folder", "commit several"};
  static_assert(sizeof kNames / sizeof kNames[0] == test::FileCallKinds);
  std::string name = kNames[static_cast<int>(call.Kind)];
  if (call.Name != nullptr) name += std::string(" ") + call.Name;
  return name;
}

Status FaultAt(const test::TappedCall& call) {
  if (!plan.Saving) return StatusOk;
  if (plan.Kind == Fault::None) saveCalls.push_back(CallName(call));
  if (++plan.Calls != plan.At) return StatusOk;
  switch (plan.Kind) {
    case Fault::Eio:
      return StatusGeneralFailure;
    case Fault::DiskFull:
      return StatusShortWrite;
    case Fault::Kill:
      kill(getpid(), SIGKILL);
      return StatusOk;
    case Fault::None:
      break;
  }
  return StatusOk;
}

int RunDoorWith(const std::string& keys) {
  Keys = KeyScript{keys, 0};
  PlatformOps ops = Platform();
  ops.TermRead = ScriptRead;
  ScopedPlatform scripted(ops);
  std::vector<std::string> words = {"ZUNK", "John_Q_Public", "C", "10", "0", "Y", "SYSOP", "99"};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return RunProgram(DoorMain, static_cast<int>(words.size()), argv.data());
}

const std::vector<std::string> kTyped = {"Dear sysop,", "the second line."};

std::string TypedLines() {
  std::string bytes;
  for (const std::string& line : kTyped) bytes += line + "\r\n";
  return bytes;
}

std::vector<std::string> PostedLines() {
  std::vector<std::string> lines = kTyped;
  lines.insert(lines.end(), {"", "", ""});
  for (const char* line : BragLines) lines.push_back(line);
  return lines;
}

// What one row of the table found.
struct Row {
  int Exit = -1;
  bool ShownSaved = false;
  bool ShownAborted = false;
  bool FileErrorShown = false;   // "FILE ERROR": counted, so not saved, by the rules
  int InBase = 0;                // messages holding the text
  int Kept = 0;                  // kept files holding the text
  int KeptMarked = 0;            // of them, those that say they were stored
  bool Leftover = false;         // a temporary file still in the door's folder
  std::string Outcome;           // of the log's last door line
  bool Killed = false;
};

std::string LastDoorLine(const std::string& log) {
  std::string last;
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    if (line.find(" zunk ") != std::string::npos) last = line;
    start = end + 1;
  }
  return last;
}

std::string Field(const std::string& line, const std::string& key) {
  const std::size_t at = line.find(" " + key + "=");
  if (at == std::string::npos) return {};
  const std::size_t from = at + key.size() + 2;
  return line.substr(from, line.find(' ', from) - from);
}

class SaveFaultsTest : public DoorHostTest {
 protected:
  void SetUp() override {
    DoorHostTest::SetUp();
    log_ = std::make_unique<ScopedEnv>("ZUNK_LOG", (root_ + "/sysop.log").c_str());
    spool_ = std::make_unique<ScopedEnv>("ZUNK_SPOOL", (root_ + "/spool").c_str());
  }
  void TearDown() override {
    spool_.reset();
    log_.reset();
    DoorHostTest::TearDown();
  }

  // One run of the door with the fault, then the next caller's save in the
  // same folder, which meets what the first run left (a leftover, a journal).
  Row RunRow(const HostInstall& install, Fault kind, int at, int* calls) {
    Row row;
    plan = Plan{kind, at, false, 0};
    Seam.PauseRows.clear();
    const std::string keys = "Y" + kTyped[0] + "\r" + kTyped[1] + "\r*\r";
    if (kind == Fault::Kill) {
      std::fflush(nullptr);
      const pid_t child = fork();
      if (child == 0) {
        test::ScopedCallTap tap({.Before = FaultAt});
        _exit(RunDoorWith(keys));
      }
      int status = 0;
      waitpid(child, &status, 0);
      row.Killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
      row.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    } else {
      {
        test::ScopedCallTap tap({.Before = FaultAt});
        row.Exit = RunDoorWith(keys);
      }
      if (calls != nullptr) *calls = plan.Calls;
      for (const std::string& shown : Seam.PauseRows) {
        row.ShownSaved = row.ShownSaved || shown.find("Message Has Been Saved.") != std::string::npos;
        row.ShownAborted = row.ShownAborted || shown.find("Message Aborted!") != std::string::npos;
      }
      for (const std::string& report : NotedReports())
        row.FileErrorShown = row.FileErrorShown || report == "FILE ERROR -- CONTACT SYSOP!";
      row.Outcome = Field(LastDoorLine(ReadWholeFile(root_ + "/sysop.log")), "outcome");
    }
    plan = Plan{};
    const int next = RunDoorWith("YThe next caller.\r*\r");
    EXPECT_EQ(next, 0) << "the next caller's run";
    int others = 0;
    for (const PostedMessage& m : ReadBase(install.MailBase).Messages)
      if (m.Lines.size() > 0 && m.Lines[0] == "The next caller.") ++others;
    EXPECT_EQ(others, 1) << "the next caller's message";
    for (const PostedMessage& m : ReadBase(install.MailBase).Messages)
      if (m.Lines == PostedLines()) ++row.InBase;
    if (fs::exists(root_ + "/spool")) {
      for (const auto& entry : fs::directory_iterator(root_ + "/spool")) {
        KeptFeedback kept;
        std::string error;
        EXPECT_TRUE(ParseKept(ReadWholeFile(entry.path().string()), kept, error)) << error;
        EXPECT_EQ(kept.From, "John Q Public");
        // The caller's lines whole; the brag line after them is the door's.
        if (kept.Text.compare(0, TypedLines().size(), TypedLines()) != 0) continue;
        ++row.Kept;
        if (kept.Message != 0) ++row.KeptMarked;
      }
    }
    for (const auto& entry : fs::directory_iterator(install.HostDir)) {
      const std::string name = entry.path().filename().string();
      row.Leftover = row.Leftover || name.find(".MSG") != std::string::npos ||
                     name.find(".Msg") != std::string::npos;
    }
    return row;
  }

  std::unique_ptr<ScopedEnv> log_;
  std::unique_ptr<ScopedEnv> spool_;
};

TEST_F(SaveFaultsTest, EveryFaultOfTheSaveLeavesTheTextInTheBaseOrTheSpool) {
  for (const char* network : {"off", "on"}) {
    ScopedEnv mode("ZUNK_NETWORK", network);
    int calls = 0;
    saveCalls.clear();
    {
      SCOPED_TRACE("no fault");
      const HostInstall install = Make();
      EnterFolder(install.HostDir);
      const Row row = RunRow(install, Fault::None, 0, &calls);
      ASSERT_EQ(row.Exit, 0);
      ASSERT_TRUE(row.ShownSaved);
      ASSERT_EQ(row.InBase, 1);
      ASSERT_EQ(row.Kept, 0);
      ASSERT_GT(calls, 20);
    }
    std::map<std::string, int> counts;
    for (Fault kind : {Fault::Eio, Fault::DiskFull, Fault::Kill}) {
      for (int at = 1; at <= calls; ++at) {
        SCOPED_TRACE(std::string(FaultName(kind)) + " at call " + std::to_string(at) + " of " +
                     std::to_string(calls) + " (" + saveCalls[static_cast<std::size_t>(at - 1)] +
                     "), network mode " + network);
        fs::remove_all(root_ + "/spool");
        fs::remove(root_ + "/sysop.log");
        const HostInstall install = Make();
        EnterFolder(install.HostDir);
        const Row row = RunRow(install, kind, at, nullptr);
        ++counts["rows"];
        // Never nowhere, never twice, never left in the folder after a next run.
        const bool somewhere = row.InBase == 1 || row.Kept == 1;
        EXPECT_TRUE(somewhere) << "base " << row.InBase << ", kept " << row.Kept;
        EXPECT_LE(row.InBase, 1);
        EXPECT_LE(row.Kept, 1);
        EXPECT_FALSE(row.Leftover);
        if (!somewhere) ++counts["lost"];
        if (row.InBase > 1) ++counts["posted twice"];
        // Killed between the posting and the note of it in the caller file:
        // kept, and zunkmb post-spool finds it in the base (its own tests).
        if (row.InBase == 1 && row.Kept == 1 && row.KeptMarked == 0) {
          ++counts["kept unmarked though stored"];
          std::printf("kept unmarked though stored: %s at call %d (%s)\n", FaultName(kind), at,
                      saveCalls[static_cast<std::size_t>(at - 1)].c_str());
        }
        if (kind == Fault::Kill) {
          if (!row.Killed) ++counts["ran to its end"];
          continue;
        }
        // The caller was told the truth: saved only what is in the base; a
        // stored message is reported saved, unless a FILE ERROR was shown
        // first (which counts by the rules), and then its kept file says so.
        EXPECT_FALSE(row.ShownSaved && row.InBase == 0);
        if (row.ShownSaved && row.InBase == 0) ++counts["saved shown, not stored"];
        if (row.InBase == 1) {
          EXPECT_EQ(row.Exit, 0);
          if (row.FileErrorShown) {
            EXPECT_TRUE(row.ShownAborted);
            EXPECT_EQ(row.KeptMarked, 1);
            ++counts["stored after a FILE ERROR"];
          } else {
            EXPECT_TRUE(row.ShownSaved);
            if (row.Exit != 0 || !row.ShownSaved) ++counts["stored, reported as an error"];
          }
        } else {
          EXPECT_TRUE(row.ShownAborted || row.Exit != 0);
        }
        // The log's line agrees with the screen, when the log could be written.
        if (!row.Outcome.empty()) {
          EXPECT_EQ(row.Outcome == "saved", row.ShownSaved) << row.Outcome;
          if (row.Outcome != "saved") ++counts["not saved"];
        } else {
          ++counts["no log line"];
        }
      }
    }
    std::string summary;
    for (const auto& [what, n] : counts) summary += " " + what + "=" + std::to_string(n);
    std::printf("save faults, network mode %s, %d calls:%s\n", network, calls, summary.c_str());
    for (const char* bad : {"lost", "posted twice", "saved shown, not stored", "stored, reported as an error"})
      EXPECT_EQ(counts[bad], 0) << bad;
  }
}

}  // namespace
}  // namespace zunk::hosttest
