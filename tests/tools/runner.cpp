// Child processes for the tools tests: pipes, pseudo-terminals, time limits.
#include "tests/tools/runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zunk::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped at zero because poll takes a negative timeout as "wait forever". Less than a whole
// millisecond left also gives 0, which the callers read as the deadline having passed.
int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// What a child needs, made before the fork: tests start children from
// several threads at once, and a child of a threaded process may not
// allocate (another thread may have held the allocator's lock at the fork).
struct ChildPlan {
  std::vector<std::string> Strings;   // owns the texts behind Args and Env
  std::vector<char*> Args;
  std::vector<char*> Env;
  std::string Dir;
};

// Copies each inherited variable whose name is not being set, then appends the settings. The
// options come after extra, so a test's own value wins: with TERM=xterm in extra and TERM=vt100 in
// options.Env, the child gets only TERM=vt100.
ChildPlan PlanChild(const std::vector<std::string>& argv, const RunOptions& options,
                    const std::vector<std::pair<std::string, std::string>>& extra = {}) {
  ChildPlan plan;
  plan.Dir = options.Dir;
  std::vector<std::pair<std::string, std::string>> set = extra;
  set.insert(set.end(), options.Env.begin(), options.Env.end());
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [n, v] : set) replaced = replaced || n == name;
    if (!replaced) env.push_back(entry);
  }
  // The last setting of a name wins, as with setenv in turn.
  for (std::size_t i = 0; i < set.size(); ++i) {
    bool later = false;
    for (std::size_t j = i + 1; j < set.size(); ++j) later = later || set[j].first == set[i].first;
    if (!later) env.push_back(set[i].first + "=" + set[i].second);
  }
  plan.Strings = argv;
  const std::size_t argc = argv.size();
  plan.Strings.insert(plan.Strings.end(), env.begin(), env.end());
  // Pointers are taken only once Strings is complete, since a later insert could move the texts
  // and leave them dangling. The first argc entries are arguments, the rest environment. Moving
  // the plan keeps the pointers good; a copy would still point into the original's strings.
  for (std::size_t i = 0; i < plan.Strings.size(); ++i) {
    (i < argc ? plan.Args : plan.Env).push_back(plan.Strings[i].data());
  }
  // execve finds the end of both arrays by these null pointers.
  plan.Args.push_back(nullptr);
  plan.Env.push_back(nullptr);
  return plan;
}

// Only async-signal-safe calls from here to the exec.
[[noreturn]] void ExecChild(const ChildPlan& plan) {
  // A folder that cannot be entered shows up as status 126, a program that cannot be started as
  // 127. execve does not search PATH, so argv[0] has to be a path, and argv may not be empty.
  if (!plan.Dir.empty() && chdir(plan.Dir.c_str()) != 0) _exit(126);
  execve(plan.Args[0], plan.Args.data(), plan.Env.data());
  _exit(127);
}

// A child ended by SIGKILL (9) gives 137, so death by a signal stays apart from small exit codes.
int DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

