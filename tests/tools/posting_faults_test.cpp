// A posting cut short at each of its system calls in turn: the call failing
// with EIO or ENOSPC, once or from then on, through the platform table, or
// the process killed with SIGKILL just before it. Each trial runs in a child
// process of its own; another child then opens the base as the next program
// would. After it the base must be, byte for byte, either as before the
// posting or as a whole clean posting leaves it, exactly as the outcome
// said, with no journal left and `zunkmb check` passing.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "msgbase/base.h"
#include "msgbase/layout.h"
#include "msgbase/journal.h"
#include "msgbase/post.h"
#include "msgbase/startup.h"
#include "msgbase/text.h"
#include "platform/platform.h"
#include "platform/program.h"
#include "recfile/locking.h"
#include "recfile/recfile.h"
#include "tests/common/call_tap.h"
#include "tests/common/temp_folder.h"
#include "tests/tools/host_fixture.h"
#include "timing/timing.h"
#include "tools/mbfiles.h"

namespace zunk::testing {
namespace {

using test::CallTap;
using test::FileCall;
using test::ScopedCallTap;
using test::TappedCall;

// --- The fault, and every file call of the posting counted through the table.

struct Fault {
  int At = -1;              // the call, from 0, that fails or is never made
  bool FromThenOn = false;  // every later call fails too
  Status Error = 0;         // 0: the process is killed instead
};

Fault fault;
bool counting = false;
int calls = 0;
std::string kinds;   // one letter per call, in order
std::string output;

// The calls a posting makes on its files, each with its letter; the others
// (the lost-lock question's duplicates and refreshes, the file system's
// name) are left to run.
char Letter(FileCall kind) {
  switch (kind) {
    case FileCall::Open:
    case FileCall::OpenOwn: return 'o';
    case FileCall::CreateNew: return 'n';
    case FileCall::Close: return 'c';
    case FileCall::Read:
    case FileCall::ReadPart: return 'r';
    case FileCall::Write: return 'w';
    case FileCall::Lock: return 'l';
    case FileCall::LockWithin: return 'L';
    case FileCall::QueryLock: return 'q';
    case FileCall::Commit:
    case FileCall::CommitMany: return 's';
    case FileCall::SyncFolder: return 'd';
    case FileCall::Size: return 'z';
    case FileCall::Truncate: return 't';
    case FileCall::Find: return 'f';
    default: return 0;
  }
}

Status Check(const TappedCall& call) {
  const char kind = Letter(call.Kind);
  if (!counting || kind == 0) return StatusOk;
  const int index = calls++;
  kinds += kind;
  if (fault.At < 0 || index < fault.At || (index > fault.At && !fault.FromThenOn)) return StatusOk;
  if (fault.Error == 0) kill(getpid(), SIGKILL);
  return fault.Error;
}

bool FTerm(const void* data, std::size_t size) {
  output.append(static_cast<const char*>(data), size);
  return true;
}
void FErr(const void* data, std::size_t size) { output.append(static_cast<const char*>(data), size); }

// --- What a child does.

struct Posting {
  std::string Name;
  std::string To;
  int32_t ReplyTo = 0;
  std::vector<std::string> Lines;
  bool FullSync = false;   // ZUNK_SYNC=full: the journal and the files flushed too
  bool Network = false;    // ZUNK_NETWORK=on, which flushes as ZUNK_SYNC=full does
};

std::string base_path;
const Posting* posting = nullptr;
int32_t posted = 0;

int PostInChild(int, char**) {
  if (posting->FullSync) setenv("ZUNK_SYNC", "full", 1);
  if (posting->Network) setenv("ZUNK_NETWORK", "on", 1);
  StartLibrary();
  std::string error;
  if (!OpenBaseFiles(base_path, error)) return 90;
  MultiNode = true;
  WaitMethod = 9;   // no clock: a lock retry goes on at once
  LineList* lines = new LineList;
  ClearLineList(*lines);
  for (const std::string& line : posting->Lines) AddLine(*lines, line);
  MessageHeader header;
  header.From.Assign("Tester");
  header.To.Assign(posting->To);
  header.Subject.Assign("Cut short");
  header.Date = PackedDate{26, 12, 24};
  header.Time = PackedTime{16, 5};
  header.Id = 0x55AA00;
  counting = true;
  posted = PostMessage(*lines, header, posting->ReplyTo, false, false);
  counting = false;
  FreeLineList(lines);
  CloseBase();
  return 0;
}

// The next program to open the base: under the header locks it finds the
// journal, if any, and rolls it back.
int RecoverInChild(int, char**) {
  StartLibrary();
  std::string error;
  if (!OpenBaseFiles(base_path, error)) return 90;
  MultiNode = true;
  if (!LockHeader(Base.HeaderFile) || !LockHeader(Base.TextFile)) return 91;
  const Recovery r = RecoverPendingJournal();
  UnlockHeader(Base.TextFile);
  UnlockHeader(Base.HeaderFile);
  CloseBase();
  return r == Recovery::Refused ? 92 : 0;
}

struct ChildResult {
  bool Killed = false;
  int Code = -1;
  int32_t Posted = 0;
  int Calls = 0;
  std::string Kinds;
  std::string Output;
};

ChildResult RunChild(int (*body)(int, char**), const Fault& f) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    fault = f;
    calls = 0;
    kinds.clear();
    output.clear();
    PlatformOps ops = Platform();
    ops.TermWrite = FTerm;
    ops.ErrorWrite = FErr;
    ScopedPlatform guard(ops);
    ScopedCallTap tap({.Before = Check});
    const int code = RunProgram(body, 0, nullptr);
    std::ostringstream report;
    report << code << ' ' << posted << ' ' << calls << ' ' << (kinds.empty() ? "-" : kinds) << '\n' << output;
    const std::string text = report.str();
    if (write(fds[1], text.data(), text.size()) < 0) _exit(99);
    _exit(0);
  }
  close(fds[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ChildResult r;
  r.Killed = WIFSIGNALED(status);
  if (!r.Killed) {
    std::istringstream in(text);
    in >> r.Code >> r.Posted >> r.Calls >> r.Kinds;
    std::getline(in, r.Output);
    r.Output = text.substr(std::min(text.size(), text.find('\n') + 1));
  }
  return r;
}

// --- The base's files.

std::string ReadAll(const std::string& path) { return test::ReadWholeFile(path); }

// A journal file that holds no journal: missing, empty, or marked empty (its
// first eight bytes zero).
bool NoJournal(const std::string& path) {
  const std::string bytes = ReadAll(path);
  return bytes.size() < 8 || bytes.compare(0, 8, std::string(8, '\0')) == 0;
}

struct Image {
  std::string Hdr, Msg, Mbr;
  bool operator==(const Image&) const = default;
};

Image ReadImage(const std::string& base) {
  return {ReadAll(base + ".HDR"), ReadAll(base + ".MSG"), ReadAll(base + ".MBR")};
}

void WriteImage(const std::string& base, const Image& image) {
  test::WriteWholeFile(base + ".HDR", image.Hdr);
  test::WriteWholeFile(base + ".MSG", image.Msg);
  test::WriteWholeFile(base + ".MBR", image.Mbr);
  std::remove((base + ".JNL").c_str());
}

std::vector<std::string> LongText() {
  std::vector<std::string> lines;
  for (int i = 0; i < 24; ++i) lines.push_back("line " + std::to_string(i) + " " + std::string(180, static_cast<char>('a' + i % 26)));
  return lines;
}

TEST(PostingCutShort, EveryCallFailingOrKilledLeavesTheBaseBeforeOrWhole) {
  const std::vector<Posting> postings = {
      // 24 long lines fill 18 blocks: the .MSG free list runs dry and grows.
      {"a reply with a long text into a mailbox with mail", "SYSOP", -1, LongText()},
      {"a short message to a member with no mail yet", "John Q Public", 0, {"hello"}},
      {"a short message with ZUNK_SYNC=full", "SYSOP", 0, {"hello"}, true},
  };
  struct Mode {
    const char* Name;
    Status Error;
    bool FromThenOn;
  };
  const std::vector<Mode> modes = {
      {"EIO once", 31, false},          {"EIO from then on", 31, true},
      {"ENOSPC once", 101, false},      {"ENOSPC from then on", 101, true},
      {"killed", 0, false},
  };
  int trials = 0;
  int neither = 0;
  for (const Posting& p : postings) {
    SCOPED_TRACE(p.Name);
    TestHost host = MakeTestHost();
    ASSERT_EQ(Post(host, "Alice Wonder", "SYSOP", "First", "one\n").Status, 0);
    ASSERT_EQ(Post(host, "Bob Builder", "SYSOP", "Second", "two\n").Status, 0);
    base_path = host.Base;
    posting = &p;
    const Image before = ReadImage(host.Base);

    const ChildResult clean = RunChild(PostInChild, Fault{});
    ASSERT_EQ(clean.Code, 0) << clean.Output;
    ASSERT_NE(clean.Posted, 0) << clean.Output;
    const Image after = ReadImage(host.Base);
    ASSERT_EQ(Zunkmb({"check", host.Base}).Status, 0);
    EXPECT_TRUE(NoJournal(host.Base + ".JNL"));

    for (const Mode& m : modes) {
      for (int at = 0; at < clean.Calls; ++at) {
        SCOPED_TRACE(std::string(m.Name) + " at call " + std::to_string(at) + " '" + clean.Kinds[at] + "' of " +
                     clean.Kinds);
        WriteImage(host.Base, before);
        const ChildResult r = RunChild(PostInChild, Fault{at, m.FromThenOn, m.Error});
        const ChildResult next = RunChild(RecoverInChild, Fault{});
        ASSERT_EQ(next.Code, 0) << next.Output;
        ++trials;
        const Image now = ReadImage(host.Base);
        const bool saved = !r.Killed && r.Code == 0 && r.Posted != 0;
        if (now != before && now != after) ++neither;
        if (r.Killed) {
          EXPECT_TRUE(now == before || now == after);
        } else if (saved) {
          EXPECT_TRUE(now == after) << "reported saved: " << r.Output;
        } else {
          EXPECT_TRUE(now == before) << "reported failed (" << r.Code << "): " << r.Output;
        }
        EXPECT_TRUE(NoJournal(host.Base + ".JNL"));
        const RunResult check = Zunkmb({"check", host.Base});
        EXPECT_EQ(check.Status, 0) << check.Out << check.Err;
      }
    }
  }
  std::cout << "postings cut short: " << trials << " trials, " << neither
            << " left the base neither as before nor whole\n";
  EXPECT_EQ(neither, 0);
}

// The flush of the changed files fails and every call after it too, so that
// not even the roll-back can be made: nothing of the posting was changed, and
// the next opener on this machine finds it whole and keeps it. On a local
// disk it therefore counts as made; in the network mode, where other
// machines see only what reached the server, it fails all the same.
TEST(PostingCutShort, AFlushWithNoWayBackCountsAsMadeOnlyOnALocalDisk) {
  for (bool network : {false, true}) {
    SCOPED_TRACE(network ? "network mode" : "ZUNK_SYNC=full on a local disk");
    const Posting p{"a short message", "SYSOP", 0, {"hello"}, !network, network};
    TestHost host = MakeTestHost();
    ASSERT_EQ(Post(host, "Alice Wonder", "SYSOP", "First", "one\n").Status, 0);
    base_path = host.Base;
    posting = &p;
    const Image before = ReadImage(host.Base);
    WriteImage(host.Base, before);   // as each trial starts: no journal file yet
    const ChildResult clean = RunChild(PostInChild, Fault{});
    ASSERT_EQ(clean.Code, 0) << clean.Output;
    const Image after = ReadImage(host.Base);
    WriteImage(host.Base, before);
    // The journal's flush, then the changed files' one.
    const std::size_t first = clean.Kinds.find('s');
    ASSERT_NE(first, std::string::npos) << clean.Kinds;
    const int files_flush = static_cast<int>(clean.Kinds.find('s', first + 1));
    ASSERT_GT(files_flush, 0) << clean.Kinds;
    const ChildResult r = RunChild(PostInChild, Fault{files_flush, true, 31});
    ASSERT_FALSE(r.Killed);
    if (network) {
      EXPECT_EQ(r.Code, 2) << r.Output;
      EXPECT_NE(r.Output.find("WRITE Error 31"), std::string::npos) << r.Output;
    } else {
      EXPECT_EQ(r.Code, 0) << r.Output;
      EXPECT_NE(r.Posted, 0) << r.Output;
    }
    ASSERT_EQ(RunChild(RecoverInChild, Fault{}).Code, 0);
    EXPECT_TRUE(ReadImage(host.Base) == after);
    EXPECT_TRUE(NoJournal(host.Base + ".JNL"));
  }
}

// A posting killed half-way through writing the base: check names the
// journal as a finding of its own, repair --dry-run changes nothing, repair
// rolls it back after copying the files. When the host has changed a
// stretch the journal covers since, nothing is rolled back and repair says so.
TEST(PostingCutShort, AJournalLeftBehindIsNamedByCheckAndRolledBackByRepair) {
  const Posting p{"a short message", "SYSOP", 0, {"hello"}};
  for (bool changed_since : {false, true}) {
    SCOPED_TRACE(changed_since ? "the base changed since" : "the base as the posting left it");
    TestHost host = MakeTestHost();
    ASSERT_EQ(Post(host, "Alice Wonder", "SYSOP", "First", "one\n").Status, 0);
    base_path = host.Base;
    posting = &p;
    const Image before = ReadImage(host.Base);
    const ChildResult clean = RunChild(PostInChild, Fault{});
    WriteImage(host.Base, before);
    // Killed before the last write of the base: the journal is whole, the
    // base half written.
    const int last_write = static_cast<int>(clean.Kinds.rfind('w'));
    ASSERT_GT(last_write, static_cast<int>(clean.Kinds.find('w')));
    ASSERT_TRUE(RunChild(PostInChild, Fault{last_write, false, 0}).Killed);
    ASSERT_FALSE(NoJournal(host.Base + ".JNL"));
    if (changed_since) PatchByte(host.Base + ".HDR", SubboardInfoOffset + 1, 0x77);   // the host wrote there
    const Image cut = ReadImage(host.Base);
    const RunResult check = Zunkmb({"check", host.Base});
    EXPECT_EQ(check.Status, 1);
    EXPECT_NE(check.Out.find(changed_since ? "MAIL.JNL: a posting was cut short, and the base has changed since"
                                           : "MAIL.JNL: a posting was cut short and is not rolled back yet"),
              std::string::npos)
        << check.Out;
    const RunResult dry = Zunkmb({"repair", host.Base, "--dry-run"});
    EXPECT_EQ(dry.Status, 1) << dry.Out;
    EXPECT_TRUE(ReadImage(host.Base) == cut);
    const RunResult repair = Zunkmb({"repair", host.Base});
    if (changed_since) {
      EXPECT_EQ(repair.Status, 1) << repair.Out;
      EXPECT_NE(repair.Out.find("MAIL.JNL: not mended: a posting was cut short and the base has changed since"),
                std::string::npos)
          << repair.Out;
      EXPECT_TRUE(ReadImage(host.Base) == cut);
      EXPECT_FALSE(NoJournal(host.Base + ".JNL"));
      continue;
    }
    EXPECT_EQ(repair.Status, 0) << repair.Out << repair.Err;
    EXPECT_NE(repair.Out.find("MAIL.JNL: the posting cut short rolled back"), std::string::npos) << repair.Out;
    EXPECT_NE(repair.Out.find("copies of the three files before the repair: " + host.Base + ".repair-"),
              std::string::npos)
        << repair.Out;
    EXPECT_TRUE(ReadImage(host.Base) == before);
    EXPECT_TRUE(NoJournal(host.Base + ".JNL"));
    EXPECT_EQ(Zunkmb({"check", host.Base}).Status, 0);
  }
}

// --- Real processes: zunkmb post started in numbers, some killed mid-way.

struct Poster {
  pid_t Pid = -1;
  int Out = -1;
  std::string Subject;
};

Poster StartPoster(const std::string& base, const std::string& subject) {
  Poster p;
  p.Subject = subject;
  int in[2], out[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(pipe(out), 0);
  const std::string zunkmb = BinaryPath("zunkmb");
  p.Pid = fork();
  if (p.Pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    execl(zunkmb.c_str(), zunkmb.c_str(), "post", base.c_str(), "--from", "Poster", "--to", "SYSOP",
          "--subject", subject.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  std::string text = "posted as " + subject + "\n";
  for (int i = 0; i < 4; ++i) text += std::string(200, static_cast<char>('k' + i)) + "\n";
  if (write(in[1], text.data(), text.size()) < 0) ADD_FAILURE() << "no input for " << subject;
  close(in[1]);
  p.Out = out[0];
  return p;
}

// Whether the poster reported its message as posted.
bool FinishPoster(Poster& p) {
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = read(p.Out, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  close(p.Out);
  int status = 0;
  waitpid(p.Pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && text.find("Posted message ") != std::string::npos;
}

int CountOf(const std::string& text, const std::string& word) {
  int n = 0;
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

TEST(PostingCutShort, ConcurrentPostersSomeKilledLoseNoReportedPosting) {
  TestHost host = MakeTestHost();
  ASSERT_EQ(Post(host, "Alice Wonder", "SYSOP", "First", "one\n").Status, 0);
  std::vector<std::string> reported;
  std::vector<std::string> all;
  constexpr int kRounds = 4;
  constexpr int kPosters = 6;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<Poster> posters;
    for (int i = 0; i < kPosters; ++i) {
      const std::string subject = "R" + std::to_string(round) + "P" + std::to_string(i) + "X";
      posters.push_back(StartPoster(host.Base, subject));
      all.push_back(subject);
    }
    // Every other poster is killed, each a little later than the one before,
    // so that the kills fall before, during and after the postings.
    for (int i = 1; i < kPosters; i += 2) {
      usleep(static_cast<useconds_t>(700 * (i + round)));
      kill(posters[static_cast<std::size_t>(i)].Pid, SIGKILL);
    }
    for (Poster& p : posters) {
      if (FinishPoster(p)) reported.push_back(p.Subject);
    }
  }
  base_path = host.Base;
  const ChildResult next = RunChild(RecoverInChild, Fault{});
  ASSERT_EQ(next.Code, 0) << next.Output;
  const RunResult check = Zunkmb({"check", host.Base});
  EXPECT_EQ(check.Status, 0) << check.Out << check.Err;
  const RunResult list = Zunkmb({"list", host.Base});
  ASSERT_EQ(list.Status, 0) << list.Err;
  EXPECT_GE(reported.size(), static_cast<std::size_t>(kRounds * kPosters / 2));
  for (const std::string& subject : reported) EXPECT_EQ(CountOf(list.Out, subject), 1) << subject;
  for (const std::string& subject : all) EXPECT_LE(CountOf(list.Out, subject), 1) << subject;
  const RunResult mailbox = Zunkmb({"mailbox", host.Base, "SYSOP"});
  for (const std::string& subject : reported) EXPECT_EQ(CountOf(mailbox.Out, subject), 1) << subject;
}

// A real file system that fills up: a small tmpfs, postings into it until
// the disk is full and then some. Each one is whole or leaves the base as it
// was, and no retry into the full disk adds damage.
TEST(PostingCutShort, AFullDiskNeverDamagesTheBase) {
  TestHost host = MakeTestHost();
  ASSERT_EQ(Post(host, "Alice Wonder", "SYSOP", "First", "one\n").Status, 0);
  test::TempFolder mount_point;
  const std::string options = "size=96k,mode=0755";
  if (zunk::testing::Run({"/bin/mount", "-t", "tmpfs", "-o", options, "tmpfs", mount_point.Path}).Status != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here; the full disk is covered through the platform table";
  }
  struct Unmount {
    std::string Path;
    ~Unmount() { zunk::testing::Run({"/bin/umount", Path}); }
  } unmount{mount_point.Path};
  const std::string base = mount_point.Path + "/MAIL";
  WriteImage(base, ReadImage(host.Base));
  int saved = 0, refused = 0;
  for (int i = 0; i < 60 && refused < 8; ++i) {
    SCOPED_TRACE("posting " + std::to_string(i));
    const Image before = ReadImage(base);
    std::string text;
    for (int line = 0; line < 12; ++line) text += std::string(200, static_cast<char>('a' + (i + line) % 26)) + "\n";
    const RunResult r = Zunkmb({"post", base, "--from", "Filler", "--to", "SYSOP", "--subject",
                                "F" + std::to_string(i) + "X"}, text);
    const Image after = ReadImage(base);
    if (r.Status == 0) {
      ++saved;
      EXPECT_NE(after, before);
    } else {
      ++refused;
      EXPECT_TRUE(after == before) << r.Out << r.Err;
    }
    const RunResult check = Zunkmb({"check", base});
    EXPECT_EQ(check.Status, 0) << check.Out << check.Err;
  }
  EXPECT_GT(saved, 0);
  EXPECT_GT(refused, 0) << "the file system never filled";
}

}  // namespace
}  // namespace zunk::testing
