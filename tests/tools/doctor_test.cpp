// zunkmb doctor on real folders, through the real binary: what it says of a
// base on this machine's disk, in each setting of ZUNK_NETWORK, and that its
// lock test leaves nothing behind.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/program.h"
#include "tests/tools/runner.h"
#include "tools/zunkmb.h"

namespace zunk {
namespace {

using testing::RunOptions;

TEST(ZunkmbDoctor, TellsTheModeAndTriesTheLocksBesideEachBase) {
  testing::TempFolder dir;
  const std::string host = dir.Path + "/host";
  ASSERT_EQ(testing::Run({testing::BinaryPath("zunkmb"), "init", host}).Status, 0);
  struct Case {
    const char* Setting;
    const char* Mode;
    int Status;
  } cases[] = {{nullptr, "local", 0}, {"on", "network", 0}, {"off", "local", 0}, {"maybe", "local", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Setting ? c.Setting : "unset");
    RunOptions options;
    if (c.Setting != nullptr) options.Env = {{"ZUNK_NETWORK", c.Setting}};
    testing::RunResult r = testing::Run({testing::BinaryPath("zunkmb"), "doctor", host}, options);
    EXPECT_EQ(r.Status, c.Status) << r.Out << r.Err;
    EXPECT_NE(r.Out.find("base " + host + "/BBS/MAIL/MAIL\n"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find(std::string("  mode of the door and the tool: ") + c.Mode + "\n"), std::string::npos)
        << r.Out;
    EXPECT_NE(r.Out.find("  locks: work"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("(local)"), std::string::npos) << r.Out;
    if (c.Status != 0) {
      EXPECT_NE(r.Out.find("\"maybe\" is not one of auto, on, off"), std::string::npos) << r.Out;
    }
    EXPECT_FALSE(std::filesystem::exists(host + "/BBS/MAIL/ZUNKDOC.TMP"));
  }
  // A folder without a base, and one where the scratch file cannot be made.
  testing::RunResult none = testing::Run({testing::BinaryPath("zunkmb"), "doctor", dir.Path + "/host/BBS/DATA"});
  EXPECT_EQ(none.Status, 2);
  EXPECT_NE(none.Err.find("no message base"), std::string::npos) << none.Err;
  testing::WriteWholeFile(host + "/BBS/MAIL/ZUNKDOC.TMP", "the sysop's own file");
  testing::RunResult taken = testing::Run({testing::BinaryPath("zunkmb"), "doctor", host});
  EXPECT_EQ(taken.Status, 1);
  EXPECT_NE(taken.Out.find("locks: FAIL: the scratch file"), std::string::npos) << taken.Out;
  EXPECT_EQ(testing::ReadWholeFile(host + "/BBS/MAIL/ZUNKDOC.TMP"), "the sysop's own file");
}

// A file system whose lock question answers otherwise than a local disk's,
// which no test here can mount (SMB keeping Windows' lock rules finds a
// handle's own lock in the way of its question): the question's answers are
// the table's, the rest of the doctor runs on the real files, in a child.
bool answer_locked = false;
int out_pipe = -1;
Status AnswerAlways(int, uint32_t, uint32_t, bool* locked) {
  *locked = answer_locked;
  return StatusOk;
}
bool OutToPipe(const void* data, std::size_t size) { return write(out_pipe, data, size) == static_cast<ssize_t>(size); }

TEST(ZunkmbDoctor, NamesALockQuestionThatWouldRefuseEveryPosting) {
  testing::TempFolder dir;
  const std::string host = dir.Path + "/host";
  ASSERT_EQ(testing::Run({testing::BinaryPath("zunkmb"), "init", host}).Status, 0);
  struct Case {
    const char* Name;
    bool Locked;   // every question's answer
    const char* Named;
  } cases[] = {
      {"its own lock in the way", true, "locks: FAIL: asked through the handle that holds it, its own lock is taken"},
      {"the lock unseen from a second handle", false, "locks: FAIL: a second handle does not see the lock"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(out[0]);
      out_pipe = out[1];
      answer_locked = c.Locked;
      PlatformOps ops = Platform();
      ops.QueryRegionLock = AnswerAlways;
      ops.TermWrite = OutToPipe;
      ScopedPlatform guard(ops);
      std::string a0 = "zunkmb", a1 = "doctor", a2 = host;
      char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
      _exit(RunProgram(ZunkmbMain, 3, argv));
    }
    close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << text;
    EXPECT_NE(text.find(c.Named), std::string::npos) << text;
    EXPECT_NE(text.find("1 problems found"), std::string::npos) << text;
    EXPECT_FALSE(std::filesystem::exists(host + "/BBS/MAIL/ZUNKDOC.TMP"));
  }
}

RunOptions Briefly() {
  RunOptions options;
  options.TimeoutMs = 20000;
  return options;
}

// The walk meets each folder once: a link back up, a link into /proc and a
// second link to the same folder leave one base reported once, and the walk
// ends at once. A base file that is a FIFO, or that cannot be read, is a
// problem named, never "no problems found" or "no message base".
TEST(ZunkmbDoctor, WalksEachFolderOnceAndNamesBaseFilesItCannotUse) {
  testing::TempFolder dir;
  const std::string host = dir.Path + "/host";
  ASSERT_EQ(testing::Run({testing::BinaryPath("zunkmb"), "init", host}).Status, 0);
  const std::string mail = host + "/BBS/MAIL";
  std::filesystem::create_directory_symlink(host, mail + "/loop");
  std::filesystem::create_directory_symlink(mail, host + "/BBS/again");
  std::filesystem::create_directory_symlink("/proc", host + "/BBS/proc");
  testing::RunResult r = testing::Run({testing::BinaryPath("zunkmb"), "doctor", host}, Briefly());
  EXPECT_EQ(r.Status, 0) << r.Out << r.Err;
  std::size_t reported = 0;
  for (std::size_t at = 0; (at = r.Out.find("\nbase ", at)) != std::string::npos; ++at) ++reported;
  EXPECT_EQ(reported, 1u) << r.Out;
  EXPECT_NE(r.Out.find("note: " + host + "/BBS/proc: not walked (one of the system's own file systems)"),
            std::string::npos)
      << r.Out;
  EXPECT_NE(r.Out.find("walked already (a link leads back to it)"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("no problems found"), std::string::npos) << r.Out;

  // An open of MAIL.MSG refused (as for a user without the right to read it).
  testing::RunResult denied = testing::Run(
      {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-P", mail + "/MAIL.MSG", "-e", "trace=openat",
       "-e", "inject=openat:error=EACCES", testing::BinaryPath("zunkmb"), "doctor", host});
  EXPECT_EQ(denied.Status, 1) << denied.Out << denied.Err;
  EXPECT_NE(denied.Out.find("  FAIL: " + mail + "/MAIL.MSG cannot be read (status 5)"), std::string::npos)
      << denied.Out;
  EXPECT_NE(denied.Out.find("1 problems found"), std::string::npos) << denied.Out;

  std::filesystem::remove(mail + "/MAIL.HDR");
  ASSERT_EQ(mkfifo((mail + "/MAIL.HDR").c_str(), 0600), 0);
  testing::RunResult fifo = testing::Run({testing::BinaryPath("zunkmb"), "doctor", host}, Briefly());
  EXPECT_EQ(fifo.Status, 1) << fifo.Out << fifo.Err;
  EXPECT_NE(fifo.Out.find("  FAIL: " + mail + "/MAIL.HDR is not a regular file (a FIFO, a device or a folder)"),
            std::string::npos)
      << fifo.Out;
  EXPECT_EQ(fifo.Out.find("no problems found"), std::string::npos) << fifo.Out;
}

// doctor takes a base as the other commands do; in a root whose mounts it
// cannot see (a chroot without /proc) it says so and finds a problem, never
// "no problems found".
TEST(ZunkmbDoctor, ABaseAndARootWithoutAVisibleMount) {
  testing::TempFolder dir;
  const std::string host = dir.Path + "/root/host";
  ASSERT_EQ(testing::Run({testing::BinaryPath("zunkmb"), "init", host}).Status, 0);
  testing::RunResult one = testing::Run({testing::BinaryPath("zunkmb"), "doctor", host + "/BBS/MAIL/MAIL"});
  EXPECT_EQ(one.Status, 0) << one.Out << one.Err;
  EXPECT_NE(one.Out.find("base " + host + "/BBS/MAIL/MAIL\n"), std::string::npos) << one.Out;
  EXPECT_NE(one.Out.find("no problems found"), std::string::npos) << one.Out;

  if (geteuid() != 0) GTEST_SKIP() << "chroot needs root";
  std::filesystem::copy_file(testing::BinaryPath("zunkmb"), dir.Path + "/root/zunkmb");
  if (testing::Run({"/usr/sbin/chroot", dir.Path + "/root", "/zunkmb", "--version"}).Status != 0)
    GTEST_SKIP() << "this build's zunkmb is not a static program";
  testing::RunResult hidden =
      testing::Run({"/usr/sbin/chroot", dir.Path + "/root", "/zunkmb", "doctor", "/host/BBS/MAIL/MAIL"});
  EXPECT_EQ(hidden.Status, 1) << hidden.Out << hidden.Err;
  EXPECT_NE(hidden.Out.find("  file system: cannot be seen from here"), std::string::npos) << hidden.Out;
  EXPECT_NE(hidden.Out.find("  mount options: cannot be seen from here"), std::string::npos) << hidden.Out;
  EXPECT_EQ(hidden.Out.find("no problems found"), std::string::npos) << hidden.Out;
  EXPECT_NE(hidden.Out.find("1 problems found"), std::string::npos) << hidden.Out;
}

}  // namespace
}  // namespace zunk
