// What the door costs on the caller's line, each figure beside a floor
// measured in the same run:
//   1. bytes sent per typed character while a caller types a message, beside
//      the one byte of the character itself (the least any echo can send);
//      the first character of a line, which changes the colour, separately;
//   2. the time from starting the door in a pseudo-terminal to its question
//      being on the screen, beside a process that only starts and exits
//      (this program run with --exit, which loads the same C++ runtime and
//      writes one byte), until that byte is on the terminal.
// Usage: bench_door [--runs N]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "door/door.h"
#include "platform/console/console.h"
#include "platform/platform.h"
#include "platform/program.h"
#include "figures.h"

namespace {

using namespace zunk;
using bench::Median;


double NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// ---------------------------------------------------------------------------
// 1. Bytes per typed character, in this process.

const char* const kProse =
    "Hello Sysop, I wanted to leave you some feedback about the board. The new file areas are "
    "great and I have been downloading the shareware games every evening since they went up. "
    "The only thing that bothers me is that the message bases take a long time to scan when "
    "there are many new messages, and the chat pager sometimes does not answer at all. Could "
    "you look into it when you have the time? Thanks for running such a friendly system!";

struct Typing {
  std::vector<std::string> Chunks;   // one key each
  std::size_t Next = 0;
  std::vector<std::size_t> SentBefore;   // bytes sent before the read of chunk i
  std::size_t Sent = 0;
  std::map<std::string, std::string> Environment;
};
Typing typing;

int TypingRead(uint8_t* buffer, std::size_t, int) {
  typing.SentBefore.push_back(typing.Sent);
  if (typing.Next >= typing.Chunks.size()) return TermHangUp;
  const std::string& c = typing.Chunks[typing.Next++];
  std::memcpy(buffer, c.data(), c.size());
  return static_cast<int>(c.size());
}
bool TypingWrite(const void*, std::size_t size) {
  typing.Sent += size;
  return true;
}
bool TypingEnv(const char* name, std::string* value) {
  auto it = typing.Environment.find(name);
  if (it == typing.Environment.end()) return false;
  *value = it->second;
  return true;
}
void NoSleep(uint32_t) {}
void NoRaw() {}

struct TypingFigures {
  std::size_t Characters = 0;
  double MeanBytes = 0;
  std::size_t MaxBytes = 0;
  std::size_t MaxFirstOfLine = 0;   // the first character after a prompt: a colour change
  double MeanEnter = 0;             // Enter: the line end, the next prompt
};

TypingFigures MeasureTyping(const char* mode, bool utf8) {
  char folder[] = "/tmp/zunk-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return {};
  char saved[4096];
  if (getcwd(saved, sizeof saved) == nullptr || chdir(folder) != 0) return {};

  typing = Typing{};
  if (utf8) typing.Environment["ZUNK_CHARSET"] = "utf8";
  typing.Chunks.push_back("y");   // the answer, in both forms of the question
  // Lines of about 60 characters ended by Enter, as a caller types them.
  std::string text = kProse;
  std::size_t column = 0;
  for (char c : text) {
    if (c == ' ' && column >= 60) {
      typing.Chunks.push_back("\r");
      column = 0;
      continue;
    }
    typing.Chunks.push_back(std::string(1, c));
    ++column;
  }

  PlatformOps ops = DefaultPlatform();
  ops.TermRead = TypingRead;
  ops.TermWrite = TypingWrite;
  ops.GetEnv = TypingEnv;
  ops.SleepMs = NoSleep;
  ops.TermEnterRaw = NoRaw;
  ops.TermRestore = NoRaw;
  {
    ScopedPlatform guard(ops);
    std::string words[] = {"zunk", "John_Q_Public", mode, "10", "0", "N", "SYSOP", "99"};
    char* argv[9];
    for (int i = 0; i < 8; ++i) argv[i] = words[i].data();
    argv[8] = nullptr;
    RunProgram(DoorMain, 8, argv);
  }
  if (chdir(saved) != 0) return {};
  std::string cleanup = std::string("rm -rf ") + folder;
  if (system(cleanup.c_str()) != 0) return {};

  // The bytes between the read of chunk i and the read of chunk i + 1 are
  // the door's answer to chunk i.
  TypingFigures f;
  std::size_t total = 0, enters = 0, enterBytes = 0;
  bool firstOfLine = true;
  for (std::size_t i = 1; i + 1 < typing.SentBefore.size() && i < typing.Chunks.size(); ++i) {
    std::size_t bytes = typing.SentBefore[i + 1] - typing.SentBefore[i];
    char c = typing.Chunks[i][0];
    if (c == '\r') {
      ++enters;
      enterBytes += bytes;
      firstOfLine = true;
      continue;
    }
    ++f.Characters;
    total += bytes;
    f.MaxBytes = std::max(f.MaxBytes, bytes);
    if (firstOfLine) f.MaxFirstOfLine = std::max(f.MaxFirstOfLine, bytes);
    firstOfLine = false;
  }
  if (f.Characters) f.MeanBytes = static_cast<double>(total) / static_cast<double>(f.Characters);
  if (enters) f.MeanEnter = static_cast<double>(enterBytes) / static_cast<double>(enters);
  return f;
}

// ---------------------------------------------------------------------------
// 2. Start to the question, in a pseudo-terminal.

std::string self_path;

// Starts argv in a new 80x25 pty; returns the master, or -1.
int StartInPty(const std::vector<std::string>& argv, const char* dir, pid_t* pid) {
  int master = -1, slave = -1;
  struct winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return -1;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  *pid = fork();
  if (*pid == 0) {
    close(master);
    if (login_tty(slave) != 0) _exit(120);
    if (dir != nullptr && chdir(dir) != 0) _exit(121);
    execv(args[0], args.data());
    _exit(127);
  }
  close(slave);
  return master;
}

// The floor: a process that starts, writes one byte to its terminal and
// exits, until that byte has arrived.
double StartAndExitMs() {
  double start = NowMs();
  pid_t pid;
  int master = StartInPty({self_path, "--exit"}, nullptr, &pid);
  if (master < 0) return -1;
  double ms = -1;
  char b;
  struct pollfd p{master, POLLIN, 0};
  if (poll(&p, 1, 10000) > 0 && read(master, &b, 1) == 1) ms = NowMs() - start;
  waitpid(pid, nullptr, 0);
  close(master);
  return ms;
}

// The door: until the question and its choices have arrived.
double StartToQuestionMs(const std::string& door, const char* mode) {
  char folder[] = "/tmp/zunk-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return -1;
  double start = NowMs();
  pid_t pid;
  int master = StartInPty({door, "John_Q_Public", mode, "10", "0", "N", "SYSOP"}, folder, &pid);
  if (master < 0) return -1;
  std::string out;
  double ms = -1;
  char buffer[4096];
  while (NowMs() - start < 10000) {
    struct pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    // The selector's choices come after the question in the same update;
    // the plain question ends with its own prompt.
    std::size_t q = out.find("Sysop");
    bool shown = q != std::string::npos &&
                 (std::strcmp(mode, "C") == 0 ? out.find("No", q) : out.find("(Y/N) ? ", q)) !=
                     std::string::npos;
    if (shown) {
      ms = NowMs() - start;
      break;
    }
  }
  close(master);   // the caller hangs up; the door ends at once
  waitpid(pid, nullptr, 0);
  std::string cleanup = std::string("rm -rf ") + folder;
  if (system(cleanup.c_str()) != 0) return -1;
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--exit") == 0) {
    return write(STDOUT_FILENO, "x", 1) == 1 ? 0 : 1;
  }
  int runs = 40;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
  }
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return 1;
  exe[n] = 0;
  self_path = exe;
  std::string dir = self_path.substr(0, self_path.rfind('/'));
  std::string door = dir + "/zunk";

  std::printf("1. Bytes sent per typed character (floor: the character's own byte)\n");
  std::printf("   %-6s %-6s %6s %9s %9s %14s %11s\n", "mode", "chars", "typed", "mean", "max",
              "first of line", "Enter");
  for (const char* mode : {"C", "M", "N"}) {
    for (bool utf8 : {false, true}) {
      TypingFigures f = MeasureTyping(mode, utf8);
      std::printf("   %-6s %-6s %6zu %5.2f (x%.2f) %3zu (x%zu) %7zu (x%zu) %8.1f\n", mode,
                  utf8 ? "utf8" : "cp437", f.Characters, f.MeanBytes, f.MeanBytes, f.MaxBytes,
                  f.MaxBytes, f.MaxFirstOfLine, f.MaxFirstOfLine, f.MeanEnter);
    }
  }
  std::printf("   goal: at most 16 bytes per character, a colour change included\n\n");

  std::printf("2. Start to the question on the screen, in a pty (median of %d runs)\n", runs);
  std::vector<double> floor, colour, plain;
  for (int i = 0; i < runs; ++i) {
    floor.push_back(StartAndExitMs());
    colour.push_back(StartToQuestionMs(door, "C"));
    plain.push_back(StartToQuestionMs(door, "N"));
  }
  double f = Median(floor), c = Median(colour), p = Median(plain);
  std::printf("   floor (start, one byte, exit):            %7.2f ms\n", f);
  std::printf("   door, mode C:                            %7.2f ms  (%+.2f ms, x%.2f)\n", c,
              c - f, f > 0 ? c / f : 0);
  std::printf("   door, mode N:                            %7.2f ms  (%+.2f ms, x%.2f)\n", p,
              p - f, f > 0 ? p / f : 0);
  std::printf("   goal: under 5 ms more than the floor\n");
  return 0;
}
