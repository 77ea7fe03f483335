// What one zunkmb post process asks of the system, traced with strace on
// the real binary: each base file's name is looked up once, by its open; the
// file system is asked of the first open handle, never of the names, and not
// again for a file on the same mount; the standard streams in one call; the
// lock questions of a local file system, where it asks them, go through the
// handles the posting has, with no second handle; no folder is read to find
// the log; the heap only grows; and the network mode still opens its second
// handles. Then the
// log in the current folder, found by the append alone: a zunk.log there
// gets the line; a folder, a FIFO or a link to nothing of that name is
// passed by as before, at once; a link to a file is refused and said.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/tools/host_fixture.h"

namespace zunk::testing {
namespace {

std::vector<std::string> TraceLines(const std::string& path) {
  std::istringstream in(ReadWholeFile(path));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

int Count(const std::vector<std::string>& lines, const std::string& part) {
  return static_cast<int>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

// The calls of the traced process that begin with one of the names.
int Calls(const std::vector<std::string>& lines, const std::string& name) {
  return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
    std::size_t at = l.find(' ');   // after strace -f's process number
    at = at == std::string::npos ? 0 : at + 1;
    while (at < l.size() && l[at] == ' ') ++at;
    return l.compare(at, name.size() + 1, name + "(") == 0;
  }));
}

TEST(ZunkmbProcess, APostingLooksUpEachNameOnceAndAsksTheHandlesTheRest) {
  if (!std::filesystem::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
  TestHost host = MakeTestHost();
  // The journal's file is there after a first posting, as for every later one.
  ASSERT_EQ(Post(host, "A", "SYSOP", "First", "text\n").Status, 0);
  const std::string cwd = host.Dir->Path + "/elsewhere";
  std::filesystem::create_directory(cwd);
  struct Case {
    const char* Name;
    const char* Network;
    int OpensPerFile;   // opens of each base file's name
    int QueriesHeld;    // lock questions asked through a handle of all holders
    int QueriesOwn;     // lock questions asked through a handle of others' locks
  };
  // A folder whose file system keeps its locks in this kernel's own table
  // (ext4, tmpfs ...) has no lost lock to ask about outside the network mode.
  FileSystemInfo kind;
  kind.MountDetails = false;
  ASSERT_EQ(Platform().FileSystemOf((host.Base + ".HDR").c_str(), &kind), StatusOk);
  const int local_questions = kind.OwnLockTable ? 0 : 3;
  const std::vector<Case> cases = {
      {"the local mode", "off", 1, local_questions, local_questions},
      {"the network mode", "on", 2, 0, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string trace = host.Dir->Path + "/trace.txt";
    RunOptions options;
    options.Input = "text\n";
    options.Dir = cwd;
    options.Env = {{"ZUNK_LOG", ""}, {"ZUNK_NETWORK", c.Network}, {"ASAN_OPTIONS", "detect_leaks=0"}};
    const RunResult r = testing::Run({"/usr/bin/strace", "-f", "-qq", "-o", trace, BinaryPath("zunkmb"), "post", host.Base,
                             "--from", "A", "--to", "SYSOP", "--subject", "S"},
                            options);
    ASSERT_EQ(r.Status, 0) << r.Err;
    const std::vector<std::string> lines = TraceLines(trace);
    for (const char* ext : {".HDR", ".MSG", ".MBR"}) {
      SCOPED_TRACE(ext);
      const std::string quoted = "\"" + host.Base + ext + "\"";
      EXPECT_EQ(Count(lines, quoted), c.OpensPerFile);
      EXPECT_EQ(Count(lines, "openat(AT_FDCWD, " + quoted), c.OpensPerFile);
    }
    EXPECT_EQ(Calls(lines, "statfs"), 0);
    // Asked of the first file alone: the others, the journal's included, are
    // on the same mount.
    EXPECT_EQ(Calls(lines, "fstatfs"), 1);
    EXPECT_EQ(Count(lines, "F_SETFL"), 0);   // the folders are on a local file system
    EXPECT_EQ(Count(lines, "F_GETLK,"), c.QueriesHeld);
    EXPECT_EQ(Count(lines, "F_OFD_GETLK"), c.QueriesOwn);
    EXPECT_EQ(Calls(lines, "getdents64"), 0);
    // The standard streams are asked about in one call, not one each.
    EXPECT_EQ(Calls(lines, "poll"), 1);
    EXPECT_EQ(Count(lines, "F_GETFD"), 0);
    EXPECT_EQ(Count(lines, "zunk.log"), 1);
    // The heap is never given back to be taken again.
    unsigned long long top = 0;
    for (const std::string& l : lines) {
      const std::size_t at = l.find("brk(0x");
      if (at == std::string::npos) continue;
      const unsigned long long asked = std::stoull(l.substr(at + 4), nullptr, 16);
      EXPECT_GE(asked, top) << l;
      top = std::max(top, asked);
    }
  }
}

// A base's first posting, with no journal's file yet: the name is looked for
// in the base's folder alone, never by a stat of each folder from the root,
// and a name that no spelling of the folder has is not opened a second time.
TEST(ZunkmbProcess, AJournalNotThereYetIsLookedForInItsFolderAlone) {
  if (!std::filesystem::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
  TestHost host = MakeTestHost();
  const std::string journal = host.Base + ".JNL";
  ASSERT_FALSE(std::filesystem::exists(journal));
  const std::string trace = host.Dir->Path + "/trace.txt";
  RunOptions options;
  options.Input = "text\n";
  options.Env = {{"ZUNK_LOG", "off"}, {"ASAN_OPTIONS", "detect_leaks=0"}};
  const RunResult r = testing::Run({"/usr/bin/strace", "-f", "-qq", "-o", trace, BinaryPath("zunkmb"), "post", host.Base,
                                    "--from", "A", "--to", "SYSOP", "--subject", "S"},
                                   options);
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(std::filesystem::exists(journal));
  const std::vector<std::string> lines = TraceLines(trace);
  // No folder above the base's own is looked at.
  const std::string folder = host.Base.substr(0, host.Base.rfind('/'));
  for (std::string above = folder.substr(0, folder.rfind('/')); !above.empty();
       above = above.substr(0, above.rfind('/'))) {
    SCOPED_TRACE(above);
    EXPECT_EQ(Count(lines, "(AT_FDCWD, \"" + above + "\","), 0);
  }
  // A failed open of the journal's name is not made again by the same look:
  // between two of them the posting does more than search the folder.
  const std::string failed_open = "\"" + journal + "\", O_RDWR";
  const std::vector<std::string> search = {"newfstatat(", "statx(", "getdents64(", "close(", "brk(", "O_DIRECTORY"};
  bool only_search = false;
  int failures = 0;
  for (const std::string& l : lines) {
    if (l.find(failed_open) != std::string::npos && l.find("= -1 ENOENT") != std::string::npos) {
      EXPECT_FALSE(only_search) << "opened again after the folder alone was searched: " << l;
      only_search = true;
      ++failures;
    } else if (std::none_of(search.begin(), search.end(),
                            [&](const std::string& call) { return l.find(call) != std::string::npos; })) {
      only_search = false;
    }
  }
  EXPECT_GT(failures, 0);
}

// A standard stream that the starter closed is claimed with /dev/null before
// any file is opened: a base file can never be given the number of standard
// output or error, where the tool's reports would land in it.
TEST(ZunkmbProcess, ClosedStandardStreamsNeverBecomeABaseFile) {
  struct Case {
    const char* Name;
    const char* Redirections;
    int Status;
    int Messages;   // in the base afterwards
  };
  const std::vector<Case> cases = {
      {"output and error closed: the report cannot be written", ">&- 2>&-", 3, 1},
      {"error closed", "2>&-", 0, 1},
      {"input closed: nothing to post", "<&-", 1, 0},
      {"all three closed", "<&- >&- 2>&-", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TestHost host = MakeTestHost();
    RunOptions options;
    options.Input = "text\n";
    options.Env = {{"ZUNK_LOG", "off"}};
    const std::string command = "exec \"$0\" post \"$1\" --from A --to SYSOP --subject S " + std::string(c.Redirections);
    const RunResult r = testing::Run({"/bin/sh", "-c", command, BinaryPath("zunkmb"), host.Base}, options);
    EXPECT_EQ(r.Status, c.Status) << r.Err;
    for (const char* ext : {".HDR", ".MSG", ".MBR"}) {
      const std::string bytes = ReadWholeFile(host.Base + ext);
      EXPECT_EQ(bytes.find("Posted message"), std::string::npos) << ext;
      EXPECT_EQ(bytes.find("nothing posted"), std::string::npos) << ext;
    }
    const RunResult check = Zunkmb({"check", host.Base});
    EXPECT_EQ(check.Status, 0) << check.Out << check.Err;
    EXPECT_NE(check.Out.find(std::to_string(c.Messages) + (c.Messages == 1 ? " message," : " messages,")),
              std::string::npos)
        << check.Out;
  }
}

// The local time comes from the system's zone file read once, whole, by the
// program itself: the descriptor is read until the file ends and closed, with
// no stat, seek or buffered stream in between.
TEST(ZunkmbProcess, TheZoneFileIsReadWholeAndNothingElseAskedOfIt) {
  if (!std::filesystem::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
  if (!std::filesystem::exists("/etc/localtime")) GTEST_SKIP() << "this system has no /etc/localtime";
  TestHost host = MakeTestHost();
  const std::string trace = host.Dir->Path + "/trace.txt";
  RunOptions options;
  options.Input = "text\n";
  options.Env = {{"ZUNK_LOG", "off"}, {"ASAN_OPTIONS", "detect_leaks=0"}};
  // With TZ set the C library reads the zone its own way.
  const RunResult r = testing::Run({"/usr/bin/env", "-u", "TZ", "/usr/bin/strace", "-f", "-qq", "-o", trace, BinaryPath("zunkmb"), "post", host.Base,
                                    "--from", "A", "--to", "SYSOP", "--subject", "S"},
                                   options);
  ASSERT_EQ(r.Status, 0) << r.Err;
  const std::vector<std::string> lines = TraceLines(trace);
  EXPECT_EQ(Count(lines, "\"/etc/localtime\""), 1);
  std::string fd;
  int reads = 0;
  bool closed = false;
  for (const std::string& l : lines) {
    if (fd.empty()) {
      const std::size_t at = l.find("\"/etc/localtime\"");
      const std::size_t eq = l.rfind("= ");
      if (at != std::string::npos && eq != std::string::npos) fd = l.substr(eq + 2);
      ASSERT_NE(fd, "-1") << l;
      continue;
    }
    if (closed) break;
    // Every call on the descriptor until its close.
    if (l.find("(" + fd + ",") == std::string::npos && l.find("(" + fd + ")") == std::string::npos) continue;
    if (l.find("close(" + fd + ")") != std::string::npos) {
      closed = true;
    } else {
      EXPECT_NE(l.find("read(" + fd + ","), std::string::npos) << l;
      ++reads;
    }
  }
  EXPECT_TRUE(closed);
  EXPECT_EQ(reads, 2);   // the bytes, then the end
}

TEST(ZunkmbProcess, TheLogInTheCurrentFolderIsFoundByTheAppend) {
  TestHost host = MakeTestHost();
  struct Case {
    const char* Name;
    int Make;     // 0 none, 1 a file, 2 a folder, 3 a FIFO, 4 a dangling link, 5 a link to a file
    int Status;   // 3: posted, but the log could not be written
  };
  const std::vector<Case> cases = {
      {"no zunk.log", 0, 0},
      {"a zunk.log", 1, 0},
      {"a folder named zunk.log", 2, 0},
      {"a FIFO named zunk.log that nobody reads", 3, 0},
      {"a link named zunk.log that leads nowhere", 4, 0},
      {"a link named zunk.log to another file", 5, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string cwd = host.Dir->Path + "/run" + std::to_string(c.Make);
    std::filesystem::create_directory(cwd);
    const std::string log = cwd + "/zunk.log";
    if (c.Make == 1) WriteWholeFile(log, "before\n");
    if (c.Make == 2) std::filesystem::create_directory(log);
    if (c.Make == 3) {
      ASSERT_EQ(mkfifo(log.c_str(), 0600), 0);
    }
    const std::string victim = cwd + "/victim";
    if (c.Make == 4) std::filesystem::create_symlink(cwd + "/nothing", log);
    if (c.Make == 5) {
      WriteWholeFile(victim, "kept\n");
      std::filesystem::create_symlink(victim, log);
    }
    RunOptions options;
    options.Input = "text\n";
    options.Dir = cwd;
    options.Env = {{"ZUNK_LOG", ""}};
    options.TimeoutMs = 20000;
    const RunResult r =
        testing::Run({BinaryPath("zunkmb"), "post", host.Base, "--from", "A", "--to", "SYSOP", "--subject", "S"}, options);
    EXPECT_FALSE(r.TimedOut);
    EXPECT_EQ(r.Status, c.Status) << r.Err;
    if (c.Status == 0) {
      EXPECT_EQ(r.Err, "");
    } else {
      EXPECT_NE(r.Err.find("a symbolic link, which is not followed"), std::string::npos) << r.Err;
      EXPECT_EQ(ReadWholeFile(victim), "kept\n");
    }
    if (c.Make == 4) {
      EXPECT_FALSE(std::filesystem::exists(cwd + "/nothing"));
    }
    if (c.Make == 0) {
      EXPECT_FALSE(std::filesystem::exists(log));
    }
    if (c.Make == 1) {
      const std::string text = ReadWholeFile(log);
      EXPECT_EQ(text.rfind("before\n", 0), 0u) << text;
      EXPECT_NE(text.find(" zunkmb command=post "), std::string::npos) << text;
      EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
    }
    if (c.Make == 2) {
      EXPECT_TRUE(std::filesystem::is_directory(log));
    }
    if (c.Make == 3) {
      EXPECT_EQ(std::filesystem::status(log).type(), std::filesystem::file_type::fifo);
    }
  }
}

}  // namespace
}  // namespace zunk::testing
