// The caller's text against every fault of a save: the whole door, from the
// "*" that saves, with one file call of the save made to fail with EIO or a
// full disk, or the process killed at it (a real child process, SIGKILL),
// for every call in turn. For each row: what the caller saw, the exit code,
// the log line, the base, and where the text is (the base, the spool, or the
// spool once the next run has met the killed run's leftover); never nowhere.
// Then the save's date and time with the clock passing midnight at each of
// its readings, and with a year the host's headers cannot hold.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "common/call_tap.h"
#include "common/midnight_rig.h"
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

enum class Fault : uint8_t { None, Eio, DiskFull, Kill, HangUp };
const char* FaultName(Fault f) {
  switch (f) {
    case Fault::Eio: return "EIO";
    case Fault::DiskFull: return "ENOSPC";
    case Fault::Kill: return "SIGKILL";
    case Fault::HangUp: return "SIGHUP";
    case Fault::None: break;
  }
  return "none";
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
      "sync folder", "commit several", "open own", "file system of handle", "query held",
      "append existing", "query several"};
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
    case Fault::HangUp:
      // The caller hangs up here: the terminal is gone from now on, and the
      // next pause or write of the door meets the hang-up.
      Seam.CallerGone = true;
      return StatusOk;
    case Fault::None:
      break;
  }
  return StatusOk;
}

bool HungUp() { return Seam.CallerGone; }

int RunDoorWith(const std::string& keys) {
  Keys = KeyScript{keys, 0};
  Seam.CallerGone = false;
  PlatformOps ops = Platform();
  ops.TermRead = ScriptRead;
  ops.TermSignalled = HungUp;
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
    // The goals, printed with their zeros.
    std::map<std::string, int> counts = {
        {"lost", 0}, {"posted twice", 0}, {"saved shown, not stored", 0}, {"stored, reported as an error", 0}};
    for (Fault kind : {Fault::Eio, Fault::DiskFull, Fault::Kill, Fault::HangUp}) {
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
        if (kind == Fault::HangUp) {
          // Nobody to tell: the exit code is a hang-up's, and the log says
          // saved exactly when the message is in the base and was not
          // counted an error before.
          EXPECT_EQ(row.Exit, 0);
          if (row.InBase == 1 && row.Outcome != "saved") {
            EXPECT_EQ(row.KeptMarked, 1) << row.Outcome;
          }
          if (row.Outcome == "saved") {
            EXPECT_EQ(row.InBase, 1);
          }
          if (row.Outcome == "saved" && row.InBase == 0) ++counts["saved shown, not stored"];
          continue;
        }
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

// The door's date, time and log stamp across midnight: whichever reading of
// the clock midnight falls after, the message is dated the old day at 23:59
// or the new day at 00:00, never the old day at 00:00; the log the same.
TEST_F(SaveFaultsTest, TheSaveIsDatedByOneReadingOfTheClock) {
  const std::string keys = "YJust before midnight.\r*\r";
  PlatformOps ops = Platform();
  test::UseMidnightRig(ops);
  ScopedPlatform rig(ops);
  test::Midnight = test::MidnightRig{};
  test::Midnight.Before = 1 << 30;
  {
    const HostInstall install = Make();
    EnterFolder(install.HostDir);
    ASSERT_EQ(RunDoorWith(keys), 0);
  }
  const int readings = test::Midnight.Readings;
  ASSERT_GE(readings, 2);
  for (int before = 0; before <= readings; ++before) {
    SCOPED_TRACE("midnight after " + std::to_string(before) + " of " + std::to_string(readings) + " readings");
    fs::remove(root_ + "/sysop.log");
    const HostInstall install = Make();
    EnterFolder(install.HostDir);
    test::Midnight = test::MidnightRig{};
    test::Midnight.Before = before;
    ASSERT_EQ(RunDoorWith(keys), 0);
    const BaseContent base = ReadBase(install.MailBase);
    ASSERT_EQ(base.Messages.size(), 1u);
    const MessageHeader& h = base.Messages[0].Header;
    const bool oldDay = h.Date.Year == 26 && h.Date.Month == 12 && h.Date.Day == 31 && h.Time.Hour == 23 &&
                        h.Time.Minute == 59;
    const bool newDay = h.Date.Year == 27 && h.Date.Month == 1 && h.Date.Day == 1 && h.Time.Hour == 0 &&
                        h.Time.Minute == 0;
    EXPECT_TRUE(oldDay || newDay) << int{h.Date.Year} << "-" << int{h.Date.Month} << "-" << int{h.Date.Day}
                                  << " " << int{h.Time.Hour} << ":" << int{h.Time.Minute};
    const std::string stamp = LastDoorLine(ReadWholeFile(root_ + "/sysop.log")).substr(0, 19);
    EXPECT_TRUE(stamp == "2026-12-31T23:59:59" || stamp == "2027-01-01T00:00:00") << stamp;
  }
}

// A year the header's two digits would give as another (2080 would read as
// 1980) is refused: "DATE ERROR", not saved, the text kept with its cause.
TEST_F(SaveFaultsTest, AYearTheHostCannotStoreIsRefusedAndTheTextKept) {
  struct Case {
    const char* Name;
    ClockDate Old;
    ClockDate New;
    int Before;
    bool Saved;
  };
  const Case cases[] = {
      {"the last day the host can store", {2079, 12, 31}, {2079, 12, 31}, 1 << 30, true},
      {"the first day it cannot", {2079, 12, 31}, {2080, 1, 1}, 0, false},
      {"before 1980", {1979, 12, 31}, {1979, 12, 31}, 0, false},
  };
  PlatformOps ops = Platform();
  test::UseMidnightRig(ops);
  ScopedPlatform rig(ops);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(root_ + "/spool");
    fs::remove(root_ + "/sysop.log");
    const HostInstall install = Make();
    EnterFolder(install.HostDir);
    test::Midnight = test::MidnightRig{c.Old, c.New, c.Before, 0};
    Seam.PauseRows.clear();
    EXPECT_EQ(RunDoorWith("YDated far off.\r*\r"), 0);
    const std::string log = LastDoorLine(ReadWholeFile(root_ + "/sysop.log"));
    EXPECT_EQ(ReadBase(install.MailBase).Messages.size(), c.Saved ? 1u : 0u);
    if (c.Saved) {
      EXPECT_EQ(ReadBase(install.MailBase).Messages[0].Header.Date.Year, 79);
      EXPECT_EQ(Field(log, "outcome"), "saved");
      continue;
    }
    bool shown = false;
    for (const std::string& row : Seam.PauseRows) shown = shown || row.find("DATE ERROR -- CONTACT SYSOP!") != std::string::npos;
    EXPECT_TRUE(shown);
    EXPECT_EQ(Field(log, "outcome"), "not-saved");
    EXPECT_NE(log.find("reason=\"the year " + std::to_string(c.New.Year) +
                       " cannot be stored in a message header (1980 to 2079)\""),
              std::string::npos)
        << log;
    ASSERT_TRUE(fs::exists(root_ + "/spool"));
    int kept = 0;
    for (const auto& entry : fs::directory_iterator(root_ + "/spool")) {
      KeptFeedback k;
      std::string error;
      ASSERT_TRUE(ParseKept(ReadWholeFile(entry.path().string()), k, error)) << error;
      EXPECT_EQ(k.Text.substr(0, 16), "Dated far off.\r\n");
      EXPECT_EQ(k.Date.Year, c.New.Year);
      ++kept;
    }
    EXPECT_EQ(kept, 1);
  }
}

}  // namespace
}  // namespace zunk::hosttest
