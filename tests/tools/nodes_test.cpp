// Eight nodes posting into one multinode base at the same time, one zunkmb
// process per posting as the door is one process per caller: every posting
// lands, numbered 1 to 200 without a gap or a twin, and the base stays whole.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/tools/host_fixture.h"

namespace zunk::testing {
namespace {

TEST(NodesAtOnce, EightWorkersPostTwentyFiveTimesEach) {
  constexpr int kWorkers = 8, kPostings = 25;
  TestHost host = MakeTestHost({"--nodes", "8"});
  std::vector<pid_t> workers;
  for (int w = 0; w < kWorkers; ++w) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child only counts its failures; the parent judges.
      int failed = 0;
      for (int i = 0; i < kPostings; ++i) {
        std::string text = "Posting " + std::to_string(i) + " of worker " + std::to_string(w) + ".\n" +
                           std::string(100, static_cast<char>('a' + w)) + "\n";
        RunResult r = Post(host, "Worker " + std::to_string(w), "SYSOP", "Load " + std::to_string(i), text);
        if (r.Status != 0 || r.TimedOut) ++failed;
      }
      _exit(failed);
    }
    workers.push_back(pid);
  }
  for (pid_t pid : workers) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "postings that failed";
  }

  RunResult check = Zunkmb({"check", host.Base});
  EXPECT_EQ(check.Status, 0) << check.Out;
  EXPECT_NE(check.Out.find("200 messages, 4 members: no faults found"), std::string::npos) << check.Out;

  RunResult list = Zunkmb({"list", host.Base});
  ASSERT_EQ(list.Status, 0) << list.Err;
  std::vector<int32_t> numbers = ListedNumbers(list.Out);
  std::vector<int32_t> expected(kWorkers * kPostings);
  for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<int32_t>(i + 1);
  EXPECT_EQ(numbers, expected);   // in posting order, which is the order of the numbers

  RunResult mail = Zunkmb({"mailbox", host.Base, "SYSOP"});
  ASSERT_EQ(mail.Status, 0) << mail.Err;
  EXPECT_EQ(ListedNumbers(mail.Out), expected);
}

}  // namespace
}  // namespace zunk::testing
