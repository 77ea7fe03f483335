// The pseudo-terminal sessions of the end-to-end tests.
#include "e2e/pty_session.h"

#ifdef ZUNK_HAVE_VTERM

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <utmp.h>

#include <cstdlib>
#include <cstring>

namespace zunk::testing {

// Setting the wall clock does not move this value, so the deadlines built on it hold; 2 s and
// 345678901 ns give 2345.
int64_t NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

namespace {

// The pipe is non-blocking, so this stops at end of file or as soon as nothing is queued, even if
// another process still holds the write end.
void ReadStderr(PtySession& s, int fd) {
  char buffer[512];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    s.Stderr.append(buffer, static_cast<std::size_t>(n));
  }
}

// With options 0 this blocks until the child ends; with WNOHANG it only looks. A child can be
// collected once, so Exited guards the stored Status.
void Reap(PtySession& s, int options) {
  if (s.Exited || s.Pid <= 0) return;
  int status = 0;
  pid_t r = waitpid(s.Pid, &status, options);
  if (r != s.Pid) return;
  s.Exited = true;
  // Exit code 3 gives 3; death by SIGKILL, signal 9, gives 137.
  s.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Reads what the master has within waitMs; false once the slave side is closed.
bool Pump(PtySession& s, int waitMs) {
  if (s.Master < 0) return false;
  struct pollfd p{s.Master, POLLIN, 0};
  int n = poll(&p, 1, waitMs);
  // Silence is not a closed line: a timeout counts as still open.
  if (n <= 0) return true;
  char buffer[4096];
  ssize_t got = read(s.Master, buffer, sizeof buffer);
  if (got <= 0) return false;   // EIO: no process holds the slave any more
  std::string bytes(buffer, static_cast<std::size_t>(got));
  s.Output += bytes;
  if (s.Vt) s.Vt->Feed(bytes);
  return true;
}

}  // namespace

PtySession::~PtySession() {
  if (Pid > 0 && !Exited) {
    kill(Pid, SIGKILL);
    Reap(*this, 0);
  }
  if (Master >= 0) close(Master);
  if (ErrRead >= 0) close(ErrRead);
}

bool PtyStart(PtySession& s, const std::vector<std::string>& argv, const PtyOptions& options,
              bool cp437) {
  s.Vt = std::make_unique<VtScreen>(cp437);
  int slave = -1;
  struct winsize size{};
  size.ws_row = ScreenRows;
  size.ws_col = ScreenColumns;
  if (openpty(&s.Master, &slave, nullptr, nullptr, &size) != 0) return false;
  // Taken before the fork, so the child cannot have changed the settings yet.
  tcgetattr(s.Master, &s.Before);
  if (!options.TypedAhead.empty()) {
    ssize_t w = write(s.Master, options.TypedAhead.data(), options.TypedAhead.size());
    (void)w;
  }
  int err[2];
  if (pipe2(err, O_CLOEXEC) != 0) return false;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  s.Pid = fork();
  if (s.Pid < 0) return false;
  if (s.Pid == 0) {
    close(s.Master);
    if (login_tty(slave) != 0) _exit(120);
    // Must follow login_tty, which puts the slave on descriptors 0, 1 and 2. The copy made here
    // lacks the close-on-exec flag and so survives execv.
    dup2(err[1], 2);
    if (!options.Dir.empty() && chdir(options.Dir.c_str()) != 0) _exit(121);
    if (options.RemoveDirFirst && rmdir(options.Dir.c_str()) != 0) _exit(122);
    // Cleared first, so Environment can set these again; TERM comes last and overrides any entry
    // there.
    for (const char* v : {"ZUNK_CHARSET", "ZUNK_IDLE_SECONDS", "ZUNK_ESC_MS", "SLBBS"}) unsetenv(v);
    for (const auto& [k, v] : options.Environment) setenv(k.c_str(), v.c_str(), 1);
    setenv("TERM", "xterm", 1);
    execv(args[0], args.data());
    _exit(127);
  }
  // While the parent held the slave open, reading the master would never report that the child's
  // side had closed.
  close(slave);
  close(err[1]);
  s.ErrRead = err[0];
  fcntl(s.ErrRead, F_SETFL, O_NONBLOCK);
  return true;
}

void PtyType(PtySession& s, const std::string& keys) {
  std::size_t done = 0;
  while (done < keys.size()) {
    ssize_t n = write(s.Master, keys.data() + done, keys.size() - done);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

// The condition is tested before the clock, so one that already holds succeeds even with a timeout
// of 0.
bool PtyWaitFor(PtySession& s, const std::function<bool()>& done, int timeoutMs) {
  int64_t deadline = NowMs() + timeoutMs;
  while (!done()) {
    if (NowMs() >= deadline) return false;
    if (!Pump(s, 20)) {
      Reap(s, 0);
      return done();
    }
  }
  return true;
}

// Output is pumped while waiting, because a child blocked on a full terminal queue could not reach
// its exit.
bool PtyWaitExit(PtySession& s, int timeoutMs) {
  int64_t deadline = NowMs() + timeoutMs;
  for (;;) {
    Reap(s, WNOHANG);
    if (s.Exited) break;
    if (NowMs() >= deadline) return false;
    if (!Pump(s, 10)) {
      // The slave is closed; the process is ending or already a zombie.
      struct timespec t{0, 2000000};
      // Pump now fails at once, so without this pause the loop would spin.
      nanosleep(&t, nullptr);
    }
  }
  // What the child wrote last is still in the master's queue.
  while (s.Master >= 0) {
    struct pollfd p{s.Master, POLLIN, 0};
    // Pump also returns true when nothing is there, so the poll is what ends this loop on an empty
    // queue.
    if (poll(&p, 1, 0) <= 0 || !Pump(s, 0)) break;
  }
  if (s.ErrRead >= 0) {
    ReadStderr(s, s.ErrRead);
    close(s.ErrRead);
    s.ErrRead = -1;
  }
  return true;
}

bool PtyRunning(PtySession& s) {
  Reap(s, WNOHANG);
  return !s.Exited;
}

struct termios PtySettings(const PtySession& s) {
  struct termios t{};
  tcgetattr(s.Master, &t);
  return t;
}

// The -1 makes Pump report a closed line and keeps the destructor from closing the descriptor
// again; the child is still there to be reaped.
void PtyHangUp(PtySession& s) {
  if (s.Master >= 0) close(s.Master);
  s.Master = -1;
}

// Of the control characters only VMIN and VTIME count; a changed interrupt key goes unnoticed.
bool SameSettings(const struct termios& a, const struct termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

}  // namespace zunk::testing

#endif  // ZUNK_HAVE_VTERM
