// The host under a DOS emulator shares the files with the door: the
// emulator takes the DOS programs' region locks as classic fcntl locks,
// the door takes open-file-description locks. On Linux the two kinds
// exclude each other on the same bytes, whichever side holds them.
#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/proc_locks.h"
#include "platform/platform.h"
#include "platform/program.h"
#include "tests/tools/host_fixture.h"
#include "tools/zunkmb.h"

namespace zunk::testing {
namespace {

using Clock = std::chrono::steady_clock;

// A classic lock, as an emulator takes it for a DOS program's lock call:
// F_SETLK, owned by the process; the 12 header bytes unless told otherwise.
int ClassicLock(int fd, short type, off_t start = 0, off_t length = 12) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;
  return fcntl(fd, F_SETLK, &fl) == 0 ? 0 : errno;
}

// A child that holds the classic lock on the file's header until it reads a
// byte from its pipe (or the pipe closes); returns its pid and the pipe.
pid_t HoldClassicLock(const std::string& path, int* release) {
  int locked[2], go[2];
  // Close-on-exec: the posting started later must not keep the pipe open.
  if (pipe2(locked, O_CLOEXEC) != 0 || pipe2(go, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(locked[0]);
    close(go[1]);
    int fd = open(path.c_str(), O_RDWR);
    char ok = (fd >= 0 && ClassicLock(fd, F_WRLCK) == 0) ? 'L' : 'F';
    if (write(locked[1], &ok, 1) != 1) _exit(2);
    char byte;
    (void)!read(go[0], &byte, 1);
    _exit(0);   // the lock goes with the process
  }
  close(locked[1]);
  close(go[0]);
  char ok = 0;
  EXPECT_EQ(read(locked[0], &ok, 1), 1);
  EXPECT_EQ(ok, 'L') << "the classic lock could not be had";
  close(locked[0]);
  *release = go[1];
  return pid;
}

pid_t Spawn(const std::string& script, const std::vector<std::pair<std::string, std::string>>& env,
            const std::string& dir) {
  pid_t pid = fork();
  if (pid == 0) {
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// 0 while the child runs; its exit code + 1 once it has ended.
int Poll(pid_t pid) {
  int status = 0;
  pid_t r = waitpid(pid, &status, WNOHANG);
  if (r == 0) return 0;
  return (WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) + 1;
}

int Wait(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A classic locker on the header of MAIL.HDR holds up a posting of the
// door and of zunkmb post until it lets go; then the posting completes.
TEST(ClassicLocks, AClassicHolderMakesThePostingWait) {
  struct Case {
    const char* Name;
    std::string Script;
    std::string Expect;   // in the MAIL base's message 1
  };
  const Case cases[] = {
      {"the door", "printf 'YPosted after the emulator let go.\\r*\\r' | exec \"$ZUNK\" Emu_Caller C 10 0 N SYSOP",
       "Posted after the emulator let go."},
      {"zunkmb post", "printf 'From the tool.\\n' | exec \"$ZUNKMB\" post \"$BASE\" --from T --to SYSOP --subject S",
       "From the tool."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TestHost host = MakeTestHost({"--nodes", "2"});   // multinode: every change is locked
    int release = -1;
    pid_t holder = HoldClassicLock(host.Base + ".HDR", &release);
    ASSERT_GT(holder, 0);
    pid_t poster = Spawn(c.Script,
                         {{"ZUNK", BinaryPath("zunk")}, {"ZUNKMB", BinaryPath("zunkmb")}, {"BASE", host.Base},
                          {"ZUNK_DRIVE_C", host.DriveC}, {"ZUNK_LOG", "off"}},
                         host.HostDir);
    // The posting waits on the lock: the kernel lists its request blocked
    // on the file (for at most 10 s, far beyond any posting's time).
    struct stat st;
    ASSERT_EQ(stat((host.Base + ".HDR").c_str(), &st), 0);
    bool blocked = false;
    for (const auto until = Clock::now() + std::chrono::seconds(10); !blocked && Clock::now() < until;) {
      blocked = test::WaiterBlockedOn(st.st_ino);
      if (!blocked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(blocked) << "the posting never waited on the header's lock";
    EXPECT_EQ(Poll(poster), 0) << "the posting did not wait for the classic lock";
    EXPECT_TRUE(ListedNumbers(Zunkmb({"list", host.Base}).Out).empty());
    const auto released = Clock::now();
    EXPECT_EQ(write(release, "x", 1), 1);
    close(release);
    EXPECT_EQ(Wait(holder), 0);
    EXPECT_EQ(Wait(poster), 0);
    EXPECT_LT(Clock::now() - released, std::chrono::seconds(10));
    RunResult read = Zunkmb({"read", host.Base, "1"});
    EXPECT_NE(read.Out.find(c.Expect), std::string::npos) << read.Out << read.Err;
    EXPECT_EQ(Zunkmb({"check", host.Base}).Status, 0);
  }
}

// While the door's kind of lock holds the header, a classic locker fails at
// once, and gets the lock once it is given up.
TEST(ClassicLocks, OurLockMakesAClassicLockerFail) {
  TestHost host = MakeTestHost({"--nodes", "2"});
  const std::string hdr = host.Base + ".HDR";
  // Our side: the platform's region lock of the 12 header bytes, the call
  // behind every header lock of the door and the tool.
  int ours = -1;
  ASSERT_EQ(Platform().OpenFile(hdr.c_str(), &ours), StatusOk);
  ASSERT_EQ(Platform().LockRegion(ours, true, 0, 12), StatusOk);

  auto classic_try = [&](short type) {
    int result[2];
    EXPECT_EQ(pipe(result), 0);
    pid_t pid = fork();
    if (pid == 0) {
      int fd = open(hdr.c_str(), O_RDWR);
      int err = fd < 0 ? -1 : ClassicLock(fd, type);
      (void)!write(result[1], &err, sizeof err);
      _exit(0);
    }
    close(result[1]);
    int err = -2;
    EXPECT_EQ(read(result[0], &err, sizeof err), static_cast<ssize_t>(sizeof err));
    close(result[0]);
    Wait(pid);
    return err;
  };
  for (short type : {short{F_WRLCK}, short{F_RDLCK}}) {
    SCOPED_TRACE(type == F_WRLCK ? "write lock" : "read lock");
    const int err = classic_try(type);
    EXPECT_TRUE(err == EAGAIN || err == EACCES) << "classic lock result " << err;
  }
  // Bytes outside the header are free: only the header is locked.
  {
    int fd = open(hdr.c_str(), O_RDWR);
    pid_t pid = fork();
    if (pid == 0) _exit(ClassicLock(fd, F_WRLCK, 12, 4) == 0 ? 0 : 1);
    EXPECT_EQ(Wait(pid), 0);
    close(fd);
  }
  ASSERT_EQ(Platform().LockRegion(ours, false, 0, 12), StatusOk);
  EXPECT_EQ(classic_try(F_WRLCK), 0);
  Platform().CloseFile(ours);
}

// The tool's clock run fast: a tick at every reading, each wait on the
// region between two attempts a real wait of a millisecond on the real lock,
// so that the 46 attempts of a lock take a fraction of a second.
uint32_t fast_ticks = 0;
int error_pipe = -1;
uint32_t FastTicks(bool* midnight) {
  *midnight = false;
  return ++fast_ticks;
}
int64_t FastTickSpan(int) { return 1000; }
void NoSleep(int) {}
void ErrorToPipe(const void* data, std::size_t size) { (void)!write(error_pipe, data, size); }

// zunkmb with its arguments, run as a whole program in a child process on the
// fast clock: its exit code and standard error.
RunResult ZunkmbOnFastClock(std::vector<std::string> args) {
  int err[2];
  EXPECT_EQ(pipe(err), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(err[0]);
    error_pipe = err[1];
    PlatformOps ops = Platform();
    ops.BiosTicks = FastTicks;
    ops.MicrosToClockChange = FastTickSpan;
    ops.SleepUntilClockChange = NoSleep;
    ops.ErrorWrite = ErrorToPipe;
    ScopedPlatform guard(ops);
    args.insert(args.begin(), "zunkmb");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    _exit(RunProgram(ZunkmbMain, static_cast<int>(args.size()), argv.data()));
  }
  close(err[1]);
  RunResult r;
  char buffer[4096];
  for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;) r.Err.append(buffer, static_cast<std::size_t>(n));
  close(err[0]);
  r.Status = Wait(pid);
  return r;
}

// A header held past the lock's bound: the tool says the base is locked by
// another node, not that its file cannot be opened.
TEST(ClassicLocks, AHeaderHeldPastTheBoundIsNamedLocked) {
  TestHost host = MakeTestHost();
  int release = -1;
  pid_t holder = HoldClassicLock(host.Base + ".HDR", &release);
  ASSERT_GT(holder, 0);
  const RunResult check = ZunkmbOnFastClock({"check", host.Base});
  EXPECT_EQ(write(release, "x", 1), 1);
  close(release);
  EXPECT_EQ(Wait(holder), 0);
  EXPECT_EQ(check.Status, 2) << check.Err;
  EXPECT_NE(check.Err.find("MAIL.HDR: the base is locked by another node"), std::string::npos) << check.Err;
}

}  // namespace
}  // namespace zunk::testing
