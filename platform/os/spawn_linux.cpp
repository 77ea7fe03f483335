// Programs the sysop names, run beside the door: without a shell, away from
// the caller's terminal, bounded in time, and never waited for on the
// caller's screen.
//
// The door forks a watcher, which leads a session of its own (so the
// caller's terminal, its hang-up and its signals never reach it) and forks
// the program in a process group of its own. The program's standard input
// is a pipe the watcher feeds, its standard output /dev/null, its standard
// error a pipe whose first bytes the watcher keeps. When the time limit
// passes the watcher kills the program's whole group. Then it writes one
// fixed-size report (how the program ended, what it said) into a pipe that
// the door reads when it is ready to, and exits.
//
// Between fork and exec only system calls run (no allocation, no locks):
// the tests run doors from several threads of one process, and a fork there
// copies another thread's held allocator lock. Everything the children need
// is made before the first fork.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/os/linux.h"

extern char** environ;

namespace zunk::linux_impl {
namespace {

constexpr std::size_t kSaidBytes = 240;

// The watcher's report, written whole with one write (below PIPE_BUF).
struct Report {
  int32_t Kind;      // a ProgramEndKind
  int32_t Value;     // exit code, signal number or errno
  int32_t SaidLength;
  char Said[kSaidBytes];
};
static_assert(sizeof(Report) < PIPE_BUF);

struct Run {
  pid_t Watcher = -1;
  int ReportFd = -1;
};
std::vector<Run> runs;

int64_t NowMs() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Closes every descriptor from first up (close_range, else one by one).
void CloseFrom(int first) {
#ifdef SYS_close_range
  if (syscall(SYS_close_range, static_cast<unsigned>(first), ~0u, 0u) == 0) return;
#endif
  struct rlimit limit;
  int top = 1024;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      limit.rlim_cur < 65536)
    top = static_cast<int>(limit.rlim_cur);
  for (int fd = first; fd < top; ++fd) close(fd);
}

bool Executable(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The program's file: a name with a '/' as it stands, any other along PATH.
Status FindProgram(const std::string& name, std::string* path) {
  if (name.find('/') != std::string::npos) {
    if (Executable(name)) {
      *path = name;
      return StatusOk;
    }
    return access(name.c_str(), F_OK) == 0 ? StatusAccessDenied : StatusFileNotFound;
  }
  const char* env = std::getenv("PATH");
  std::string folders = env != nullptr && *env != '\0' ? env : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  for (;;) {
    std::size_t end = folders.find(':', start);
    std::string folder = folders.substr(start, end == std::string::npos ? end : end - start);
    if (folder.empty()) folder = ".";
    std::string candidate = folder + "/" + name;
    if (Executable(candidate)) {
      *path = candidate;
      return StatusOk;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return StatusFileNotFound;
}

void WriteAll(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

[[noreturn]] void StartTheProgram(int in, int out, int err, int failed, const char* path,
                                  char* const* argv) {
  setpgid(0, 0);
  // The door ignores SIGPIPE and catches the hang-up signals; the program
  // starts with the defaults and nothing blocked.
  struct sigaction plain;
  std::memset(&plain, 0, sizeof plain);
  plain.sa_handler = SIG_DFL;
  for (int s : {SIGPIPE, SIGHUP, SIGTERM, SIGINT, SIGQUIT, SIGCHLD}) sigaction(s, &plain, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || dup2(failed, 3) < 0) _exit(127);
  fcntl(3, F_SETFD, FD_CLOEXEC);
  CloseFrom(4);
  execve(path, argv, environ);
  int error = errno;
  WriteAll(3, &error, sizeof error);
  _exit(127);
}

// The watcher: feeds the input, keeps the start of standard error, ends the
// program at the deadline, reports. Descriptor 3 is the report pipe.
[[noreturn]] void Watch(const char* path, char* const* argv, const char* input, std::size_t inputSize,
                        int64_t limitMs) {
  const int64_t deadline = NowMs() + limitMs;
  Report report;
  std::memset(&report, 0, sizeof report);
  report.Kind = static_cast<int32_t>(ProgramEndKind::NotStarted);
  int in[2], err[2], failed[2];
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0 || pipe2(in, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 ||
      pipe2(failed, O_CLOEXEC) != 0) {
    report.Value = errno;
    WriteAll(3, &report, sizeof report);
    _exit(0);
  }
  pid_t program = fork();
  if (program == 0) StartTheProgram(in[0], null, err[1], failed[1], path, argv);
  close(in[0]);
  close(err[1]);
  close(failed[1]);
  close(null);
  if (program < 0) {
    report.Value = errno;
    WriteAll(3, &report, sizeof report);
    _exit(0);
  }
  // An exec that failed says so through the close-on-exec pipe; one that
  // worked closes it unread.
  int error = 0;
  ssize_t got;
  do got = read(failed[0], &error, sizeof error);
  while (got < 0 && errno == EINTR);
  close(failed[0]);
  if (got == static_cast<ssize_t>(sizeof error)) {
    waitpid(program, nullptr, 0);
    report.Value = error;
    WriteAll(3, &report, sizeof report);
    _exit(0);
  }

  fcntl(in[1], F_SETFL, O_NONBLOCK);
  int inFd = in[1];
  int errFd = err[0];
  std::size_t sent = 0;
  if (inputSize == 0) {
    close(inFd);
    inFd = -1;
  }
  bool ended = false;
  int status = 0;
  bool late = false;
  while (!ended) {
    const pid_t w = waitpid(program, &status, WNOHANG);
    if (w == program) {
      ended = true;
      break;
    }
    const int64_t left = deadline - NowMs();
    if (left <= 0) {
      late = true;
      break;
    }
    struct pollfd fds[2];
    nfds_t count = 0;
    if (inFd >= 0) fds[count++] = {inFd, POLLOUT, 0};
    if (errFd >= 0) fds[count++] = {errFd, POLLIN, 0};
    // Once both pipes are done only the exit is awaited: look every 10 ms.
    const int wait = count == 0 || left < 10 ? static_cast<int>(left < 10 ? left : 10)
                                               : static_cast<int>(left < 50 ? left : 50);
    int ready = poll(count > 0 ? fds : nullptr, count, wait);
    if (ready <= 0) continue;
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == inFd) {
        ssize_t n = write(inFd, input + sent, inputSize - sent);
        if (n > 0) sent += static_cast<std::size_t>(n);
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || sent == inputSize) {
          close(inFd);   // all of it, or the program closed its end
          inFd = -1;
        }
      } else {
        char buffer[512];
        ssize_t n = read(errFd, buffer, sizeof buffer);
        if (n > 0) {
          std::size_t room = kSaidBytes - static_cast<std::size_t>(report.SaidLength);
          std::size_t take = static_cast<std::size_t>(n) < room ? static_cast<std::size_t>(n) : room;
          std::memcpy(report.Said + report.SaidLength, buffer, take);
          report.SaidLength += static_cast<int32_t>(take);
        } else if (n == 0 || errno != EINTR) {
          close(errFd);
          errFd = -1;
        }
      }
    }
  }
  if (late) {
    kill(-program, SIGKILL);
    kill(program, SIGKILL);
    waitpid(program, &status, 0);
    report.Kind = static_cast<int32_t>(ProgramEndKind::TimedOut);
    report.Value = static_cast<int32_t>(limitMs);
  } else if (WIFEXITED(status)) {
    report.Kind = static_cast<int32_t>(ProgramEndKind::Exited);
    report.Value = WEXITSTATUS(status);
  } else {
    report.Kind = static_cast<int32_t>(ProgramEndKind::Signalled);
    report.Value = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  WriteAll(3, &report, sizeof report);
  _exit(0);
}

}  // namespace

Status StartProgram(const std::vector<std::string>& words, const std::string& input, int64_t limitMs,
                    int* run) {
  *run = -1;
  if (words.empty()) return StatusFileNotFound;
  std::string path;
  Status found = FindProgram(words[0], &path);
  if (found != StatusOk) return found;
  std::vector<std::string> copies(words);
  std::vector<char*> argv;
  for (std::string& w : copies) argv.push_back(w.data());
  argv.push_back(nullptr);
  runs.reserve(runs.size() + 1);

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return StatusFromErrno(errno);
  pid_t watcher = fork();
  if (watcher < 0) {
    const int error = errno;
    close(report[0]);
    close(report[1]);
    return StatusFromErrno(error);
  }
  if (watcher == 0) {
    setsid();
    // Only the report pipe stays, as descriptor 3: the door's files and
    // their locks must not live on in the watcher, nor the caller's
    // terminal, which would keep the line open after the door has ended.
    if (dup2(report[1], 3) < 0) _exit(0);
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
    }
    CloseFrom(4);
    struct sigaction ignore;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, nullptr);
    struct sigaction plain;
    std::memset(&plain, 0, sizeof plain);
    plain.sa_handler = SIG_DFL;
    for (int s : {SIGHUP, SIGTERM, SIGINT, SIGQUIT, SIGCHLD}) sigaction(s, &plain, nullptr);
    Watch(path.c_str(), argv.data(), input.data(), input.size(), limitMs);
  }
  close(report[1]);
  runs.push_back({watcher, report[0]});
  *run = static_cast<int>(runs.size() - 1);
  return StatusOk;
}