RunResult Run(const std::vector<std::string>& argv, const RunOptions& options) {
  int in[2], out[2], err[2];
  // Close-on-exec, so that a child another thread starts meanwhile does not
  // keep these pipes open.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  const ChildPlan plan = PlanChild(argv, options);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // The copies made by dup2 do not carry close-on-exec, so 0, 1 and 2 survive the exec while the
    // pipe ends they came from do not.
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    ExecChild(plan);
  }
  // The parent must give up the child's ends: while it held a write end itself, reading the output
  // would never reach end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // A child may exit without reading its input. With SIGPIPE ignored the write then fails and ends
  // the feeding, instead of killing the test process. The setting holds for the whole process and
  // is not put back.
  signal(SIGPIPE, SIG_IGN);

  RunResult result;
  auto deadline = Clock::now() + std::chrono::milliseconds(options.TimeoutMs);
  std::size_t written = 0;
  int to_child = in[1];
  // With nothing to send, closing at once lets the child see end of file on its standard input.
  if (options.Input.empty()) {
    close(to_child);
    to_child = -1;
  }
  int from_out = out[0], from_err = err[0];
  // Runs until both outputs reach end of file; input still unsent does not keep it going. One poll
  // watches both outputs, so a child filling one pipe is not stuck while the other is waited on.
  while (from_out >= 0 || from_err >= 0) {
    pollfd fds[3];
    int n = 0;
    int out_slot = -1, err_slot = -1, in_slot = -1;
    // Closed descriptors are left out, so slots shift: once standard output is closed, standard
    // error takes slot 0. A slot of -1 means not polled this round.
    if (from_out >= 0) fds[out_slot = n++] = {from_out, POLLIN, 0};
    if (from_err >= 0) fds[err_slot = n++] = {from_err, POLLIN, 0};
    if (to_child >= 0) fds[in_slot = n++] = {to_child, POLLOUT, 0};
    int left = RemainingMs(deadline);
    if (left == 0) {
      result.TimedOut = true;
      break;
    }
    // After EINTR the revents are still the zeros set above, so no branch below runs and the next
    // round works out the time left afresh.
    if (poll(fds, static_cast<nfds_t>(n), left) < 0 && errno != EINTR) break;
    char buffer[65536];
    // A closed pipe may report POLLHUP without POLLIN. Reading anyway collects what is left, and
    // the read that returns 0 then closes it.
    if (out_slot >= 0 && (fds[out_slot].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t got = read(from_out, buffer, sizeof buffer);
      if (got > 0) result.Out.append(buffer, static_cast<std::size_t>(got));
      else { close(from_out); from_out = -1; }
    }
    if (err_slot >= 0 && (fds[err_slot].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t got = read(from_err, buffer, sizeof buffer);
      if (got > 0) result.Err.append(buffer, static_cast<std::size_t>(got));
      else { close(from_err); from_err = -1; }
    }
    if (in_slot >= 0 && (fds[in_slot].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t put = write(to_child, options.Input.data() + written, options.Input.size() - written);
      if (put > 0) written += static_cast<std::size_t>(put);
      // Closing after the last byte is what tells the child its input has ended.
      if (put <= 0 || written == options.Input.size()) { close(to_child); to_child = -1; }
    }
  }
  // The kill comes before waitpid, which would otherwise wait for a child that is still running.
  if (result.TimedOut) kill(pid, SIGKILL);
  for (int fd : {to_child, from_out, from_err})
    if (fd >= 0) close(fd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.Status = DecodeStatus(status);
  return result;
}

std::string StripEscapes(const std::string& raw) {
  std::string text;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\x1b') {
      text += raw[i];
      continue;
    }
    if (i + 1 < raw.size() && raw[i + 1] == '[') {
      // CSI: parameters and intermediates, then one final byte 0x40..0x7E.
      std::size_t j = i + 2;
      while (j < raw.size() && (static_cast<unsigned char>(raw[j]) < 0x40 || raw[j] > 0x7E)) ++j;
      // Leaves i on the final byte, and the loop's own step passes it: in ESC[1;31mHi, j stops at
      // the m and the next character kept is H. A sequence still unfinished at the end of raw adds
      // nothing.
      i = j;
    } else {
      ++i;   // a two-byte escape
    }
  }
  return text;
}

// Plays the steps in order, then keeps reading until the terminal closes or the time limit passes.
// One deadline covers the whole session, not each step.
PtyResult RunInPty(const std::vector<std::string>& argv, const RunOptions& options,
                   const std::vector<PtyStep>& steps) {
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  int master = -1;
  // Gives the child a terminal type even where the tests run without one; options.Env can override
  // it.
  const ChildPlan plan = PlanChild(argv, options, {{"TERM", "xterm"}});
  pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) ExecChild(plan);
  PtyResult result;
  std::string raw;
  auto deadline = Clock::now() + std::chrono::milliseconds(options.TimeoutMs);
  bool open = true;
  // Waits up to wait_ms and does at most one read. Running out of time leaves open as it was, so
  // the callers must check the deadline themselves.
  auto pump = [&](int wait_ms) {
    pollfd fd{master, POLLIN, 0};
    if (poll(&fd, 1, wait_ms) <= 0) return;
    char buffer[4096];
    ssize_t got = read(master, buffer, sizeof buffer);
    if (got > 0) raw.append(buffer, static_cast<std::size_t>(got));
    else if (got < 0 && errno == EINTR) return;
    else open = false;   // EIO once the child has closed its side
  };
  // An offset into the stripped text, which is rebuilt from all of raw each time. It stays valid
  // because a half-received escape sequence yields no text, so more output only lengthens the
  // result. Moving it past each match keeps one piece of output from satisfying two steps.
  std::size_t mark = 0;
  for (const PtyStep& step : steps) {
    for (;;) {
      std::string text = StripEscapes(raw);
      std::size_t at = text.find(step.Expect, mark);
      if (at != std::string::npos) {
        mark = at + step.Expect.size();
        break;
      }
      // Tested after the search, so output that arrived just before the terminal closed still
      // counts.
      if (!open || RemainingMs(deadline) == 0) {
        result.Failed = step.Expect;
        break;
      }
      pump(RemainingMs(deadline) < 100 ? RemainingMs(deadline) : 100);
    }
    // Later keys are not sent once a step has failed. A child still waiting for them is then read
    // until the deadline and killed, so TimedOut can be set along with Failed.
    if (!result.Failed.empty()) break;
    std::size_t put = 0;
    while (put < step.Keys.size()) {
      ssize_t n = write(master, step.Keys.data() + put, step.Keys.size() - put);
      if (n <= 0) break;
      put += static_cast<std::size_t>(n);
    }
  }
  while (open && RemainingMs(deadline) > 0) pump(RemainingMs(deadline) < 100 ? RemainingMs(deadline) : 100);
  // Still open here means the deadline passed before the child's side closed.
  if (open) {
    result.TimedOut = true;
    kill(pid, SIGKILL);
  }
  close(master);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.Status = DecodeStatus(status);
  result.Text = StripEscapes(raw);
  result.Raw = raw;
  return result;
}

}  // namespace zunk::testing
