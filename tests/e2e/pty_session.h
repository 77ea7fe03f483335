// The real binary in a pseudo-terminal: its output read by libvterm, keys
// written to the master, the terminal settings read back through the master
// (they are the slave's), signals and hang-ups sent as a host would.
#pragma once

#ifdef ZUNK_HAVE_VTERM

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/programs.h"
#include "common/temp_folder.h"
#include "e2e/vterm_screen.h"

namespace zunk::testing {

struct PtyOptions {
  std::string Dir;                                 // working folder of the child
  std::map<std::string, std::string> Environment;  // set in the child (ZUNK_* cleared first)
  std::string TypedAhead;                          // in the input queue before the child starts
  bool RemoveDirFirst = false;                     // the child's folder is gone when it runs
};

struct PtySession {
  int Master = -1;
  pid_t Pid = -1;
  struct termios Before {};    // the settings the child was started with
  std::string Output;          // every byte the child sent
  std::unique_ptr<VtScreen> Vt;
  bool Exited = false;
  int Status = -1;             // exit code, or 128 + signal
  std::string Stderr;          // what the child wrote to standard error
  int ErrRead = -1;            // the pipe behind the child's standard error

  PtySession() = default;
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;
  ~PtySession();
};

using test::BinaryPath;

// Starts argv (argv[0] a path) in a new 80x25 pseudo-terminal.
bool PtyStart(PtySession& s, const std::vector<std::string>& argv, const PtyOptions& options,
              bool cp437);
void PtyType(PtySession& s, const std::string& keys);
// Reads output into the terminal until done() holds or the time is up.
bool PtyWaitFor(PtySession& s, const std::function<bool()>& done, int timeoutMs);
// Reads output until the child has ended or the time is up.
bool PtyWaitExit(PtySession& s, int timeoutMs);
// True while the child has not ended.
bool PtyRunning(PtySession& s);
// The master's current settings.
struct termios PtySettings(const PtySession& s);
// Closes the master: the caller's line is gone.
void PtyHangUp(PtySession& s);

bool SameSettings(const struct termios& a, const struct termios& b);

// Milliseconds of a monotonic clock.
int64_t NowMs();

using test::TempFolder;

}  // namespace zunk::testing

#endif  // ZUNK_HAVE_VTERM