Status FinishProgram(int run, int64_t waitMs, ProgramEnd* end) {
  *end = ProgramEnd{};
  if (run < 0 || static_cast<std::size_t>(run) >= runs.size() || runs[static_cast<std::size_t>(run)].ReportFd < 0)
    return StatusInvalidHandle;
  Run& r = runs[static_cast<std::size_t>(run)];
  const int64_t deadline = NowMs() + (waitMs > 0 ? waitMs : 0);
  char bytes[sizeof(Report)];
  std::size_t have = 0;
  while (have < sizeof bytes) {
    const int64_t left = deadline - NowMs();
    struct pollfd p = {r.ReportFd, POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(left > 0 ? left : 0));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    ssize_t n = read(r.ReportFd, bytes + have, sizeof bytes - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
  }
  close(r.ReportFd);
  r.ReportFd = -1;
  if (have < sizeof bytes) {
    // No word from the watcher in time. It is left to end the program at
    // its own deadline: killing it here would leave the program unbounded.
    waitpid(r.Watcher, nullptr, WNOHANG);
    end->Kind = ProgramEndKind::NoReport;
    return StatusOk;
  }
  waitpid(r.Watcher, nullptr, 0);   // it exits right after its report
  Report report;
  std::memcpy(&report, bytes, sizeof report);
  end->Kind = static_cast<ProgramEndKind>(report.Kind);
  end->Value = report.Value;
  const int32_t said = report.SaidLength < 0 ? 0 : report.SaidLength;
  end->Said.assign(report.Said, static_cast<std::size_t>(said) < kSaidBytes ? static_cast<std::size_t>(said)
                                                                           : kSaidBytes);
  return StatusOk;
}

}  // namespace zunk::linux_impl
