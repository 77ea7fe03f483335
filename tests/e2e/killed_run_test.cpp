// A caller's text through a run killed outright: the real door in a
// pseudo-terminal, SIGKILL while the caller types, then the next caller's
// run in that folder keeps the text in the spool with the first caller's
// name, and zunkmb post-spool posts it to the sysop. And a run killed just
// after its posting, before it could note that in its caller file: the
// text is kept, and post-spool finds it posted instead of posting it again.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/pty_session.h"
#include "msgbase/kept.h"
#include "tests/tools/host_fixture.h"

#ifdef ZUNK_HAVE_VTERM

namespace zunk::testing {
namespace {

namespace fs = std::filesystem;

TEST(KilledRun, TheNextRunKeepsTheTextAndPostSpoolPostsIt) {
  TestHost host = MakeTestHost();
  const std::string log = host.Dir->Path + "/sysop.log";
  const std::string spool = host.Dir->Path + "/spool";
  PtyOptions options;
  options.Dir = host.HostDir;
  options.Environment = {{"ZUNK_DRIVE_C", host.DriveC}, {"ZUNK_LOG", log}, {"ZUNK_SPOOL", spool}};
  const std::string temp = host.HostDir + "/Feedback.Msg";
  {
    PtySession s;
    ASSERT_TRUE(PtyStart(s, {BinaryPath("zunk"), "Kill_Tester", "C", "10", "0", "N", "SYSOP"}, options, true));
    ASSERT_TRUE(PtyWaitFor(s, [&] { return s.Output.find("Feedback to the Sysop?") != std::string::npos; }, 20000));
    PtyType(s, "Y");
    ASSERT_TRUE(PtyWaitFor(s, [&] { return s.Output.find("]>") != std::string::npos; }, 20000));
    PtyType(s, "Typed before the kill.\r");
    ASSERT_TRUE(PtyWaitFor(s, [&] { return fs::exists(temp) && fs::file_size(temp) > 0; }, 20000));
    kill(s.Pid, SIGKILL);
    ASSERT_TRUE(PtyWaitExit(s, 20000));
    EXPECT_EQ(s.Status, 128 + SIGKILL);
  }
  ASSERT_TRUE(fs::exists(temp));
  ASSERT_TRUE(fs::exists(host.HostDir + "/FEEDBACK.WHO"));

  // The next caller only says no.
  RunOptions next;
  next.Dir = host.HostDir;
  next.Input = "N";
  next.Env = {{"ZUNK_DRIVE_C", host.DriveC}, {"ZUNK_LOG", log}, {"ZUNK_SPOOL", spool}};
  RunResult second = testing::Run({BinaryPath("zunk"), "Next_Caller", "C", "10", "0", "N", "SYSOP"}, next);
  EXPECT_EQ(second.Status, 0);
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_FALSE(fs::exists(host.HostDir + "/FEEDBACK.WHO"));
  std::vector<std::string> kept;
  for (const auto& entry : fs::directory_iterator(spool)) kept.push_back(entry.path().string());
  ASSERT_EQ(kept.size(), 1u);
  KeptFeedback k;
  std::string error;
  ASSERT_TRUE(ParseKept(ReadWholeFile(kept[0]), k, error)) << error;
  EXPECT_EQ(k.From, "Kill Tester");
  EXPECT_EQ(k.To, "SYSOP");
  EXPECT_EQ(k.Text, "Typed before the kill.\r\n");
  const std::string logged = ReadWholeFile(log);
  EXPECT_NE(logged.find("leftover=\"Feedback.Msg kept as " + kept[0] + "\""), std::string::npos) << logged;

  RunResult posted = Zunkmb({"post-spool", host.Base, spool});
  EXPECT_EQ(posted.Status, 0) << posted.Err;
  RunResult read = Zunkmb({"read", host.Base, "1", "--header"});
  EXPECT_NE(read.Out.find("From:    Kill Tester\n"), std::string::npos) << read.Out;
  EXPECT_NE(read.Out.find("\nTyped before the kill.\n"), std::string::npos) << read.Out;
  EXPECT_TRUE(fs::is_empty(spool));
}

TEST(KilledRun, AfterThePostingTheKeptTextIsFoundPostedNotPostedAgain) {
  TestHost host = MakeTestHost();
  const std::string log = host.Dir->Path + "/sysop.log";
  const std::string spool = host.Dir->Path + "/spool";
  RunOptions door;
  door.Dir = host.HostDir;
  door.Input = "YPosted, then killed.\r*\r";
  door.Env = {{"ZUNK_DRIVE_C", host.DriveC}, {"ZUNK_LOG", log}, {"ZUNK_SPOOL", spool}};
  // The caller file is written when made, at the save, with the header's
  // time, and once more with the message's number: killed before the last.
  RunResult killed = testing::Run({"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-P",
                                   host.HostDir + "/FEEDBACK.WHO", "-e", "trace=pwrite64", "-e",
                                   "inject=pwrite64:signal=SIGKILL:when=4", BinaryPath("zunk"), "Kill_Tester",
                                   "N", "10", "0", "N", "SYSOP"},
                                  door);
  EXPECT_EQ(killed.Status, 128 + SIGKILL);
  EXPECT_EQ(ListedNumbers(Zunkmb({"list", host.Base}).Out), std::vector<int32_t>{1});

  door.Input = "N";
  EXPECT_EQ(testing::Run({BinaryPath("zunk"), "Next_Caller", "N", "10", "0", "N", "SYSOP"}, door).Status, 0);
  ASSERT_TRUE(fs::exists(spool));
  ASSERT_EQ(std::distance(fs::directory_iterator(spool), fs::directory_iterator()), 1);
  RunResult posted = Zunkmb({"post-spool", host.Base, spool});
  EXPECT_EQ(posted.Status, 0) << posted.Err;
  EXPECT_NE(posted.Out.find("Found message 1 from Kill Tester to SYSOP posted already"), std::string::npos)
      << posted.Out;
  EXPECT_EQ(ListedNumbers(Zunkmb({"list", host.Base}).Out), std::vector<int32_t>{1});
  EXPECT_TRUE(fs::is_empty(spool));
}

}  // namespace
}  // namespace zunk::testing

#endif  // ZUNK_HAVE_VTERM
