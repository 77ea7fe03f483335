// The real door in a pseudo-terminal, read by libvterm: the screens it draws
// equal the console model of the same key script run in this process; the
// terminal settings come back after every way out; hang-ups end it at once;
// hostile input never crashes it.
#include <gtest/gtest.h>

#ifdef ZUNK_HAVE_VTERM

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/fake_platform.h"
#include "common/temp_folder.h"
#include "door/door.h"
#include "e2e/pty_session.h"
#include "e2e/vterm_screen.h"
#include "platform/console/console.h"
#include "platform/platform.h"
#include "platform/program.h"
#include "msgbase/install.h"

namespace zunk {
namespace {

using testing::ModelScreen;
using testing::PtyOptions;
using testing::PtySession;

// Generous: the suite also runs under the sanitizers, in parallel.
constexpr int kScreenWaitMs = 15000;

// The last bytes of every run: colours to the terminal's own, autowrap on.
constexpr std::string_view kModesBack = "\x1b[0m\x1b[?7h";

// --- The same keys in this process -------------------------------------------

struct InProcess {
  std::vector<std::string> Chunks;   // an empty chunk: the read times out
  std::size_t Next = 0;
  std::map<std::string, std::string> Environment;
};
InProcess in_process;

int ScriptRead(uint8_t* buffer, std::size_t size, int) {
  if (in_process.Next >= in_process.Chunks.size()) return TermHangUp;
  const std::string& c = in_process.Chunks[in_process.Next++];
  if (c.empty()) return TermTimeout;
  std::size_t n = c.size() < size ? c.size() : size;
  std::copy(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(n), buffer);
  if (n < c.size()) in_process.Chunks.insert(in_process.Chunks.begin() + static_cast<std::ptrdiff_t>(in_process.Next), c.substr(n));
  return static_cast<int>(n);
}
bool ScriptEnv(const char* name, std::string* value) {
  auto it = in_process.Environment.find(name);
  if (it == in_process.Environment.end()) return false;
  *value = it->second;
  return true;
}
void NoSleep(uint32_t) {}

// Runs the door on the key chunks until they run out (a hang-up) and gives
// the model as the caller's terminal must show it at that moment.
ModelScreen RunInProcess(const std::vector<std::string>& words,
                         const std::vector<std::string>& chunks,
                         const std::map<std::string, std::string>& environment) {
  testing::TempFolder folder;
  char saved[4096];
  EXPECT_NE(getcwd(saved, sizeof saved), nullptr);
  EXPECT_EQ(chdir(folder.Path.c_str()), 0);
  in_process = InProcess{chunks, 0, environment};
  std::string sent;   // the door's output; the model is what this test reads
  ModelScreen shot;
  {
    test::ScopedFakePlatform guard({.Terminal = &sent}, [](PlatformOps& ops) {
      ops.TermRead = ScriptRead;
      ops.GetEnv = ScriptEnv;
      ops.SleepMs = NoSleep;
    });
    std::vector<std::string> args = {"zunk"};
    args.insert(args.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    RunProgram(DoorMain, static_cast<int>(args.size()), argv.data());
    shot = ModelScreen::Now();
  }
  EXPECT_EQ(chdir(saved), 0);
  return shot;
}

std::vector<std::string> Words(const std::string& mode) {
  return {"John_Q_Public", mode, "10", "0", "Y", "SYSOP", "99"};
}

std::map<std::string, std::string> CharsetEnvironment(bool utf8) {
  if (!utf8) return {};
  return {{"ZUNK_CHARSET", "utf8"}};
}

bool QuestionShown(const PtySession& s) {
  return s.Vt->RowText(1).find("Would you like to leave Feedback") != std::string::npos;
}

// Starts the door in a pty and waits for its question.
void StartDoor(PtySession& s, const std::vector<std::string>& words, const PtyOptions& options,
               bool utf8) {
  std::vector<std::string> argv = {testing::BinaryPath("zunk")};
  argv.insert(argv.end(), words.begin(), words.end());
  ASSERT_TRUE(testing::PtyStart(s, argv, options, !utf8));
  ASSERT_TRUE(testing::PtyWaitFor(s, [&] { return QuestionShown(s); }, kScreenWaitMs))
      << s.Output;
}

// Types the chunks; an empty one is a pause longer than the escape limit.
void TypeChunks(PtySession& s, const std::vector<std::string>& chunks) {
  for (const std::string& c : chunks) {
    if (c.empty()) {
      int64_t until = testing::NowMs() + 200;
      testing::PtyWaitFor(s, [&] { return testing::NowMs() >= until; }, 1000);
    } else {
      testing::PtyType(s, c);
    }
  }
}

struct Scenario {
  const char* Name;
  std::string Mode;
  std::vector<std::string> Keys;
};

std::vector<std::string> TenLinesAndMore() {
  std::vector<std::string> keys = {"\r"};
  for (int i = 1; i <= 12; ++i) keys.push_back("line " + std::to_string(i) + " of the feedback\r");
  keys.push_back("and the thirteenth");
  return keys;
}

std::vector<std::string> WrappedLine() {
  // A blank at position 60 of a line typed to its end: the word after it moves on.
  return {"\r", std::string(59, 'a') + " " + std::string(15, 'b')};
}

const std::vector<Scenario>& Scenarios() {
  static const std::vector<Scenario> scenarios = {
      {"question C", "C", {}},
      {"question C, right arrow", "C", {"\x1b[C"}},
      {"question M, left after right", "M", {"\x1bOC", "\x1b[D"}},
      {"question N", "N", {}},
      {"question of another mode", "c", {}},
      {"header C", "C", {"\r"}},
      {"header M", "M", {"\r"}},
      {"header N", "N", {"y"}},
      {"more than ten lines C", "C", TenLinesAndMore()},
      {"more than ten lines N", "N", [] {
         auto k = TenLinesAndMore();
         k[0] = "Y";
         return k;
       }()},
      {"wrapped line C", "C", WrappedLine()},
      {"escape menu C", "C", {"\r", "some text", "\x1b", ""}},
      {"backspace and delete C", "C", {"\r", "abcd\x7f\x08", "\x1b[3~", "x"}},
  };
  return scenarios;
}

TEST(DoorInTerminal, ScreensEqualTheModel) {
  for (bool utf8 : {false, true}) {
    for (const Scenario& sc : Scenarios()) {
      SCOPED_TRACE(std::string(sc.Name) + (utf8 ? " (utf8)" : " (cp437)"));
      ModelScreen model = RunInProcess(Words(sc.Mode), sc.Keys, CharsetEnvironment(utf8));
      testing::TempFolder folder;
      PtySession s;
      PtyOptions options;
      options.Dir = folder.Path;
      options.Environment = CharsetEnvironment(utf8);
      StartDoor(s, Words(sc.Mode), options, utf8);
      TypeChunks(s, sc.Keys);
      bool same = testing::PtyWaitFor(
          s, [&] { return testing::FirstDifference(*s.Vt, model).empty(); }, kScreenWaitMs);
      EXPECT_TRUE(same) << testing::FirstDifference(*s.Vt, model);
    }
  }
}

// --- Ways out ----------------------------------------------------------------

bool IsRaw(const struct termios& t) {
  return (t.c_lflag & (ICANON | ECHO | ISIG)) == 0 && (t.c_iflag & (ICRNL | IXON)) == 0;
}

TEST(DoorInTerminal, NormalEndRestoresTheTerminal) {
  testing::TempFolder folder;
  PtySession s;
  PtyOptions options;
  options.Dir = folder.Path;
  StartDoor(s, Words("C"), options, false);
  EXPECT_TRUE(IsRaw(testing::PtySettings(s)));
  // Ctrl-C, Ctrl-Z and Ctrl-\ are keys the question ignores, not signals.
  // The right arrow behind them shows, by " No " highlighted, that the door
  // has read them all and still runs.
  testing::PtyType(s, "\x03\x1a\x1c\x1b[C");
  EXPECT_TRUE(testing::PtyWaitFor(s, [&] { return s.Vt->Cell(55, 1).Background == 1; },
                                  kScreenWaitMs));
  EXPECT_TRUE(testing::PtyRunning(s));
  testing::PtyType(s, "n");
  ASSERT_TRUE(testing::PtyWaitExit(s, kScreenWaitMs));
  EXPECT_EQ(s.Status, 0);
  EXPECT_TRUE(testing::SameSettings(testing::PtySettings(s), s.Before));
  EXPECT_EQ(s.Stderr, "");
  // Autowrap and the colours are back for whatever runs next.
  EXPECT_TRUE(s.Output.ends_with(kModesBack));
}

// After the end the terminal keeps the door's last screen, with the cursor
// where the model left it: the last update goes out before the modes are reset.
TEST(DoorInTerminal, LastScreenStaysAfterTheEnd) {
  const std::vector<std::string> runs[] = {{"n"}, {"\r", "!\r"}, {"\r", "text", "\x1b", "", "AY"}};
  for (const std::vector<std::string>& keys : runs) {
    SCOPED_TRACE(keys.back());
    ModelScreen model = RunInProcess(Words("C"), keys, {});
    testing::TempFolder folder;
    PtySession s;
    PtyOptions options;
    options.Dir = folder.Path;
    StartDoor(s, Words("C"), options, false);
    TypeChunks(s, keys);
    ASSERT_TRUE(testing::PtyWaitExit(s, kScreenWaitMs));
    EXPECT_EQ(s.Status, 0);
    EXPECT_EQ(testing::FirstDifference(*s.Vt, model), "");
    EXPECT_TRUE(s.Output.ends_with(kModesBack));
  }
}

TEST(DoorInTerminal, KeysTypedAheadAreKept) {
  testing::TempFolder folder;
  PtySession s;
  PtyOptions options;
  options.Dir = folder.Path;
  options.TypedAhead = "n";
  std::vector<std::string> argv = {testing::BinaryPath("zunk")};
  for (const std::string& w : Words("N")) argv.push_back(w);
  ASSERT_TRUE(testing::PtyStart(s, argv, options, true));
  // The plain question is answered by the key already waiting.
  ASSERT_TRUE(testing::PtyWaitExit(s, kScreenWaitMs)) << s.Output;
  EXPECT_EQ(s.Status, 0);
  EXPECT_TRUE(testing::SameSettings(testing::PtySettings(s), s.Before));
}

TEST(DoorInTerminal, FatalStopRestoresTheTerminal) {
  // A folder that is gone: the temporary file cannot be made, a fatal stop.
  testing::TempFolder parent;
  std::string dir = parent.Path + "/gone";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  PtySession s;
  PtyOptions options;
  options.Dir = dir;
  options.RemoveDirFirst = true;
  StartDoor(s, Words("C"), options, false);
  testing::PtyType(s, "\r");
  ASSERT_TRUE(testing::PtyWaitExit(s, kScreenWaitMs));
  EXPECT_NE(s.Status, 0);
  bool shown = false;
  for (int y = 1; y <= ScreenRows; ++y) {
    std::string row = s.Vt->RowText(y);
    std::size_t at = row.find("Runtime error ");
    if (at != std::string::npos) {
      shown = true;
      EXPECT_EQ(std::atoi(row.c_str() + at + 14), s.Status) << row;
    }
  }
  EXPECT_TRUE(shown) << s.Output;
  EXPECT_TRUE(s.Output.ends_with(kModesBack));
  EXPECT_TRUE(testing::SameSettings(testing::PtySettings(s), s.Before));
  EXPECT_EQ(s.Stderr, "");
}

// A save into a host that fails, once with the trouble the posting survives
// and once with a stop: the caller's terminal shows the outcome on row 10 or
// the report line, and the exit code, the terminal settings and the modes
// come back as after every other end. The other troubles reach the same
// two ends and are each shown in process (tests/door/post_feedback_test.cpp).
TEST(DoorInTerminal, PostingTroublesReachTheTerminal) {
  struct Case {
    const char* Name;
    HostOptions Options;
    bool RemoveMemberFile;   // the MAIL base cannot be opened
    int Status;
    std::string Shown;       // in the bytes sent to the terminal
    std::string FinalRow10;  // the last screen's row 10; empty after a fatal stop
  };
  HostOptions nodeBeyondFile;
  nodeBeyondFile.NodeNumber = 5;
  const std::string aborted = std::string(32, ' ') + "Message Aborted!";
  const Case cases[] = {
      {"MAIL base not openable", {}, true, 0, "SUBBOARD ERROR -- CONTACT SYSOP!", aborted},
      {"node number past NODES.SL2", nodeBeyondFile, false, 2,
       "READ Error 100 on file C:\\BBS\\DATA\\NODES.SL2", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    testing::TempFolder folder;
    HostInstall install;
    std::string error;
    ASSERT_TRUE(MakeHost(folder.Path, c.Options, install, error)) << error;
    if (c.RemoveMemberFile) {
      ASSERT_EQ(unlink((install.MailBase + ".MBR").c_str()), 0);
    }
    PtyOptions options;
    options.Dir = install.HostDir;
    options.Environment = {{"ZUNK_DRIVE_C", install.DriveC}};
    PtySession s;
    StartDoor(s, Words("C"), options, false);
    TypeChunks(s, {"\r", "a line of feedback\r", "*\r"});
    ASSERT_TRUE(testing::PtyWaitExit(s, kScreenWaitMs));
    EXPECT_EQ(s.Status, c.Status);
    EXPECT_NE(s.Output.find(c.Shown), std::string::npos) << s.Output;
    if (!c.FinalRow10.empty()) {
      EXPECT_EQ(s.Vt->RowText(10), c.FinalRow10 + std::string(80 - c.FinalRow10.size(), ' '));
    }
    EXPECT_TRUE(testing::SameSettings(testing::PtySettings(s), s.Before));
    EXPECT_TRUE(s.Output.ends_with(kModesBack));
    EXPECT_EQ(s.Stderr, "");
  }
}

struct HangUpCase {
  const char* Name;
  std::vector<std::string> Keys;   // typed before the hang-up
  const char* Wait;                // text on the screen before it
  int Signal;                      // 0: the master is closed
};

TEST(DoorInTerminal, HangUpEndsAtOnce) {
  const HangUpCase cases[] = {
      {"line closed at the question", {}, "Would you like", 0},
      {"line closed while typing", {"\r", "half a line"}, "half a line", 0},
      {"SIGHUP at the question", {}, "Would you like", SIGHUP},
      {"SIGTERM while typing", {"\r", "half a line"}, "half a line", SIGTERM},
      {"SIGINT at the menu", {"\r", "x\x1b", ""}, "(C)ontinue", SIGINT},
      {"SIGQUIT at the question", {}, "Would you like", SIGQUIT},
      // The closing steps pause for three seconds; a hang-up cuts them short.
      {"SIGHUP in the closing pause", {"\r", "!\r"}, "Message Has Been Aborted!", SIGHUP},
  };
  for (const HangUpCase& c : cases) {
    SCOPED_TRACE(c.Name);
    testing::TempFolder folder;
    PtySession s;
    PtyOptions options;
    options.Dir = folder.Path;
    StartDoor(s, Words("C"), options, false);
    TypeChunks(s, c.Keys);
    auto shown = [&] {
      for (int y = 1; y <= ScreenRows; ++y) {
        if (s.Vt->RowText(y).find(c.Wait) != std::string::npos) return true;
      }
      return false;
    };
    ASSERT_TRUE(testing::PtyWaitFor(s, shown, kScreenWaitMs));
    int64_t start = testing::NowMs();
    if (c.Signal == 0) {
      testing::PtyHangUp(s);
    } else {
      kill(s.Pid, c.Signal);
    }
    ASSERT_TRUE(testing::PtyWaitExit(s, kScreenWaitMs));
    EXPECT_LT(testing::NowMs() - start, 1000);
    EXPECT_EQ(s.Status, 0);
    if (c.Signal != 0) {
      EXPECT_TRUE(testing::SameSettings(testing::PtySettings(s), s.Before));
      // The terminal is still there: its colours and autowrap come back too.
      EXPECT_TRUE(s.Output.ends_with(kModesBack)) << s.Output.substr(s.Output.size() - 40);
    }
    EXPECT_EQ(s.Stderr, "");
    // Nothing of the caller's text stays behind.
    EXPECT_EQ(access((folder.Path + "/Feedback.Msg").c_str(), F_OK), -1);
  }
}

// --- Hostile input -------------------------------------------------------------

// Runs the door with standard input from a pipe holding the bytes, output to
// another; returns the exit status (128 + signal when killed) or -1 on time-out.
int RunOnPipes(const std::vector<std::string>& words, const std::string& input,
               const std::string& dir, const std::map<std::string, std::string>& environment,
               std::string* err, bool outputClosed = false) {
  int in[2], out[2], errp[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(errp) != 0) return -2;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(errp[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], errp[0], errp[1]}) close(fd);
    if (chdir(dir.c_str()) != 0) _exit(121);
    for (const char* v : {"ZUNK_CHARSET", "ZUNK_IDLE_SECONDS", "ZUNK_ESC_MS"}) unsetenv(v);
    for (const auto& [k, v] : environment) setenv(k.c_str(), v.c_str(), 1);
    std::vector<std::string> args = {testing::BinaryPath("zunk")};
    args.insert(args.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(errp[1]);
  if (outputClosed) {
    close(out[0]);
    out[0] = open("/dev/null", O_RDONLY);
  }
  // The input is written by a child of its own, so that a door that stops
  // reading cannot stall the test on a full pipe.
  pid_t writer = fork();
  if (writer == 0) {
    close(out[0]);
    close(errp[0]);
    std::size_t done = 0;
    while (done < input.size()) {
      ssize_t n = write(in[1], input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  close(in[1]);
  int64_t deadline = testing::NowMs() + 60000;
  int status = 0;
  bool ended = false;
  char buffer[4096];
  while (!ended) {
    struct pollfd p[2] = {{out[0], POLLIN, 0}, {errp[0], POLLIN, 0}};
    poll(p, 2, 50);
    if (p[0].revents) {
      if (read(out[0], buffer, sizeof buffer) <= 0) p[0].fd = -1;
    }
    if (p[1].revents) {
      ssize_t n = read(errp[0], buffer, sizeof buffer);
      if (n > 0) err->append(buffer, static_cast<std::size_t>(n));
    }
    if (waitpid(pid, &status, WNOHANG) == pid) ended = true;
    if (!ended && testing::NowMs() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      kill(writer, SIGKILL);
      waitpid(writer, nullptr, 0);
      close(out[0]);
      close(errp[0]);
      return -1;
    }
  }
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);
  close(out[0]);
  close(errp[0]);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string HostileBytes(uint32_t seed, std::size_t length) {
  static const std::string pieces[] = {
      "\x1b[", "\x1b[1;", "\x1b[<0;1", "\x1b[M", "\x1bO", "\x1b[[", "\x1b", "\xff\xfa",
      "\xff\xfb", "\xff", "\r\n", "\r", "\t", "\x7f", "\x08", "\x1b[3~", "\x1b[99;99R",
      "\xe2\x95", "\xc3", std::string(1, '\0'), "\r" + std::string(1, '\0'), "*\r", "!\r",
  };
  std::mt19937 random(seed);
  std::string s = "Y";
  while (s.size() < length) {
    uint32_t r = static_cast<uint32_t>(random());
    if (r % 4 == 0) {
      s += pieces[(r >> 8) % (sizeof pieces / sizeof pieces[0])];
    } else {
      s.push_back(static_cast<char>(r >> 16));
    }
  }
  return s;
}

TEST(DoorOnPipes, HostileInputNeverCrashes) {
  testing::TempFolder folder;
  HostInstall install;
  std::string error;
  ASSERT_TRUE(MakeHost(folder.Path, HostOptions{}, install, error)) << error;
  // One run per character set, with colour and without; the bytes' many
  // other paths are the fuzz targets' work (fuzz/), not this real run's.
  for (bool utf8 : {false, true}) {
    const uint32_t seed = utf8 ? 2 : 1;
    SCOPED_TRACE(std::to_string(seed) + (utf8 ? " utf8" : " cp437"));
    std::map<std::string, std::string> env = CharsetEnvironment(utf8);
    env["ZUNK_DRIVE_C"] = install.DriveC;
    std::string err;
    int status = RunOnPipes(Words(seed % 2 ? "C" : "N"), HostileBytes(seed, 20000),
                            install.HostDir, env, &err);
    // Every way the bytes can lead ends with exit code 0 once input ends.
    EXPECT_EQ(status, 0);
    EXPECT_EQ(err, "");
  }
}

TEST(DoorOnPipes, EndOfInputEndsTheRun) {
  testing::TempFolder folder;
  std::string err;
  for (const char* input : {"", "Y", "Y\rhalf a line", "Y\rtext\x1b"}) {
    SCOPED_TRACE(input);
    EXPECT_EQ(RunOnPipes(Words("C"), input, folder.Path, {}, &err), 0);
    EXPECT_EQ(access((folder.Path + "/Feedback.Msg").c_str(), F_OK), -1);
  }
  EXPECT_EQ(err, "");
}

// A caller gone from the output side: the first write fails, which is a
// hang-up and not a death by SIGPIPE.
TEST(DoorOnPipes, ClosedOutputIsAHangUp) {
  testing::TempFolder folder;
  std::string err;
  EXPECT_EQ(RunOnPipes(Words("C"), "", folder.Path, {}, &err, true), 0);
  EXPECT_EQ(err, "");
}

// Processor time the process has used so far, in clock ticks; -1 unknown.
long CpuTicks(pid_t pid) {
  const std::string text = test::ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
  std::size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long utime = -1, stime = -1;
  // After the name: state is field 3, utime 14 and stime 15.
  for (int n = 3; n <= 15 && fields >> field; ++n) {
    if (n == 14) utime = std::atol(field.c_str());
    if (n == 15) stime = std::atol(field.c_str());
  }
  return utime < 0 || stime < 0 ? -1 : utime + stime;
}

// A door waiting for a key leaves the processor to the other nodes.
TEST(DoorInTerminal, WaitingForAKeyIsIdle) {
  testing::TempFolder folder;
  PtySession s;
  PtyOptions options;
  options.Dir = folder.Path;
  StartDoor(s, Words("C"), options, false);
  const long second = sysconf(_SC_CLK_TCK);
  for (const char* keys : {"", "\rhalf a line\x1b[A", "\x1b"}) {
    SCOPED_TRACE(keys);
    testing::PtyType(s, keys);
    long before = CpuTicks(s.Pid);
    ASSERT_GE(before, 0);
    int64_t until = testing::NowMs() + 1000;
    testing::PtyWaitFor(s, [&] { return testing::NowMs() >= until; }, 2000);
    ASSERT_TRUE(testing::PtyRunning(s));
    // A spinning wait takes a whole core; a tenth is left for the sanitizers.
    EXPECT_LT(CpuTicks(s.Pid) - before, second / 10);
  }
}

TEST(DoorInTerminal, IdleCallerIsHungUp) {
  testing::TempFolder folder;
  PtySession s;
  PtyOptions options;
  options.Dir = folder.Path;
  options.Environment = {{"ZUNK_IDLE_SECONDS", "1"}};
  StartDoor(s, Words("C"), options, false);
  testing::PtyType(s, "\rtyped, then nothing");
  ASSERT_TRUE(testing::PtyWaitExit(s, kScreenWaitMs));
  EXPECT_EQ(s.Status, 0);
  EXPECT_TRUE(testing::SameSettings(testing::PtySettings(s), s.Before));
  EXPECT_EQ(access((folder.Path + "/Feedback.Msg").c_str(), F_OK), -1);
}

// A refusal held by ZUNK_REFUSAL_SECONDS stays on the screen that long, and
// a key or a hang-up ends it at once; without the setting the door ends as
// soon as it is drawn.
TEST(DoorInTerminal, RefusalIsHeldUntilAKeyOrTheTime) {
  struct Case {
    const char* Name;
    std::vector<std::string> Words;
    const char* Seconds;   // nullptr: the setting not given
    int End;               // 0: the time runs out, 'k': a key, 'h': the line closed
    int64_t AtLeastMs;
    int64_t AtMostMs;
  };
  const std::vector<std::string> low = {"Low_Caller", "C", "5", "30", "N", "SYSOP"};
  const Case cases[] = {
      {"no setting: at once", low, nullptr, 0, 0, 1500},
      {"0: at once", {"Few", "C", "5"}, "0", 0, 0, 1500},
      {"held for its seconds", low, "2", 0, 1800, 4500},
      {"too few parameters, held", {"Few", "C"}, "2", 0, 1800, 4500},
      {"a key ends it", low, "30", 'k', 0, 1500},
      {"a hang-up ends it", low, "30", 'h', 0, 1500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    testing::TempFolder folder;
    PtySession s;
    PtyOptions options;
    options.Dir = folder.Path;
    if (c.Seconds != nullptr) options.Environment = {{"ZUNK_REFUSAL_SECONDS", c.Seconds}};
    std::vector<std::string> argv = {testing::BinaryPath("zunk")};
    argv.insert(argv.end(), c.Words.begin(), c.Words.end());
    const int64_t start = testing::NowMs();
    ASSERT_TRUE(testing::PtyStart(s, argv, options, true));
    ASSERT_TRUE(testing::PtyWaitFor(
        s, [&] { return s.Vt->RowText(1).find("<ERROR> -- Hmm..Seems") != std::string::npos; },
        kScreenWaitMs));
    const int64_t shown = testing::NowMs();
    if (c.End == 'k') testing::PtyType(s, "x");
    if (c.End == 'h') testing::PtyHangUp(s);
    ASSERT_TRUE(testing::PtyWaitExit(s, kScreenWaitMs));
    const int64_t took = testing::NowMs() - (c.End == 0 ? start : shown);
    EXPECT_GE(took, c.AtLeastMs);
    EXPECT_LE(took, c.AtMostMs);
    EXPECT_EQ(s.Status, 0);
    EXPECT_EQ(s.Stderr, "");
    if (c.End != 'h') {
      EXPECT_TRUE(testing::SameSettings(testing::PtySettings(s), s.Before));
    }
  }
}

}  // namespace
}  // namespace zunk

#endif  // ZUNK_HAVE_VTERM
