// The caller's terminal on Linux: standard input and output, which may be a
// terminal, a pipe or a socket. Raw mode when it is a terminal, the hang-up
// signals, and reads that wait without spinning and wake on a signal.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "platform/os/linux.h"

namespace zunk::linux_impl {
namespace {

constexpr int kHangUpSignals[] = {SIGHUP, SIGTERM, SIGINT, SIGQUIT};
constexpr int kSignalCount = sizeof(kHangUpSignals) / sizeof(kHangUpSignals[0]);

struct TerminalRecord {
  bool Raw = false;                 // saved holds the settings to restore
  struct termios Saved {};
  bool Handlers = false;            // our signal handlers are installed
  struct sigaction OldActions[kSignalCount] {};
  struct sigaction OldPipe {};
  int WakeRead = -1;                // self-pipe: a signal handler writes, poll wakes
  int WakeWrite = -1;
};

TerminalRecord terminal;
volatile sig_atomic_t signalled = 0;

void OnHangUpSignal(int) {
  int saved = errno;
  signalled = 1;
  if (terminal.WakeWrite >= 0) {
    char b = 1;
    ssize_t ignored = write(terminal.WakeWrite, &b, 1);
    (void)ignored;
  }
  errno = saved;
}

void OpenWakePipe() {
  if (terminal.WakeRead >= 0) return;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;   // then only the flag wakes a read
  terminal.WakeRead = fds[0];
  terminal.WakeWrite = fds[1];
}

void DrainWakePipe() {
  if (terminal.WakeRead < 0) return;
  char buffer[64];
  while (read(terminal.WakeRead, buffer, sizeof buffer) > 0) {
  }
}

void InstallHandlers() {
  if (terminal.Handlers) return;
  OpenWakePipe();
  DrainWakePipe();
  signalled = 0;
  struct sigaction action {};
  action.sa_handler = OnHangUpSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;   // no SA_RESTART: a blocked write must give up at once
  for (int i = 0; i < kSignalCount; ++i) sigaction(kHangUpSignals[i], &action, &terminal.OldActions[i]);
  // A caller gone from a pipe or socket shows as EPIPE, not as a killed process.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &terminal.OldPipe);
  terminal.Handlers = true;
}

void RemoveHandlers() {
  if (!terminal.Handlers) return;
  for (int i = 0; i < kSignalCount; ++i) sigaction(kHangUpSignals[i], &terminal.OldActions[i], nullptr);
  sigaction(SIGPIPE, &terminal.OldPipe, nullptr);
  terminal.Handlers = false;
}

int64_t NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits until fd is ready for the events or the time is up; a hang-up
// signal ends the wait. Returns 1 ready, 0 time up, -1 hang-up or error.
int WaitFor(int fd, short events, int timeoutMs) {
  int64_t deadline = timeoutMs >= 0 ? NowMs() + timeoutMs : -1;
  for (;;) {
    if (signalled) return -1;
    struct pollfd fds[2];
    fds[0].fd = fd;
    fds[0].events = events;
    fds[0].revents = 0;
    fds[1].fd = terminal.WakeRead;
    fds[1].events = POLLIN;
    fds[1].revents = 0;
    nfds_t count = terminal.WakeRead >= 0 ? 2 : 1;
    int wait = -1;
    if (deadline >= 0) {
      int64_t left = deadline - NowMs();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    int n = poll(fds, count, wait);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (signalled) return -1;
    if (n == 0) return 0;
    if (fds[0].revents & POLLNVAL) return -1;
    // POLLHUP and POLLERR are ready too: the read or write that follows
    // reports the end.
    if (fds[0].revents != 0) return 1;
  }
}

// After a hang-up signal nothing may wait on the caller's line any more,
// yet a terminal that is still there (SIGTERM from the host) must get its
// modes back: what the output queue takes at once is written, the rest is
// given up.
bool WriteWithoutWaiting(const char* p, std::size_t size) {
  int flags = fcntl(STDOUT_FILENO, F_GETFL);
  if (flags < 0) return false;
  bool switched = (flags & O_NONBLOCK) == 0;
  if (switched && fcntl(STDOUT_FILENO, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  while (size > 0) {
    ssize_t n = write(STDOUT_FILENO, p, size);
    if (n > 0) {
      p += n;
      size -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  if (switched) fcntl(STDOUT_FILENO, F_SETFL, flags);
  return size == 0;
}

}  // namespace

bool TermWrite(const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    if (signalled) return WriteWithoutWaiting(p, size);
    ssize_t n = write(STDOUT_FILENO, p, size);
    if (n > 0) {
      p += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Standard output left non-blocking by whoever started us.
      if (WaitFor(STDOUT_FILENO, POLLOUT, -1) < 0) return false;
      continue;
    }
    return false;   // EIO, EPIPE, ECONNRESET: the caller is gone
  }
  return true;
}

void ErrorWrite(const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(STDERR_FILENO, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

long InputRead(void* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = read(STDIN_FILENO, buffer, size);
    if (n >= 0) return static_cast<long>(n);
    if (errno != EINTR) return -1;
  }
}

bool IsTerminal(int stream) {
  return (stream == STDIN_FILENO || stream == STDOUT_FILENO || stream == STDERR_FILENO) &&
         isatty(stream) == 1;
}

int TermRead(uint8_t* buffer, std::size_t size, int timeoutMs) {
  for (;;) {
    int ready = WaitFor(STDIN_FILENO, POLLIN, timeoutMs);
    if (ready < 0) return TermHangUp;
    if (ready == 0) return TermTimeout;
    ssize_t n = read(STDIN_FILENO, buffer, size);
    if (n > 0) return static_cast<int>(n);
    if (n == 0) return TermHangUp;   // end of input
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
      if (signalled) return TermHangUp;
      continue;
    }
    return TermHangUp;
  }
}

void TermEnterRaw() {
  InstallHandlers();
  if (terminal.Raw || !isatty(STDIN_FILENO)) return;
  struct termios t;
  if (tcgetattr(STDIN_FILENO, &t) != 0) return;
  terminal.Saved = t;
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                      IXON | IXOFF);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  t.c_cflag |= CS8;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  // TCSANOW, not TCSAFLUSH: keys typed ahead of the door stay in the queue.
  if (tcsetattr(STDIN_FILENO, TCSANOW, &t) != 0) return;
  terminal.Raw = true;
}

void TermRestore() {
  if (terminal.Raw) {
    tcsetattr(STDIN_FILENO, TCSANOW, &terminal.Saved);
    terminal.Raw = false;
  }
  RemoveHandlers();
}

bool TermSignalled() { return signalled != 0; }

}  // namespace zunk::linux_impl

namespace zunk {

void ClaimStandardStreams() {
  // One question for the three: poll marks a number that is not open with
  // POLLNVAL, and with no events asked and no wait it reads nothing and
  // waits for nothing. Should poll itself fail, each is asked on its own.
  struct pollfd streams[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  const bool asked = poll(streams, 3, 0) >= 0;
  // The lowest free number is taken first, so the streams are claimed in
  // order and each open lands on the one that was closed.
  for (int fd = 0; fd <= 2; ++fd) {
    if (asked ? (streams[fd].revents & POLLNVAL) == 0 : fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int got;
    do {
      got = open("/dev/null", O_RDONLY);
    } while (got < 0 && errno == EINTR);
    if (got >= 0 && got != fd) close(got);   // cannot be: every number below fd is open
  }
}

}  // namespace zunk
