// The whole road through the real binaries: build/zunk in a pseudo-terminal,
// keys typed at its prompts, the feedback posted into a "zunkmb init" host;
// then zunkmb finds the base whole and the typed lines in the sysop's mail.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "door/door_internal.h"
#include "tests/tools/host_fixture.h"

namespace zunk::testing {
namespace {

TEST(WholeRoad, FeedbackTypedInATerminalReachesTheSysop) {
  const std::vector<std::string> typed = {"Hello Sysop, this came through a terminal.", "The second line, and done."};
  for (const char* brag : {"Y", "N"}) {
    SCOPED_TRACE(std::string("brag line ") + brag);
    TestHost host = MakeTestHost();
    RunOptions options;
    options.Dir = host.HostDir;
    options.Env = {{"ZUNK_DRIVE_C", host.DriveC}};
    options.TimeoutMs = 60000;
    std::vector<PtyStep> steps = {{"Would you like to leave Feedback to the Sysop?", "Y"}};
    for (const std::string& line : typed) steps.push_back({"]>", line + "\r"});
    steps.push_back({"]>", "*\r"});
    steps.push_back({"Message Has Been Saved.", ""});
    PtyResult door = RunInPty({BinaryPath("zunk"), "Road_Tester", "C", "10", "0", brag, "SYSOP", "99"},
                              options, steps);
    EXPECT_EQ(door.Failed, "") << door.Text;
    EXPECT_FALSE(door.TimedOut);
    EXPECT_EQ(door.Status, 0);

    RunResult check = Zunkmb({"check", host.Base});
    EXPECT_EQ(check.Status, 0) << check.Out;
    EXPECT_NE(check.Out.find("1 message, 4 members: no faults found"), std::string::npos) << check.Out;

    RunResult mail = Zunkmb({"mailbox", host.Base, "SYSOP"});
    EXPECT_EQ(ListedNumbers(mail.Out), std::vector<int32_t>{1}) << mail.Out;

    // --raw: the text as stored, the brag line's colour codes with it.
    RunResult read = Zunkmb({"read", host.Base, "1", "--header", "--raw"});
    ASSERT_EQ(read.Status, 0) << read.Err;
    std::string expected = "From:    Road Tester\nTo:      SYSOP\nSubject: User Feedback \n";
    EXPECT_NE(read.Out.find(expected), std::string::npos) << read.Out;
    std::string text;
    for (const std::string& line : typed) text += line + "\n";
    if (std::string(brag) == "Y") {
      text += "\n\n\n";
      for (const char* line : BragLines) text += std::string(line) + "\n";
    }
    ASSERT_GE(read.Out.size(), text.size());
    EXPECT_EQ(read.Out.substr(read.Out.size() - text.size()), text);
    EXPECT_EQ(read.Out.substr(read.Out.size() - text.size() - 2, 2), "\n\n") << read.Out;
    EXPECT_EQ(Zunkmb({"read", host.Base, "1", "--raw"}).Out, text);   // without --header, the text alone
    // Into a pipe the colour codes are left out.
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\\' && i + 2 < text.size() && std::isupper(static_cast<unsigned char>(text[i + 1]))) i += 2;
      else plain += text[i];
    }
    EXPECT_EQ(Zunkmb({"read", host.Base, "1"}).Out, plain);
  }
}

}  // namespace
}  // namespace zunk::testing
